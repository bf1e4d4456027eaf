#pragma once
// What the NIT section handler builds: the nodes of every accepted delivery system descriptor,
// kept sorted by frequency without duplicates, and the section_numbers seen. Thread safe: the
// handler runs on the demultiplexer's thread while a stop may clear the flags.

#include <bitset>
#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

#include "nit/nit.h"

namespace nit {

// Parses one NIT section into the nodes it describes, in the order it gives them, with the
// range checks applied (duplicates are the collector's business).
std::vector<NITTransponderInfo> ParseNitSection(std::span<const std::uint8_t> section);

class NitCollector {
public:
    // Takes a section; true when it completes the table (last_section_number known and not 0,
    // and every section up to it seen).
    bool OnSection(std::span<const std::uint8_t> section);
    void ClearSections();
    // The nodes in order, linked through `next`; valid until the collector changes.
    NITTransponderInfo* Link();
    std::size_t Size() const;
    void Clear();

private:
    void Insert(const NITTransponderInfo& node);

    mutable std::mutex mutex_;
    std::uint8_t last_section_number_ = 0;  // 0: not known yet
    std::bitset<256> sections_;
    std::vector<NITTransponderInfo> nodes_;
};

}  // namespace nit
