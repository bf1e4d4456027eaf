#pragma once
// The adapter's address file ("halMac.ini"): 6 raw bytes, the address in transmission order.

#include <filesystem>
#include <optional>

#include "nelvaro/constants.h"

namespace nelvaro {

// The address held by the file, or nothing when it is missing, unreadable, shorter than 6 bytes,
// or holds all 0x00 or all 0xFF (an unprogrammed file).
std::optional<MacAddress> ReadMacFile(const std::filesystem::path& path);

}  // namespace nelvaro
