#pragma once
// The conditional access of the generated sky. The payload of a scrambled media packet is XORed
// with a keystream drawn from a control word and the packet's PID; the even and odd control words
// (transport_scrambling_control 2 and 3) are fixed. The generator scrambles with them, and the
// simulated module, which holds them, descrambles; without them a decoder sees noise.
//
// The keystream depends only on header fields that nothing rewrites on the way (PID and
// scrambling control), so a looped stretch whose counters and clocks are carried on still
// descrambles.

#include <cstdint>
#include <span>

#include "tsgen/packetizer.h"

namespace tsgen {

// XORs the payload of `packet` with the keystream of its PID and scrambling control; applied
// twice it gives the packet back. Leaves a packet untouched (and returns false) when it has no
// payload, scrambling control 0 or 1, or an adaptation field that fills it.
bool ApplyKeystream(std::span<uint8_t, kPacketSize> packet);

// Descrambles a scrambled packet in place and clears its scrambling control. False (packet
// unchanged) when it has no payload or scrambling control 0 or 1.
bool DescramblePacket(std::span<uint8_t, kPacketSize> packet);

}  // namespace tsgen
