// Arbitrary bytes as a PMT section, for the wanted CA system and for any.
#include <cstring>

#include "psi_tables.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    for (std::uint16_t ca : {std::uint16_t{0}, std::uint16_t{0x4900}}) {
        PSIProgramInfo record;
        std::memset(&record, 0, sizeof record);
        psi::ParsePmt(std::span(data, size), record, 0, ca);
        if (record.other_count > kPSIMaxOtherPids || record.teletext_count > kPSIMaxTeletext ||
            record.subtitle_count > kPSIMaxSubtitles) {
            __builtin_trap();
        }
    }
    return 0;
}
