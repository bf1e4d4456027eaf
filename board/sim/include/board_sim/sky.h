#pragma once
// The simulated sky: satellites with their transponders, and the cable network's channels.
// Frequencies of satellite transponders are RF in MHz; a transponder may sit off its nominal
// frequency (`offset_khz`), which only a driver's carrier search finds.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace board_sim {

enum class Polarisation { Horizontal, Vertical };

struct Transponder {
    uint32_t frequency_mhz = 0;      // nominal RF frequency
    Polarisation polarisation = Polarisation::Horizontal;
    uint32_t symbol_rate_ksps = 0;
    int32_t offset_khz = 0;          // actual minus nominal carrier frequency
    bool spectrum_inverted = false;  // needs the demodulator's IQ inversion
    int level_percent = 80;          // received signal level
    int quality_percent = 85;        // carrier to noise, as a percentage of a perfect signal
    std::string id;                  // the stream bound to it (tsgen), free text
};

// The low-noise block converter on the satellite's feed. A universal LNB has two oscillators and
// the 22 kHz tone selects the high one; a single-oscillator LNB ignores the tone.
struct Lnb {
    uint32_t low_oscillator_mhz = 9750;
    uint32_t high_oscillator_mhz = 10600;  // 0: single oscillator
    uint32_t switch_mhz = 11700;
};

struct Satellite {
    std::string name;
    double orbital_position = 0;  // degrees, east positive
    int diseqc_port = 0;          // committed switch port 1..4 on the fixed dish; 0 none
    Lnb lnb;
    std::vector<Transponder> transponders;
};

struct CableChannel {
    uint32_t frequency_khz = 0;
    uint32_t symbol_rate_ksps = 0;
    int constellation = 2;  // 0 QAM16 .. 4 QAM256
    bool spectrum_inverted = false;
    int level_percent = 80;
    int quality_percent = 85;
    std::string id;
};

struct Sky {
    std::vector<Satellite> satellites;
    std::vector<CableChannel> cable;
};

// Reads a sky index (JSON). nullopt with `error` set when the file cannot be read or is malformed.
std::optional<Sky> LoadSky(const std::filesystem::path& file, std::string* error = nullptr);
// Parses sky JSON text.
std::optional<Sky> ParseSky(const std::string& text, std::string* error = nullptr);
// A small sky built in: two satellites on switch ports 1 and 2 and one on port 3 that is off its
// nominal frequency by a few hundred kHz, and four cable channels.
Sky BuiltInSky();
// The sky file the card loads when none is named: "<executable dir>/sky/sky.json", else
// "<program dir>/sky/sky.json"; empty when neither exists.
std::filesystem::path DefaultSkyFile();

// Constellation names "QAM16" .. "QAM256" and back; -1 for an unknown name.
int ConstellationFromName(const std::string& name);
const char* ConstellationName(int code);

}  // namespace board_sim
