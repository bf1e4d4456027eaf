#pragma once
// The card's record of every board operation and I2C transfer, in the order they happened.

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace board_sim {

struct TraceEntry {
    std::string op;                 // operation name ("I2cWrite", "SetLnbPower", ...)
    std::optional<uint8_t> device;  // I2C address, for transfers
    std::vector<uint8_t> written;   // bytes written (the register index of I2cReadRegister)
    std::vector<uint8_t> read;      // bytes read
    std::vector<uint32_t> args;     // arguments of a board operation
    bool acknowledged = true;       // transfer acknowledged / operation succeeded
    int64_t time_ms = 0;            // card clock
};

// One line: "I2cWrite C0 w=5D C0 96 8E ack", "I2cReadRegister D0 w=00 r=A1 ack",
// "WriteBridgeControl(0x30, 0x1) ok".
std::string FormatTraceEntry(const TraceEntry& entry);

// Thread safe. Keeps entries in memory (up to a cap, oldest dropped), appends each as a line to
// a file when one is set (lines carry the process id, so processes can share the file) and hands
// each to a listener.
class Trace {
public:
    using Listener = std::function<void(const TraceEntry&)>;
    static constexpr size_t kMaxEntries = 200000;

    void Record(TraceEntry entry);
    std::vector<TraceEntry> Entries() const;
    void Clear();
    void SetListener(Listener listener);
    void SetFile(std::string path);

private:
    mutable std::mutex mutex_;
    std::vector<TraceEntry> entries_;
    Listener listener_;
    std::string file_;
};

}  // namespace board_sim
