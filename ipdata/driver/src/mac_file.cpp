#include "nelvaro/mac_file.h"

#include <algorithm>
#include <fstream>

namespace nelvaro {

std::optional<MacAddress> ReadMacFile(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return std::nullopt;
    MacAddress address{};
    file.read(reinterpret_cast<char*>(address.data()), static_cast<std::streamsize>(address.size()));
    if (file.gcount() != static_cast<std::streamsize>(address.size())) return std::nullopt;
    const auto all = [&](std::uint8_t v) {
        return std::all_of(address.begin(), address.end(), [v](std::uint8_t b) { return b == v; });
    };
    if (all(0x00) || all(0xFF)) return std::nullopt;
    return address;
}

}  // namespace nelvaro
