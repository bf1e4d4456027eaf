// Descriptions are outside input: any text must give a description or an error, never a crash.
// What parses is also set up for rendering (without rendering, to keep runs fast).

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tsgen/description.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto d = tsgen::ParseDescription(text, "/nonexistent");
    if (d) (void)tsgen::RequiredMuxRate(*d);
    return 0;
}
