#pragma once
// What the simulated card carries and how it misbehaves: every driver path is reachable by
// choosing the front end and injecting faults here or through the environment.

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>

#include "board_sim/sky.h"

namespace platform {
class Clock;
}

namespace board_sim {

enum class QpskKind { Kind1, Kind2, Kind3 };
// The satellite tuner behind a kind 1 or kind 3 demodulator (kind 2 has its own).
enum class SatTunerVariant {
    Standard,        // 125 kHz steps
    StandardOffset,  // 125 kHz steps, synthesiser 479.5 MHz above the input frequency
    FineStep,        // 500 kHz steps, band and filter bytes
    Fallback,        // 125 kHz steps, its own control and band bytes
};
enum class QamKind { Tda10021, Tda10023, Kind1, Kind2 };
enum class DishMode { Fixed, Motor };

struct SatelliteFrontEnd {
    QpskKind demodulator = QpskKind::Kind1;
    uint8_t kind1_identity = 0xA1;        // 0xA1 or 0xA2
    uint8_t kind3_address = 0xE0;         // 0xE0 or 0xE2
    SatTunerVariant tuner = SatTunerVariant::Standard;
    uint8_t tuner_address = 0xC0;         // 0xC0 or 0xC2 (standard variants)
};

struct CableFrontEnd {
    QamKind demodulator = QamKind::Tda10021;
    uint8_t tuner_address = 0xC0;  // kind 1 only: 0xC2 carries the other tuner
};

struct Faults {
    bool no_card = false;           // OpenBoard reports no card
    bool no_demodulator = false;    // nothing answers at the demodulator addresses
    std::set<uint8_t> refused;      // I2C addresses whose every transfer is refused
    bool diseqc_stuck_busy = false; // the demodulator's DiSEqC busy bits never clear
};

struct Site {
    double longitude = 8.5;  // degrees, east positive
    double latitude = 47.4;  // degrees, north positive
};

struct SimSettings {
    bool cable = false;  // which front end the card carries
    SatelliteFrontEnd satellite;
    CableFrontEnd cable_front_end;
    Faults faults;
    DishMode dish = DishMode::Fixed;
    Site site;
    double motor_speed_deg_per_s = 1.5;
    bool usb_variant = false;
    std::array<uint8_t, 6> hardware_address{0x02, 0x5A, 0x54, 0x00, 0x52, 0x30};
    Sky sky = BuiltInSky();
    platform::Clock* clock = nullptr;  // nullptr: the steady clock
    std::string trace_file;            // appended with one line per operation when set
    bool remote_socket = false;        // listen for remote-control events on a local socket
    bool cam = false;                  // a simulated conditional-access module sits in the CI slot
};

// Parses a card description: "sat-kind1-c0", "sat-kind1-c2", "sat-kind1-fine", "sat-kind1-fallback",
// "sat-kind1-offset", "sat-kind1-a2", "sat-kind2", "sat-kind3[-e2][-c2|-fine|-fallback|-offset]",
// "cable-tda10021", "cable-tda10023", "cable-qam1[-c2]", "cable-qam2". Applies it to `settings`;
// false (settings unchanged) for an unknown description.
bool ApplyCardDescription(const std::string& description, SimSettings& settings);
// The description of the front end `settings` carries.
std::string CardDescription(const SimSettings& settings);

// Applies a fault list "no-card,no-demod,refuse=C0,stuck-busy"; false for an unknown item.
bool ApplyFaultList(const std::string& list, Faults& faults);

// Settings from the environment:
//   ZENTAVO_SIM_CARD    card description (default sat-kind1-c0)
//   ZENTAVO_SIM_FAULTS  fault list
//   ZENTAVO_SIM_SKY     sky file (default DefaultSkyFile(), else the built-in sky)
//   ZENTAVO_SIM_DISH    "fixed" or "motor:LONGITUDE,LATITUDE"
//   ZENTAVO_SIM_TRACE   trace file
//   ZENTAVO_SIM_REMOTE  "1": listen for remote-control events on the local socket
//   ZENTAVO_SIM_CAM     "0": the CI slot stays empty (otherwise a simulated module is plugged in)
// Unusable values are reported on the debug channel and ignored.
SimSettings SettingsFromEnvironment();

}  // namespace board_sim
