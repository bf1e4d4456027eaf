// Arbitrary bytes as a PAT section.
#include "psi_tables.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    psi::Records records;
    psi::ParsePat(std::span(data, size), records);
    if (records.size() > psi::kMaxRecords) __builtin_trap();
    return 0;
}
