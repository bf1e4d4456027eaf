// Arbitrary bytes as a transport stream file for the program scan, for a program by number and
// the first one.

#include <cstddef>
#include <cstdint>
#include <span>

#include "mediagraph/pmt_scan.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    const std::uint16_t wanted = size >= 2 ? static_cast<std::uint16_t>(data[0] << 8 | data[1]) : 0;
    (void)moxana::PmtScanBytes(bytes, 0);
    (void)moxana::PmtScanBytes(bytes, wanted);
    return 0;
}
