#pragma once
// DiSEqC traffic as the devices on the LNB cable saw it.

#include <cstdint>
#include <string>
#include <vector>

namespace board_sim {

struct DiseqcEvent {
    enum class Kind { Message, BurstA, BurstB, Garbled };
    Kind kind = Kind::Message;
    std::vector<uint8_t> bytes;  // the message (Message, Garbled)
    int64_t time_ms = 0;
    bool operator==(const DiseqcEvent& o) const { return kind == o.kind && bytes == o.bytes; }
};

std::string FormatDiseqcEvent(const DiseqcEvent& event);

}  // namespace board_sim
