#pragma once
// What feeds one PID of the multiplex. A source queues payload units when they fall due and
// the multiplexer takes packets from whichever source has waited longest, tables first.

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tsgen/bytes.h"
#include "tsgen/packetizer.h"

namespace tsgen {

using Ticks = uint64_t;  // 27 MHz, counted from the stream's first packet

inline constexpr Ticks MsToTicks(uint64_t ms) { return ms * 27'000; }

class Source {
public:
    explicit Source(uint16_t pid) : packetizer_(pid) {}
    virtual ~Source() = default;
    Source(const Source&) = delete;
    Source& operator=(const Source&) = delete;

    // Queues every unit due by `now`.
    virtual void Refill(Ticks now) = 0;

    uint16_t Pid() const { return packetizer_.Pid(); }
    // Served before the others when due (the repeated tables).
    virtual bool Urgent() const { return false; }
    bool Ready() const { return !due_.empty(); }
    Ticks Due() const { return due_.front(); }
    // One packet of queued payload (or an adaptation-only packet carrying `pcr`).
    void Write(uint8_t* out, std::optional<uint64_t> pcr);
    Packetizer& packetizer() { return packetizer_; }

protected:
    void QueueSection(Bytes section, Ticks due, bool end_packet_after = false);
    void QueuePes(Bytes pes, Ticks due, bool random_access);

private:
    Packetizer packetizer_;
    std::deque<Ticks> due_;
};

// Tables repeated at intervals on one PID (several tables may share it).
class TableSource final : public Source {
public:
    using Build = std::function<std::vector<Bytes>(Ticks now)>;
    // Lets a caller damage a section before it is queued; returns true when the section must
    // end its packet (the rest stuffed).
    using SectionHook = std::function<bool(const std::string& table, Ticks now, Bytes& section)>;

    explicit TableSource(uint16_t pid, SectionHook hook = {}) : Source(pid), hook_(std::move(hook)) {}
    void Add(std::string table, Ticks interval, Build build);
    void Refill(Ticks now) override;
    bool Urgent() const override { return true; }

private:
    struct Emitter {
        std::string table;
        Ticks interval;
        Ticks next;
        Build build;
    };
    std::vector<Emitter> emitters_;
    SectionHook hook_;
};

struct PesUnit {
    Bytes pes;
    Ticks due = 0;
    bool random_access = false;
};

// PES packets from a producer that yields them in due order (nothing when it has no more).
class PesSource final : public Source {
public:
    using Producer = std::function<std::optional<PesUnit>()>;
    PesSource(uint16_t pid, Producer producer) : Source(pid), produce_(std::move(producer)) {}
    void Refill(Ticks now) override;

private:
    Producer produce_;
    std::optional<PesUnit> pending_;
    bool exhausted_ = false;
};

// Sections from a producer (IP data, ECM, EMM), same contract as PesSource.
class SectionSource final : public Source {
public:
    struct Unit {
        Bytes section;
        Ticks due = 0;
    };
    using Producer = std::function<std::optional<Unit>()>;
    SectionSource(uint16_t pid, Producer producer) : Source(pid), produce_(std::move(producer)) {}
    void Refill(Ticks now) override;

private:
    Producer produce_;
    std::optional<Unit> pending_;
    bool exhausted_ = false;
};

// A PID that only carries PCRs.
class PcrOnlySource final : public Source {
public:
    explicit PcrOnlySource(uint16_t pid) : Source(pid) {}
    void Refill(Ticks) override {}
};

}  // namespace tsgen
