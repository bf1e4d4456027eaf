#pragma once
// The board and front end as the tuning commands use them: which board, the simulated card's
// settings, the tuner driver loaded by its described name, and one tune with its report. Shared
// by every command that takes the stream of a tuned transponder.

#include <cstdint>
#include <memory>
#include <string>

#include "cli_context.h"
#include "platform/clock.h"
#include "platform/dynamic_library.h"
#include "sattuner/virsa.h"

namespace board_sim {
class SimCard;
}

namespace zcli {

// What selects and configures the board.
struct BoardOptions {
    std::string board = "sim";
    std::string card;  // sim card description; empty: ZENTAVO_SIM_CARD or the default
    std::string sky;
    std::string dish;  // "fixed" or "motor:LON,LAT"
    bool cable = false;  // for boards other than the simulated one
    bool trace = false;
    bool simulated_time = false;
};

struct SatOptions {
    std::string lnb = "universal";
    uint32_t lof_low = 9750, lof_high = 10600;
    int port = 0;
    std::string tone = "off";
    std::string burst = "A";
    uint32_t frequency = 0;  // MHz
    std::string polarisation = "H";
    uint32_t symbol_rate = 27500;
    int32_t offset = 0;
};

struct CableOptions {
    double frequency_mhz = 0;
    int32_t symbol_rate = 6875;
    std::string constellation = "QAM64";
};

struct TuneOptions {
    BoardOptions board;
    SatOptions sat;
    CableOptions cable;
    double frequency = 0;  // MHz, for either front end
    int count = 5;
    int interval_ms = 1000;
};

void AddBoardOptions(CLI::App* cmd, BoardOptions& o);
// The board options and the transponder or channel to tune.
void AddTuningOptions(CLI::App* cmd, TuneOptions& o);

// The board in use for this command, opened. Keeps the simulated card when there is one.
class Board {
public:
    Board(Context& ctx, const BoardOptions& o);
    ~Board();
    Board(const Board&) = delete;
    Board& operator=(const Board&) = delete;

    bool cable() const { return cable_; }
    const std::shared_ptr<board_sim::SimCard>& card() const { return card_; }
    // The clock every wait goes through: simulated or the real one.
    platform::Clock& clock() const {
        return manual_ ? static_cast<platform::Clock&>(*manual_) : platform::SteadyClock::Instance();
    }
    platform::Clock* simulated_clock() const { return manual_.get(); }

private:
    std::unique_ptr<platform::ManualClock> manual_;  // outlives the card that uses it
    std::shared_ptr<board_sim::SimCard> card_;
    bool cable_ = false;
};

// The tuner driver of the card, loaded by its described name.
class TunerDriver {
public:
    explicit TunerDriver(const Board& board);
    ~TunerDriver();
    TunerDriver(const TunerDriver&) = delete;
    TunerDriver& operator=(const TunerDriver&) = delete;

    bool cable_;
    std::unique_ptr<platform::DynamicLibrary> lib_;
    void (*set_clock_)(platform::Clock*) = nullptr;
    int (*lock_sat_)(TuneRequest*) = nullptr;
    int (*lock_cable_)(uint32_t, int32_t, uint32_t) = nullptr;
    int (*status_)() = nullptr;
    uint8_t (*strength_)() = nullptr;
    uint8_t (*quality_)() = nullptr;
    int (*ber_)() = nullptr;
    uint8_t (*snr_)() = nullptr;

private:
    template <typename Fn>
    Fn Need(const char* name);
};

struct Reading {
    bool locked = false;
    int strength = 0, quality = 0;
};

Reading Read(const TunerDriver& d);

// Tunes and, when `report`, prints the lock; returns whether it locked.
bool Tune(Context& ctx, const TuneOptions& o, const Board& board, const TunerDriver& d, bool report);

}  // namespace zcli
