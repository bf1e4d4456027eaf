#pragma once
// A simulated satellite card on a manual clock, selected as the board, with a driver on it.

#include <memory>
#include <string>
#include <vector>

#include "board/backend.h"
#include "board_sim/sim_card.h"
#include "platform/clock.h"
#include "sattuner/sat_tuner.h"

namespace sattuner::test {

using board_sim::Polarisation;

// Test sky: port 1 carries carriers exactly on, one step above and one step below their nominal
// frequency for each timing class; ports 2 to 4 one transponder each.
inline board_sim::Sky TestSky() {
    auto tp = [](uint32_t f, Polarisation p, uint32_t sr, int32_t off) {
        board_sim::Transponder t;
        t.frequency_mhz = f;
        t.polarisation = p;
        t.symbol_rate_ksps = sr;
        t.offset_khz = off;
        t.id = std::to_string(f);
        return t;
    };
    using P = Polarisation;
    board_sim::Sky sky;
    sky.satellites.push_back({"S1", 19.2, 1, {}, {
        tp(11494, P::Horizontal, 22000, 0),      // low band, IF 1744 MHz
        tp(11836, P::Horizontal, 27500, 500),    // high band, one 500 kHz step above
        tp(12188, P::Horizontal, 27500, -500),   // one step below
        tp(10744, P::Vertical, 22000, 0),
        tp(11100, P::Vertical, 3000, 125),       // one 125 kHz step above
        tp(11300, P::Vertical, 6000, -250),      // one 250 kHz step below
        tp(11400, P::Vertical, 27500, 3000),     // 3 MHz off
    }});
    sky.satellites.push_back({"S2", 13.0, 2, {}, {tp(11034, P::Vertical, 27500, 0)}});
    sky.satellites.push_back({"S3", -5.0, 3, {}, {tp(12597, P::Horizontal, 27500, 0)}});
    sky.satellites.push_back({"S4", -30.0, 4, {}, {tp(11747, P::Horizontal, 27500, 0)}});
    return sky;
}

struct VirsaFixture {
    platform::ManualClock clock;
    std::shared_ptr<board_sim::SimCard> card;
    std::unique_ptr<SatTuner> driver;

    explicit VirsaFixture(const std::string& description, board_sim::Sky sky = TestSky(),
                          board_sim::Faults faults = {}) {
        board_sim::SimSettings s;
        board_sim::ApplyCardDescription(description, s);
        s.sky = std::move(sky);
        s.faults = std::move(faults);
        s.clock = &clock;
        card = std::make_shared<board_sim::SimCard>(std::move(s));
        board::SelectBackend(board_sim::MakeSimBackend(card));
        driver = std::make_unique<SatTuner>(clock);
    }
    ~VirsaFixture() { board::SelectBackend(nullptr); }

    std::vector<std::string> TraceLines() const {
        std::vector<std::string> lines;
        for (const auto& e : card->GetTrace().Entries()) lines.push_back(board_sim::FormatTraceEntry(e));
        return lines;
    }
};

// A universal-LNB request for `frequency` MHz.
inline TuneRequest Request(uint32_t frequency, uint8_t polarisation, uint32_t symbol_rate,
                           uint8_t port = 1) {
    TuneRequest r{};
    r.switch_port = port;
    r.universal_lnb = 1;
    r.high_oscillator = 10600;
    r.low_oscillator = 9750;
    r.tone_mode = 0;
    r.tone_burst = 0;
    r.frequency = frequency;
    r.symbol_rate = symbol_rate;
    r.polarisation = polarisation;
    r.offset = 0;
    return r;
}

inline constexpr uint8_t kHorizontal = 2, kVertical = 1;

}  // namespace sattuner::test
