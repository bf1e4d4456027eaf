#pragma once
// The continuity_counter check of one PID. Only packets with payload step the counter; one
// repetition of a packet is allowed and carries nothing new.

#include <cstdint>

namespace nelvaro::detail {

struct ContinuityVerdict {
    std::uint8_t lost = 0;   // packets missing before this one
    bool duplicate = false;  // a repeat of the previous packet: skip its payload
};

class ContinuityTracker {
public:
    ContinuityVerdict Next(std::uint8_t cc) {
        ContinuityVerdict v;
        if (started_) {
            const std::uint8_t expected = (last_ + 1) & 0x0F;
            if (cc == last_ && !repeated_) {
                v.duplicate = true;
                repeated_ = true;
                return v;
            }
            v.lost = static_cast<std::uint8_t>((cc - expected) & 0x0F);
        }
        started_ = true;
        repeated_ = false;
        last_ = cc;
        return v;
    }

private:
    std::uint8_t last_ = 0;
    bool started_ = false;
    bool repeated_ = false;
};

}  // namespace nelvaro::detail
