#pragma once
// Time fields of DVB SI: UTC as Modified Julian Date plus BCD hours, minutes, seconds, and BCD
// durations. Times are seconds since 1970-01-01 00:00:00 UTC.

#include <cstdint>
#include <optional>
#include <string_view>

namespace tsgen {

// Packs the low `digits` decimal digits of `value` as BCD, most significant digit first.
uint32_t ToBcd(uint32_t value, int digits);

// 5 bytes: MJD (16 bits) and hh mm ss in BCD.
void EncodeUtcTime(int64_t unix_seconds, uint8_t* out5);
// 3 bytes: hh mm ss in BCD (hours capped at 99).
void EncodeDuration(uint32_t seconds, uint8_t* out3);

// "YYYY-MM-DDTHH:MM:SSZ" (the Z and the seconds are optional). Nothing on malformed input.
std::optional<int64_t> ParseUtc(std::string_view text);
// "HH:MM:SS" or "HH:MM". Nothing on malformed input.
std::optional<uint32_t> ParseClockDuration(std::string_view text);

}  // namespace tsgen
