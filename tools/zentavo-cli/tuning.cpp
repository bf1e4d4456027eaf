#include "tuning.h"

#include <CLI/CLI.hpp>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <string>

#include "board/backend.h"
#include "board/kessle.h"
#include "board_sim/dish.h"
#include "board_sim/sim_card.h"
#include "positioner/rotavi.h"
#include "positioner/usals.h"

namespace zcli {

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

Board::Board(Context& ctx, const BoardOptions& o) {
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

Board::~Board() {
    CloseBoard();
    if (card_) card_->GetTrace().SetListener(nullptr);
    board::SelectBackend(nullptr);
    RotaviSetClock(nullptr);
}

TunerDriver::TunerDriver(const Board& board) : cable_(board.cable()) {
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

TunerDriver::~TunerDriver() { set_clock_(nullptr); }

template <typename Fn>
Fn TunerDriver::Need(const char* name) {
    auto fn = lib_->Function<Fn>(name);
    if (fn == nullptr) throw CliError(std::string("the tuner driver lacks ") + name);
    return fn;
}

namespace {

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

}  // namespace

Reading Read(const TunerDriver& d) {
    Reading r;
    r.locked = d.status_() == 1;
    r.strength = d.strength_();
    r.quality = d.quality_();
    return r;
}

// Tunes and reports; returns whether it locked.
bool Tune(Context& ctx, const TuneOptions& o, const Board& board, const TunerDriver& d, bool report) {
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

}  // namespace zcli
