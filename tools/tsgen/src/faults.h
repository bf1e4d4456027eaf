#pragma once
// Fault injection: damages sections before they are packetised and packets after they are
// written, each fault at the times and on the PID or table its description names.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sources.h"
#include "tsgen/description.h"

namespace tsgen {

class FaultInjector {
public:
    // `pids_of_table` gives the PIDs a table name ("pmt", "sdt", ...) travels on.
    FaultInjector(const std::vector<FaultSpec>& faults,
                  const std::function<std::vector<uint16_t>(const std::string&)>& pids_of_table);

    bool Empty() const { return faults_.empty(); }
    // Damages a section of `table` due now; true when it must end its packet.
    bool OnSection(const std::string& table, Ticks now, Bytes& section);
    // Continuity counter values to skip before the next packet of `pid`.
    uint8_t ContinuitySkip(uint16_t pid, Ticks now);
    // Damages the packet just written, in place.
    void OnPacket(uint8_t* packet, Ticks now);
    // Appends junk to put behind the packet just written.
    void JunkAfter(uint16_t pid, Ticks now, Bytes& out);

private:
    struct State {
        FaultSpec spec;
        std::vector<uint16_t> pids;  // empty: any PID
        Ticks next = 0;
        uint32_t remaining = 0;
        uint32_t sync_left = 0;
        bool Matches(uint16_t pid) const;
        bool Fire(Ticks now);
    };
    std::vector<State> faults_;
    uint32_t junk_counter_ = 0;
};

}  // namespace tsgen
