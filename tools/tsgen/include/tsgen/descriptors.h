#pragma once
// Descriptor builders: each returns the whole descriptor (tag, length, body).

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tsgen/bytes.h"

namespace tsgen {

namespace tag {
inline constexpr uint8_t kCa = 0x09;
inline constexpr uint8_t kIso639Language = 0x0A;
inline constexpr uint8_t kNetworkName = 0x40;
inline constexpr uint8_t kServiceList = 0x41;
inline constexpr uint8_t kSatelliteDelivery = 0x43;
inline constexpr uint8_t kCableDelivery = 0x44;
inline constexpr uint8_t kService = 0x48;
inline constexpr uint8_t kShortEvent = 0x4D;
inline constexpr uint8_t kExtendedEvent = 0x4E;
inline constexpr uint8_t kStreamIdentifier = 0x52;
inline constexpr uint8_t kTeletext = 0x56;
inline constexpr uint8_t kLocalTimeOffset = 0x58;
inline constexpr uint8_t kSubtitling = 0x59;
inline constexpr uint8_t kTerrestrialDelivery = 0x5A;
inline constexpr uint8_t kDataBroadcastId = 0x66;
inline constexpr uint8_t kAc3 = 0x6A;
}  // namespace tag

// A descriptor from its tag and body; bodies longer than 255 bytes are cut to 255.
Bytes MakeDescriptor(uint8_t tag, std::span<const uint8_t> body);

Bytes CaDescriptor(uint16_t ca_system_id, uint16_t ca_pid, std::span<const uint8_t> private_data = {});
// `language` is a three-letter ISO 639 code; shorter codes are padded with spaces.
Bytes Iso639LanguageDescriptor(std::string_view language, uint8_t audio_type = 0);
Bytes Ac3Descriptor();
Bytes StreamIdentifierDescriptor(uint8_t component_tag);
Bytes DataBroadcastIdDescriptor(uint16_t data_broadcast_id);

struct TeletextEntry {
    std::string language = "eng";
    uint8_t type = 1;      // 1 initial page, 2 subtitle page, ...
    uint16_t page = 100;   // three-digit page number, magazine first (100..899)
};
Bytes TeletextDescriptor(std::span<const TeletextEntry> entries);

struct SubtitlingEntry {
    std::string language = "eng";
    uint8_t type = 0x10;
    uint16_t composition_page_id = 1;
    uint16_t ancillary_page_id = 1;
};
Bytes SubtitlingDescriptor(std::span<const SubtitlingEntry> entries);

// Names are raw DVB text bytes (a leading character-table selector is the caller's choice).
Bytes ServiceDescriptor(uint8_t service_type, std::span<const uint8_t> provider,
                        std::span<const uint8_t> name);
Bytes NetworkNameDescriptor(std::span<const uint8_t> name);
Bytes ServiceListDescriptor(std::span<const std::pair<uint16_t, uint8_t>> services);

enum class Polarization : uint8_t { kHorizontal = 0, kVertical = 1, kLeft = 2, kRight = 3 };

struct SatelliteDelivery {
    uint32_t frequency_10khz = 0;       // 11757.25 MHz -> 1175725
    uint16_t orbital_position_01deg = 0;  // 19.2 degrees -> 192
    bool east = true;
    Polarization polarization = Polarization::kHorizontal;
    uint8_t roll_off = 0;         // DVB-S2 only
    bool dvb_s2 = false;
    uint8_t modulation_type = 1;  // 1 QPSK, 2 8PSK, 3 16-QAM
    uint32_t symbol_rate_100sps = 0;  // 27500 ksym/s -> 275000
    uint8_t fec_inner = 3;            // 1 1/2, 2 2/3, 3 3/4, 4 5/6, 5 7/8, 15 none
};
Bytes SatelliteDeliveryDescriptor(const SatelliteDelivery& d);

struct CableDelivery {
    uint32_t frequency_100hz = 0;     // 346.25 MHz -> 3462500
    uint8_t fec_outer = 2;            // 2 RS(204/188)
    uint8_t modulation = 3;           // 1 16-QAM .. 5 256-QAM
    uint32_t symbol_rate_100sps = 0;  // 6875 ksym/s -> 68750
    uint8_t fec_inner = 15;
};
Bytes CableDeliveryDescriptor(const CableDelivery& d);

struct TerrestrialDelivery {
    uint32_t centre_frequency_10hz = 0;
    uint8_t bandwidth = 0;        // 0 8 MHz, 1 7 MHz, 2 6 MHz, 3 5 MHz
    uint8_t constellation = 2;    // 0 QPSK, 1 16-QAM, 2 64-QAM
    uint8_t hierarchy = 0;
    uint8_t code_rate_hp = 2;     // 0 1/2 .. 4 7/8
    uint8_t code_rate_lp = 0;
    uint8_t guard_interval = 0;   // 0 1/32 .. 3 1/4
    uint8_t transmission_mode = 1;  // 0 2k, 1 8k
    bool other_frequency = false;
};
Bytes TerrestrialDeliveryDescriptor(const TerrestrialDelivery& d);

Bytes ShortEventDescriptor(std::string_view language, std::span<const uint8_t> name,
                           std::span<const uint8_t> text);
struct ExtendedEventItem {
    Bytes description;
    Bytes item;
};
// As many extended event descriptors as the items and text need (each at most 255 bytes),
// numbered 0..last.
std::vector<Bytes> ExtendedEventDescriptors(std::string_view language,
                                            std::span<const ExtendedEventItem> items,
                                            std::span<const uint8_t> text);

struct LocalTimeOffset {
    std::string country = "GBR";
    uint8_t region_id = 0;
    int offset_minutes = 0;       // local time minus UTC
    int64_t time_of_change = 0;   // seconds since 1970 (UTC)
    int next_offset_minutes = 0;
};
Bytes LocalTimeOffsetDescriptor(std::span<const LocalTimeOffset> entries);

}  // namespace tsgen
