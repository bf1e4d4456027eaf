/*
 * Builds the simulator's Sky, which holds satellites with their transponders and a list of cable
 * channels, from JSON text, from a file, or from a fixed built-in set. ParseSky runs the whole
 * parse inside one try block, so any malformed field throws from the helpers and the caller gets
 * no Sky, only an error message. LoadSky only reads the file and hands its text on. For each field
 * the parsers accept several alternative key names and units, and Field picks the first key that
 * is present and non-null. DefaultSkyFile finds sky/sky.json beside the program, and the
 * constellation helpers map between QAM names and table indices.
 */
#include "board_sim/sky.h"

#include <nlohmann/json.hpp>

#include <cctype>
#include <cmath>
#include <fstream>
#include <sstream>

#include "platform/program_dir.h"

namespace board_sim {

namespace {

using nlohmann::json;

// A channel's constellation code is its index in this table. Each name without its first three
// letters is what ConstellationFromName compares against.
constexpr const char* kConstellations[] = {"QAM16", "QAM32", "QAM64", "QAM128", "QAM256"};

// Key order sets priority: the first key present with a non-null value wins, so later aliases are
// ignored even when the winner has the wrong type.
const json* Field(const json& object, std::initializer_list<const char*> names) {
    for (const char* name : names) {
        auto it = object.find(name);
        if (it != object.end() && !it->is_null()) return &*it;
    }
    return nullptr;
}

// A value that is present but not a number also yields the fallback, with no error.
double Number(const json& object, std::initializer_list<const char*> names, double fallback) {
    const json* v = Field(object, names);
    return v != nullptr && v->is_number() ? v->get<double>() : fallback;
}

// "19.2E", "5.0W", "19.2" or a number; east positive.
double OrbitalPosition(const json& v) {
    if (v.is_number()) return v.get<double>();
    if (!v.is_string()) throw std::invalid_argument("orbital position is neither number nor text");
    std::string s = v.get<std::string>();
    double sign = 1;
    // Only a trailing E or W, in either case, is stripped, and W negates: "5.0W" becomes -5.0 and
    // "19.2e" becomes 19.2.
    if (!s.empty() && (std::toupper(static_cast<unsigned char>(s.back())) == 'W' ||
                       std::toupper(static_cast<unsigned char>(s.back())) == 'E')) {
        if (std::toupper(static_cast<unsigned char>(s.back())) == 'W') sign = -1;
        s.pop_back();
    }
    size_t used = 0;
    const double value = std::stod(s, &used);
    // std::stod already throws on empty or non-numeric text; this also rejects trailing junk such
    // as "19.2X", where only 4 of 5 characters are used.
    if (used != s.size()) throw std::invalid_argument("bad orbital position \"" + s + "\"");
    return sign * value;
}

Polarisation PolarisationOf(const json& v) {
    // Integer 1 means vertical; every other integer, including 0, means horizontal.
    if (v.is_number_integer()) return v.get<int>() == 1 ? Polarisation::Vertical : Polarisation::Horizontal;
    const std::string s = v.is_string() ? v.get<std::string>() : std::string();
    if (!s.empty()) {
        const char c = char(std::toupper(static_cast<unsigned char>(s[0])));
        // Only the first letter counts, so "vertical" and "V" both match, and circular R and L map
        // onto vertical and horizontal.
        if (c == 'V' || c == 'R') return Polarisation::Vertical;
        if (c == 'H' || c == 'L') return Polarisation::Horizontal;
    }
    throw std::invalid_argument("unknown polarisation");
}

int ConstellationOf(const json& v) {
    if (v.is_number_integer()) return v.get<int>();
    if (v.is_string()) return ConstellationFromName(v.get<std::string>());
    // -1 is later rejected by the range check in ParseChannel.
    return -1;
}

// What binds a transponder to its stream: a name or file, else the transport stream id.
std::string IdOf(const json& t) {
    // Only the first of these keys that is present is inspected. If it holds a non-string, the
    // later names are not tried and the transport stream id is used instead.
    if (const json* id = Field(t, {"id", "stream", "file", "name"}); id != nullptr && id->is_string()) {
        return id->get<std::string>();
    }
    if (const json* ts = Field(t, {"transport_stream_id"}); ts != nullptr && ts->is_number_integer()) {
        return std::to_string(ts->get<int>());
    }
    // An empty id is allowed and is returned unchanged to the caller.
    return {};
}

Transponder ParseTransponder(const json& t) {
    Transponder tp;
    double f = Number(t, {"frequency_mhz", "frequency"}, 0);
    // Values above 100000 are taken as kHz: 11494000 becomes 11494.
    if (f > 100000) f /= 1000;  // given in kHz
    // An explicit kHz field overrides both forms above.
    if (const json* khz = Field(t, {"frequency_khz"}); khz != nullptr) f = khz->get<double>() / 1000;
    // Rounded to whole MHz, so 11493.6 becomes 11494.
    tp.frequency_mhz = uint32_t(std::lround(f));
    const json* pol = Field(t, {"polarisation", "polarization", "pol"});
    if (pol == nullptr) throw std::invalid_argument("transponder without polarisation");
    tp.polarisation = PolarisationOf(*pol);
    tp.symbol_rate_ksps = uint32_t(std::lround(Number(t, {"symbol_rate", "symbol_rate_ksps"}, 0)));
    // Three offset sources are applied in order, each overwriting the last: offset_khz, then
    // offset_mhz, then actual_frequency_khz.
    tp.offset_khz = int32_t(std::lround(Number(t, {"offset_khz", "frequency_offset_khz"}, 0)));
    if (const json* mhz = Field(t, {"offset_mhz"}); mhz != nullptr) {
        tp.offset_khz = int32_t(std::lround(mhz->get<double>() * 1000));
    }
    if (const json* actual = Field(t, {"actual_frequency_khz"}); actual != nullptr) {
        // Measured against the already rounded MHz value: frequency 11471 with actual 11471500
        // gives an offset of 500.
        tp.offset_khz = int32_t(std::lround(actual->get<double>() - double(tp.frequency_mhz) * 1000));
    }
    if (const json* inv = Field(t, {"spectrum_inverted", "inverted"}); inv != nullptr) {
        tp.spectrum_inverted = inv->get<bool>();
    }
    // Missing level and quality fields keep the struct's own defaults.
    tp.level_percent = int(Number(t, {"level_percent", "level"}, tp.level_percent));
    tp.quality_percent = int(Number(t, {"quality_percent", "quality"}, tp.quality_percent));
    tp.id = IdOf(t);
    // Checked last, after the kHz and MHz forms are resolved. A throw here fails the whole sky,
    // not just this transponder.
    if (tp.frequency_mhz == 0 || tp.symbol_rate_ksps == 0) {
        throw std::invalid_argument("transponder without frequency or symbol rate");
    }
    return tp;
}

CableChannel ParseChannel(const json& c) {
    CableChannel ch;
    double f = Number(c, {"frequency_khz", "frequency"}, 0);
    if (const json* mhz = Field(c, {"frequency_mhz"}); mhz != nullptr) f = mhz->get<double>() * 1000;
    else if (f > 0 && f < 2000) f *= 1000;  // given in MHz
    ch.frequency_khz = uint32_t(std::lround(f));
    ch.symbol_rate_ksps = uint32_t(std::lround(Number(c, {"symbol_rate", "symbol_rate_ksps"}, 0)));
    const json* q = Field(c, {"constellation", "modulation", "qam"});
    // The default 2 is QAM64 in kConstellations.
    ch.constellation = q != nullptr ? ConstellationOf(*q) : 2;
    if (ch.constellation < 0 || ch.constellation > 5) throw std::invalid_argument("bad constellation");
    if (const json* inv = Field(c, {"spectrum_inverted", "inverted"}); inv != nullptr) {
        ch.spectrum_inverted = inv->get<bool>();
    }
    ch.level_percent = int(Number(c, {"level_percent", "level"}, ch.level_percent));
    ch.quality_percent = int(Number(c, {"quality_percent", "quality"}, ch.quality_percent));
    ch.id = IdOf(c);
    if (ch.frequency_khz == 0 || ch.symbol_rate_ksps == 0) {
        throw std::invalid_argument("cable channel without frequency or symbol rate");
    }
    return ch;
}

// Any throw from a satellite, transponder or channel aborts the whole parse, and no partial sky is
// returned.
Sky ParseSkyJson(const json& root) {
    Sky sky;
    if (const json* sats = Field(root, {"satellites"}); sats != nullptr) {
        for (const json& s : *sats) {
            Satellite sat;
            if (const json* n = Field(s, {"name"}); n != nullptr) sat.name = n->get<std::string>();
            const json* pos = Field(s, {"orbital_position", "position", "longitude"});
            if (pos == nullptr) throw std::invalid_argument("satellite without orbital position");
            sat.orbital_position = OrbitalPosition(*pos);
            // "east": false only negates a positive position, so "30W" with east false stays -30
            // instead of flipping back to 30.
            if (const json* east = Field(s, {"east"}); east != nullptr && east->is_boolean() &&
                                                       !east->get<bool>() && sat.orbital_position > 0) {
                sat.orbital_position = -sat.orbital_position;
            }
            sat.diseqc_port = int(Number(s, {"diseqc_port", "port", "diseqc"}, 0));
            // The defaults 9750, 0 and 11700 apply only when an lnb object is present; otherwise
            // sat.lnb keeps its own defaults.
            if (const json* lnb = Field(s, {"lnb"}); lnb != nullptr && lnb->is_object()) {
                sat.lnb.low_oscillator_mhz =
                    uint32_t(Number(*lnb, {"lof_low_mhz", "low", "low_oscillator_mhz"}, 9750));
                sat.lnb.high_oscillator_mhz =
                    uint32_t(Number(*lnb, {"lof_high_mhz", "high", "high_oscillator_mhz"}, 0));
                sat.lnb.switch_mhz = uint32_t(Number(*lnb, {"switch_mhz", "switch"}, 11700));
            }
            if (const json* tps = Field(s, {"transponders"}); tps != nullptr) {
                for (const json& t : *tps) sat.transponders.push_back(ParseTransponder(t));
            }
            sky.satellites.push_back(std::move(sat));
        }
    }
    if (const json* cable = Field(root, {"cable", "cable_channels", "channels"}); cable != nullptr) {
        // Accepts either an object wrapping a "channels" array or the array itself.
        const json& list = cable->is_object() && cable->contains("channels") ? (*cable)["channels"] : *cable;
        for (const json& c : list) sky.cable.push_back(ParseChannel(c));
    }
    return sky;
}

}  // namespace

std::optional<Sky> ParseSky(const std::string& text, std::string* error) {
    try {
        // JSON library errors, std::stod failures and the invalid_argument throws above all derive
        // from std::exception, so all of them end here.
        return ParseSkyJson(json::parse(text));
    } catch (const std::exception& e) {
        if (error != nullptr) *error = e.what();
        return std::nullopt;
    }
}

std::optional<Sky> LoadSky(const std::filesystem::path& file, std::string* error) {
    // Read in binary mode so the text reaches the parser byte for byte.
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        if (error != nullptr) *error = "cannot open " + file.string();
        return std::nullopt;
    }
    std::ostringstream text;
    text << in.rdbuf();
    return ParseSky(text.str(), error);
}

Sky BuiltInSky() {
    Sky sky;
    auto tp = [](uint32_t f, Polarisation p, uint32_t sr, int32_t offset, const char* id) {
        Transponder t;
        t.frequency_mhz = f;
        t.polarisation = p;
        t.symbol_rate_ksps = sr;
        t.offset_khz = offset;
        t.id = id;
        return t;
    };
    using P = Polarisation;
    // Each brace list gives the name, orbital position, DiSEqC port, a default LNB and the
    // transponders. West positions are negative.
    sky.satellites.push_back({"Astra 19.2E", 19.2, 1, {}, {
        tp(11494, P::Horizontal, 22000, 0, "astra-11494h"),
        tp(11836, P::Horizontal, 27500, 0, "astra-11836h"),
        tp(12188, P::Horizontal, 27500, 0, "astra-12188h"),
        tp(10744, P::Vertical, 22000, 0, "astra-10744v"),
    }});
    sky.satellites.push_back({"Hotbird 13.0E", 13.0, 2, {}, {
        tp(11034, P::Vertical, 27500, 0, "hotbird-11034v"),
        tp(12597, P::Vertical, 27500, 0, "hotbird-12597v"),
        tp(11200, P::Horizontal, 3500, 0, "hotbird-11200h"),
    }});
    sky.satellites.push_back({"Eutelsat 5.0W", -5.0, 3, {}, {
        tp(11471, P::Vertical, 30000, 500, "eutelsat-11471v"),  // off its nominal frequency
        tp(11591, P::Horizontal, 6000, 0, "eutelsat-11591h"),
    }});
    sky.satellites.push_back({"Hispasat 30.0W", -30.0, 0, {}, {
        tp(12015, P::Horizontal, 27500, 0, "hispasat-12015h"),
    }});
    auto ch = [](uint32_t f, uint32_t sr, int q, const char* id) {
        CableChannel c;
        c.frequency_khz = f;
        c.symbol_rate_ksps = sr;
        c.constellation = q;
        c.id = id;
        return c;
    };
    // Constellation codes index kConstellations: 2 is QAM64, 4 is QAM256 and 0 is QAM16.
    sky.cable = {ch(474000, 6875, 2, "cable-474"), ch(482000, 6875, 4, "cable-482"),
                 ch(306000, 6900, 2, "cable-306"), ch(114000, 6875, 0, "cable-114")};
    return sky;
}

std::filesystem::path DefaultSkyFile() {
    std::error_code ec;
    try {
        // The executable's directory is searched before the program directory, and the first
        // regular file found wins.
        for (const auto& dir : {platform::ExecutableDirectory(), platform::ProgramDirectory()}) {
            const auto file = dir / "sky" / "sky.json";
            // Passing ec keeps filesystem errors from throwing; they count as not found.
            if (std::filesystem::is_regular_file(file, ec)) return file;
        }
    } catch (const std::exception&) {
    }
    // An empty path means either no sky file was found or a platform lookup threw.
    return {};
}

// "QAM64", "qam64", "64qam", "QAM-64", "64" all name QAM64.
int ConstellationFromName(const std::string& name) {
    std::string upper;
    for (char c : name) {
        // Dashes and spaces are dropped and the rest uppercased; then the first "QAM" is removed,
        // so "64qam" becomes "64" and matches index 2.
        if (c != '-' && c != ' ') upper += char(std::toupper(static_cast<unsigned char>(c)));
    }
    if (const size_t at = upper.find("QAM"); at != std::string::npos) upper.erase(at, 3);
    for (int i = 0; i < 5; ++i) {
        // kConstellations[i] + 3 skips the "QAM" prefix of each table name.
        if (upper == kConstellations[i] + 3) return i;
    }
    return -1;
}

const char* ConstellationName(int code) {
    // Codes outside 0 to 4 print as "QAM?".
    return code >= 0 && code < 5 ? kConstellations[code] : "QAM?";
}

}  // namespace board_sim
