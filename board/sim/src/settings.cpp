#include "board_sim/settings.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <vector>

#include "platform/debug.h"

namespace board_sim {

namespace {

std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, separator)) {
        if (!part.empty()) parts.push_back(part);
    }
    return parts;
}

bool ParseHexByte(const std::string& text, uint8_t& out) {
    if (text.empty() || text.size() > 4) return false;
    char* end = nullptr;
    const unsigned long v = std::strtoul(text.c_str(), &end, 16);
    if (*end != '\0' || v > 0xFF) return false;
    out = uint8_t(v);
    return true;
}

std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr ? std::string(v) : std::string();
}

}  // namespace

bool ApplyCardDescription(const std::string& description, SimSettings& settings) {
    const std::vector<std::string> parts = Split(description, '-');
    if (parts.size() < 2) return false;
    SimSettings s = settings;
    if (parts[0] == "sat") {
        s.cable = false;
        SatelliteFrontEnd fe;
        if (parts[1] == "kind1") fe.demodulator = QpskKind::Kind1;
        else if (parts[1] == "kind2") fe.demodulator = QpskKind::Kind2;
        else if (parts[1] == "kind3") fe.demodulator = QpskKind::Kind3;
        else return false;
        for (size_t i = 2; i < parts.size(); ++i) {
            const std::string& p = parts[i];
            if (fe.demodulator == QpskKind::Kind2) return false;  // it has its own tuner
            if (p == "c0") fe.tuner_address = 0xC0;
            else if (p == "c2") fe.tuner_address = 0xC2;
            else if (p == "fine") fe.tuner = SatTunerVariant::FineStep;
            else if (p == "fallback") fe.tuner = SatTunerVariant::Fallback;
            else if (p == "offset") fe.tuner = SatTunerVariant::StandardOffset;
            else if (p == "a2" && fe.demodulator == QpskKind::Kind1) fe.kind1_identity = 0xA2;
            else if (p == "e2" && fe.demodulator == QpskKind::Kind3) fe.kind3_address = 0xE2;
            else return false;
        }
        // Only the standard tuner answers at 0xC2; the others sit at 0xC0.
        if (fe.tuner != SatTunerVariant::Standard && fe.tuner_address == 0xC2) return false;
        s.satellite = fe;
    } else if (parts[0] == "cable") {
        s.cable = true;
        CableFrontEnd fe;
        if (parts[1] == "tda10021") fe.demodulator = QamKind::Tda10021;
        else if (parts[1] == "tda10023") fe.demodulator = QamKind::Tda10023;
        else if (parts[1] == "qam1") fe.demodulator = QamKind::Kind1;
        else if (parts[1] == "qam2") fe.demodulator = QamKind::Kind2;
        else return false;
        for (size_t i = 2; i < parts.size(); ++i) {
            if (fe.demodulator != QamKind::Kind1) return false;
            if (parts[i] == "c0") fe.tuner_address = 0xC0;
            else if (parts[i] == "c2") fe.tuner_address = 0xC2;
            else return false;
        }
        s.cable_front_end = fe;
    } else {
        return false;
    }
    settings = std::move(s);
    return true;
}

std::string CardDescription(const SimSettings& s) {
    if (s.cable) {
        switch (s.cable_front_end.demodulator) {
            case QamKind::Tda10021: return "cable-tda10021";
            case QamKind::Tda10023: return "cable-tda10023";
            case QamKind::Kind2: return "cable-qam2";
            case QamKind::Kind1:
                return s.cable_front_end.tuner_address == 0xC2 ? "cable-qam1-c2" : "cable-qam1-c0";
        }
        return "cable";
    }
    const SatelliteFrontEnd& fe = s.satellite;
    if (fe.demodulator == QpskKind::Kind2) return "sat-kind2";
    std::string d = fe.demodulator == QpskKind::Kind1 ? "sat-kind1" : "sat-kind3";
    if (fe.demodulator == QpskKind::Kind1 && fe.kind1_identity == 0xA2) d += "-a2";
    if (fe.demodulator == QpskKind::Kind3 && fe.kind3_address == 0xE2) d += "-e2";
    switch (fe.tuner) {
        case SatTunerVariant::Standard: d += fe.tuner_address == 0xC2 ? "-c2" : "-c0"; break;
        case SatTunerVariant::StandardOffset: d += "-offset"; break;
        case SatTunerVariant::FineStep: d += "-fine"; break;
        case SatTunerVariant::Fallback: d += "-fallback"; break;
    }
    return d;
}

bool ApplyFaultList(const std::string& list, Faults& faults) {
    Faults f = faults;
    for (const std::string& item : Split(list, ',')) {
        if (item == "no-card") {
            f.no_card = true;
        } else if (item == "no-demod") {
            f.no_demodulator = true;
        } else if (item == "stuck-busy") {
            f.diseqc_stuck_busy = true;
        } else if (item.rfind("refuse=", 0) == 0) {
            uint8_t address = 0;
            if (!ParseHexByte(item.substr(7), address)) return false;
            f.refused.insert(address);
        } else {
            return false;
        }
    }
    faults = std::move(f);
    return true;
}

SimSettings SettingsFromEnvironment() {
    SimSettings s;
    if (const std::string card = Env("ZENTAVO_SIM_CARD"); !card.empty()) {
        if (!ApplyCardDescription(card, s)) {
            platform::DebugPrintf("sim: unknown card \"%s\"\n", card.c_str());
        }
    }
    if (const std::string faults = Env("ZENTAVO_SIM_FAULTS"); !faults.empty()) {
        if (!ApplyFaultList(faults, s.faults)) {
            platform::DebugPrintf("sim: unknown fault list \"%s\"\n", faults.c_str());
        }
    }
    std::filesystem::path sky_file = Env("ZENTAVO_SIM_SKY");
    if (sky_file.empty()) sky_file = DefaultSkyFile();
    if (!sky_file.empty()) {
        std::string error;
        if (auto sky = LoadSky(sky_file, &error)) {
            s.sky = std::move(*sky);
        } else {
            platform::DebugPrintf("sim: sky %s not used: %s\n", sky_file.c_str(), error.c_str());
        }
    }
    if (const std::string dish = Env("ZENTAVO_SIM_DISH"); !dish.empty()) {
        double lon = 0, lat = 0;
        if (dish == "fixed") {
            s.dish = DishMode::Fixed;
        } else if (std::sscanf(dish.c_str(), "motor:%lf,%lf", &lon, &lat) == 2 &&
                   lon >= -180 && lon <= 180 && lat >= -90 && lat <= 90) {
            s.dish = DishMode::Motor;
            s.site = {lon, lat};
        } else {
            platform::DebugPrintf("sim: unknown dish \"%s\"\n", dish.c_str());
        }
    }
    s.trace_file = Env("ZENTAVO_SIM_TRACE");
    s.remote_socket = Env("ZENTAVO_SIM_REMOTE") == "1";
    s.cam = Env("ZENTAVO_SIM_CAM") != "0";
    return s;
}

}  // namespace board_sim
