// zentavo-cli tune | signal | usals | rotor: the front end on the board (the simulated card by
// default), through the tuner drivers loaded by name as the player loads them, and the dish
// positioner.

#include <CLI/CLI.hpp>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "board/backend.h"
#include "board/kessle.h"
#include "board_sim/dish.h"
#include "board_sim/sim_card.h"
#include "commands.h"
#include "platform/clock.h"
#include "platform/dynamic_library.h"
#include "positioner/rotavi.h"
#include "positioner/usals.h"
#include "sattuner/virsa.h"

namespace zcli {

namespace {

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

void AddBoardOptions(CLI::App* cmd, BoardOptions& o) {
    cmd->add_option("--board", o.board, "Board: sim (default), null, or a board module name");
    cmd->add_option("--card", o.card,
                    "Simulated card: sat-kind1-c0|c2|fine|fallback|offset, sat-kind2, sat-kind3[-e2][-c2], "
                    "cable-tda10021, cable-tda10023, cable-qam1[-c2], cable-qam2");
    cmd->add_option("--sky", o.sky, "Sky index of the simulated card (JSON)");
    cmd->add_option("--dish", o.dish, "Simulated dish: fixed, or motor:SITE_LONGITUDE,SITE_LATITUDE");
    cmd->add_flag("--cable", o.cable, "The card is a cable card (boards other than sim)");
    cmd->add_flag("--trace", o.trace, "Print every board operation and I2C transfer");
    cmd->add_flag("--simulated-time", o.simulated_time,
                  "Waits advance a simulated clock at once (simulated card only); times are simulated");
}

// The board in use for this command, opened. Keeps the simulated card when there is one.
class Board {
public:
    Board(Context& ctx, const BoardOptions& o) {
        if (o.board == board::kSimBackendName) {
            board_sim::SimSettings s = board_sim::SettingsFromEnvironment();
            if (o.simulated_time) {
                manual_ = std::make_unique<platform::ManualClock>();
                s.clock = manual_.get();
            }
            if (!o.card.empty() && !board_sim::ApplyCardDescription(o.card, s)) {
                throw CliError("unknown card \"" + o.card + "\"");
            }
            if (!o.sky.empty()) {
                std::string error;
                auto sky = board_sim::LoadSky(o.sky, &error);
                if (!sky) throw CliError(o.sky + ": " + error);
                s.sky = std::move(*sky);
            }
            if (!o.dish.empty()) {
                double lon = 0, lat = 0;
                if (o.dish == "fixed") {
                    s.dish = board_sim::DishMode::Fixed;
                } else if (std::sscanf(o.dish.c_str(), "motor:%lf,%lf", &lon, &lat) == 2) {
                    s.dish = board_sim::DishMode::Motor;
                    s.site = {lon, lat};
                } else {
                    throw CliError("unknown dish \"" + o.dish + "\"");
                }
            }
            cable_ = s.cable;
            card_ = std::make_shared<board_sim::SimCard>(std::move(s));
            if (o.trace) {
                card_->GetTrace().SetListener([&ctx](const board_sim::TraceEntry& e) {
                    const std::string line = board_sim::FormatTraceEntry(e);
                    if (ctx.json) PrintJson(ctx, {{"trace", line}});
                    else std::cout << "trace: " << line << '\n';
                });
            }
            board::SelectBackend(board_sim::MakeSimBackend(card_));
        } else {
            if (o.simulated_time) throw CliError("--simulated-time needs the simulated card");
            if (!board::SelectBackendByName(o.board)) throw CliError("no board named \"" + o.board + "\"");
            cable_ = o.cable;
        }
        if (OpenBoard() != 1) throw CliError("no card: the board did not open");
    }
    ~Board() {
        CloseBoard();
        if (card_) card_->GetTrace().SetListener(nullptr);
        board::SelectBackend(nullptr);
        RotaviSetClock(nullptr);
    }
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
class Driver {
public:
    explicit Driver(const Board& board) : cable_(board.cable()) {
        const bool cable = cable_;
        std::string error;
        lib_ = platform::DynamicLibrary::Load(cable ? "Feltra.dll" : "Virsa.dll", &error);
        if (!lib_) throw CliError(std::string("cannot load the tuner driver: ") + error);
        set_clock_ = Need<void (*)(platform::Clock*)>(cable ? "FeltraSetClock" : "VirsaSetClock");
        set_clock_(board.simulated_clock());
        status_ = Need<int (*)()>("GetLockStatus");
        strength_ = Need<uint8_t (*)()>("GetSignalStrength");
        quality_ = Need<uint8_t (*)()>("GetSignalQuality");
        if (cable) {
            lock_cable_ = Need<int (*)(uint32_t, int32_t, uint32_t)>("LockTuner");
            ber_ = Need<int (*)()>("GetBER");
            snr_ = Need<uint8_t (*)()>("GetSNR");
        } else {
            lock_sat_ = Need<int (*)(TuneRequest*)>("LockTuner");
        }
    }
    template <typename Fn>
    Fn Need(const char* name) {
        auto fn = lib_->Function<Fn>(name);
        if (fn == nullptr) throw CliError(std::string("the tuner driver lacks ") + name);
        return fn;
    }

    ~Driver() { set_clock_(nullptr); }
    Driver(const Driver&) = delete;
    Driver& operator=(const Driver&) = delete;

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
};

TuneRequest SatRequest(const TuneOptions& o) {
    const SatOptions& s = o.sat;
    TuneRequest r{};
    if (s.port < 0 || s.port > 4) throw CliError("--port takes 0 to 4");
    r.switch_port = uint8_t(s.port);
    if (s.lnb != "universal" && s.lnb != "single") throw CliError("--lnb takes universal or single");
    r.universal_lnb = s.lnb == "universal" ? 1 : 0;
    r.high_oscillator = s.lof_high;
    r.low_oscillator = s.lof_low;
    if (s.tone == "off") r.tone_mode = 0;
    else if (s.tone == "on") r.tone_mode = 1;
    else if (s.tone == "keep") r.tone_mode = 2;
    else throw CliError("--tone takes off, on or keep");
    if (s.burst != "A" && s.burst != "B") throw CliError("--burst takes A or B");
    r.tone_burst = s.burst == "B" ? 1 : 0;
    r.frequency = uint32_t(std::lround(o.frequency));
    r.symbol_rate = s.symbol_rate;
    if (s.polarisation == "H" || s.polarisation == "h") r.polarisation = 2;
    else if (s.polarisation == "V" || s.polarisation == "v") r.polarisation = 1;
    else if (s.polarisation == "off") r.polarisation = 0;
    else throw CliError("--pol takes H, V or off");
    r.offset = s.offset;
    return r;
}

struct Reading {
    bool locked = false;
    int strength = 0, quality = 0;
};

Reading Read(const Driver& d) {
    Reading r;
    r.locked = d.status_() == 1;
    r.strength = d.strength_();
    r.quality = d.quality_();
    return r;
}

// Tunes and reports; returns whether it locked.
bool Tune(Context& ctx, const TuneOptions& o, const Board& board, const Driver& d, bool report) {
    if (o.frequency <= 0) throw CliError("--frequency is required");
    nlohmann::json out;
    platform::Clock& clock = board.clock();
    const auto start = clock.Now();
    int result = 0;
    int32_t offset = 0;
    if (board.cable()) {
        const int code = board_sim::ConstellationFromName(o.cable.constellation);
        if (code < 0) throw CliError("unknown constellation \"" + o.cable.constellation + "\"");
        const auto khz = uint32_t(std::lround(o.frequency * 1000));
        result = d.lock_cable_(khz, o.cable.symbol_rate, uint32_t(code));
        out = {{"front_end", "cable"}, {"frequency_khz", khz}, {"symbol_rate", o.cable.symbol_rate},
               {"constellation", board_sim::ConstellationName(code)}};
    } else {
        TuneRequest r = SatRequest(o);
        result = d.lock_sat_(&r);
        offset = r.offset;
        out = {{"front_end", "satellite"}, {"frequency_mhz", r.frequency}, {"symbol_rate", r.symbol_rate},
               {"polarisation", o.sat.polarisation}, {"port", r.switch_port}};
    }
    if (result == 0) throw CliError("the tuner driver found no demodulator");
    // The lock as the programs learn it: two status polls start the stream.
    Reading first = Read(d);
    const auto locked_at = clock.Now();
    Reading second = Read(d);
    const bool locked = first.locked && second.locked;
    out["locked"] = locked;
    out["strength"] = second.strength;
    out["quality"] = second.quality;
    if (!board.cable()) out["offset"] = offset;
    if (board.cable()) out["snr"] = d.snr_();
    if (locked) {
        out["time_to_lock_ms"] =
            std::chrono::duration_cast<std::chrono::milliseconds>(locked_at - start).count();
    }
    if (board.card()) {
        if (auto l = board.card()->Locked()) out["stream"] = l->id;
        out["stream_running"] = board.card()->StreamRunning();
    }
    if (report) {
        if (ctx.json) {
            PrintJson(ctx, out);
        } else {
            std::cout << (locked ? "locked" : "not locked") << "  strength " << second.strength << "  quality "
                      << second.quality;
            if (!board.cable()) std::cout << "  offset " << offset;
            if (locked) std::cout << "  time to lock " << out["time_to_lock_ms"].get<int64_t>() << " ms";
            if (out.contains("stream")) std::cout << "  stream " << out["stream"].get<std::string>();
            std::cout << '\n';
        }
    }
    return locked;
}

void AddTuningOptions(CLI::App* cmd, TuneOptions& o) {
    AddBoardOptions(cmd, o.board);
    cmd->add_option("--frequency,-f", o.frequency, "Frequency in MHz (transponder RF or cable channel)");
    cmd->add_option("--lnb", o.sat.lnb, "universal (two oscillators) or single");
    cmd->add_option("--lof-low", o.sat.lof_low, "Low-band (or only) oscillator, MHz");
    cmd->add_option("--lof-high", o.sat.lof_high, "High-band oscillator, MHz");
    cmd->add_option("--port", o.sat.port, "DiSEqC committed switch port 1-4, 0 for none");
    cmd->add_option("--tone", o.sat.tone, "22 kHz tone: off, on or keep");
    cmd->add_option("--burst", o.sat.burst, "Tone burst A or B");
    cmd->add_option("--pol", o.sat.polarisation, "Polarisation H, V or off (LNB unpowered)");
    cmd->add_option("--symbol-rate,-s", o.sat.symbol_rate, "Symbol rate, ksymbols/s (satellite)");
    cmd->add_option("--offset", o.sat.offset, "Frequency correction in kHz for the search");
    cmd->add_option("--cable-symbol-rate", o.cable.symbol_rate, "Symbol rate, ksymbols/s (cable)");
    cmd->add_option("--constellation", o.cable.constellation, "QAM16, QAM32, QAM64, QAM128 or QAM256");
}

void AddTune(CLI::App& app, Context& ctx) {
    auto o = std::make_shared<TuneOptions>();
    auto* cmd = app.add_subcommand("tune", "Tune a transponder or cable channel and report the lock");
    AddTuningOptions(cmd, *o);
    cmd->callback([&ctx, o] {
        Board board(ctx, o->board);
        Driver driver(board);
        if (!Tune(ctx, *o, board, driver, true)) {
            std::fprintf(stderr, "zentavo-cli: no lock at %g MHz\n", o->frequency);
            ctx.exit_code = 2;
        }
    });
}

void AddSignal(CLI::App& app, Context& ctx) {
    auto o = std::make_shared<TuneOptions>();
    auto* cmd = app.add_subcommand("signal", "Tune, then poll lock, strength and quality like the signal monitor");
    AddTuningOptions(cmd, *o);
    cmd->add_option("--count", o->count, "Number of polls");
    cmd->add_option("--interval", o->interval_ms, "Milliseconds between polls");
    cmd->callback([&ctx, o] {
        Board board(ctx, o->board);
        Driver driver(board);
        Tune(ctx, *o, board, driver, false);
        for (int i = 0; i < o->count; ++i) {
            if (i > 0) board.clock().SleepFor(std::chrono::milliseconds(o->interval_ms));
            const Reading r = Read(driver);
            nlohmann::json line{{"poll", i}, {"locked", r.locked}, {"strength", r.strength}, {"quality", r.quality}};
            if (board.cable()) line["ber"] = driver.ber_();
            if (ctx.json) PrintJson(ctx, line);
            else std::cout << line.dump() << '\n';
        }
    });
}

std::string Hex(const std::vector<uint8_t>& bytes) {
    std::string s;
    char buf[4];
    for (size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(buf, sizeof buf, i == 0 ? "%02X" : " %02X", bytes[i]);
        s += buf;
    }
    return s;
}

void AddUsals(CLI::App& app, Context& ctx) {
    struct Args {
        double satellite = 0, longitude = 0, latitude = 0;
    };
    auto a = std::make_shared<Args>();
    auto* cmd = app.add_subcommand("usals", "USALS goto-angle and message for a satellite seen from a site");
    cmd->add_option("SAT_LONGITUDE", a->satellite, "Satellite longitude, degrees east")->required()->allow_extra_args(false);
    cmd->add_option("SITE_LONGITUDE", a->longitude, "Site longitude, degrees east")->required();
    cmd->add_option("SITE_LATITUDE", a->latitude, "Site latitude, degrees north")->required();
    cmd->callback([&ctx, a] {
        const auto angle = positioner::UsalsAngle(a->satellite, a->longitude, a->latitude);
        if (!angle) throw CliError("out of range: the satellite cannot be reached from that site");
        const int tenths = positioner::AngleTenths(*angle);
        const double polar = board_sim::PolarMountAngle(a->satellite, a->longitude, a->latitude);
        const std::string message = Hex(positioner::GotoAngleMessage(tenths));
        if (ctx.json) {
            PrintJson(ctx, {{"angle", *angle}, {"tenths", tenths}, {"message", message},
                            {"polar_mount_angle", polar}, {"difference", *angle - polar}});
        } else {
            std::printf("angle %.4f (%d tenths)  message %s\npolar mount turn %.4f  difference %.4f\n", *angle,
                        tenths, message.c_str(), polar, *angle - polar);
        }
    });
}

void AddRotor(CLI::App& app, Context& ctx) {
    struct Args {
        BoardOptions board;
        std::string command;
        std::vector<double> values;
    };
    auto a = std::make_shared<Args>();
    auto* cmd = app.add_subcommand(
        "rotor", "Positioner command: stop, limits-off, limit-east, limit-west, east, west, store N, goto N, "
                 "reset, recalc N, usals SAT SITE_LON SITE_LAT");
    AddBoardOptions(cmd, a->board);
    cmd->add_option("COMMAND", a->command, "The command")->required();
    cmd->add_option("VALUES", a->values, "Position number, or the three USALS values");
    cmd->callback([&ctx, a] {
        auto need = [&](size_t n) {
            if (a->values.size() != n) {
                throw CliError("rotor " + a->command + " takes " + std::to_string(n) + " value(s)");
            }
        };
        auto position = [&] {
            need(1);
            const double n = a->values[0];
            if (n < 0 || n > 255 || n != std::floor(n)) throw CliError("position numbers are 0 to 255");
            return int(n);
        };
        Board board(ctx, a->board);
        RotaviSetClock(board.simulated_clock());
        if (KVEXDiSEqCInit() != ROTAVI_OK) throw CliError("positioner did not initialise");
        int result = 0;
        const std::string& c = a->command;
        if (c == "stop") need(0), result = KVEXRotaviRotateStop();
        else if (c == "limits-off") need(0), result = KVEXRotaviDisableLimit();
        else if (c == "limit-east") need(0), result = KVEXRotaviSetLimit(0);
        else if (c == "limit-west") need(0), result = KVEXRotaviSetLimit(1);
        else if (c == "east") need(0), result = KVEXRotaviRotateWithoutStop(0);
        else if (c == "west") need(0), result = KVEXRotaviRotateWithoutStop(1);
        else if (c == "store") result = KVEXRotaviStorePosition(position());
        else if (c == "goto") result = KVEXRotaviGotoPosition(position());
        else if (c == "reset") need(0), result = KVEXRotaviResetPosition();
        else if (c == "recalc") result = KVEXRotaviAdjustTAB(position());
        else if (c == "usals") need(3), result = KVEXRotaviTurnSateWithUsals(a->values[0], a->values[1], a->values[2]);
        else throw CliError("unknown rotor command \"" + c + "\"");
        nlohmann::json out{{"command", c}, {"result", result}};
        if (const auto& card = board.card()) {
            nlohmann::json sent = nlohmann::json::array();
            for (const auto& e : card->DiseqcLog()) sent.push_back(board_sim::FormatDiseqcEvent(e));
            out["sent"] = sent;
            if (card->Settings().dish == board_sim::DishMode::Motor) {
                const auto& dish = card->GetDish();
                out["dish_angle"] = dish.Angle();
                if (auto t = dish.Target()) out["dish_target"] = *t;
            }
        }
        if (ctx.json) PrintJson(ctx, out);
        else std::cout << out.dump() << '\n';
        if (result != 0) {
            std::fprintf(stderr, "zentavo-cli: the positioner answered %d\n", result);
            ctx.exit_code = 2;
        }
    });
}

}  // namespace

void AddTuneCommands(CLI::App& app, Context& ctx) {
    AddTune(app, ctx);
    AddSignal(app, ctx);
    AddUsals(app, ctx);
    AddRotor(app, ctx);
}

}  // namespace zcli
