// Arbitrary bytes as an SDT section, naming records for the first service ids it could hold.
#include <cstring>

#include "psi_tables.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    psi::Records records;
    for (std::uint16_t id = 0; id < 4; ++id) {
        auto r = std::make_unique<PSIProgramInfo>();
        std::memset(r.get(), 0, sizeof(PSIProgramInfo));
        r->program_number = static_cast<std::uint16_t>(size > 12 ? ((data[11] << 8) | data[12]) + id : id);
        records.push_back(std::move(r));
    }
    psi::ParseSdt(std::span(data, size), records);
    for (const auto& r : records) {
        if (r->name[31] != '\0') __builtin_trap();
    }
    return 0;
}
