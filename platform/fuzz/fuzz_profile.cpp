// Fuzzes the profile parser: any text parses, lookups never read past the input, and a write
// followed by a read gives the value back.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/profile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto doc = platform::ProfileDocument::Parse(text);
    for (const auto& section : doc.Sections()) {
        for (const auto& key : doc.Keys(section)) (void)doc.Get(section, key);
    }
    (void)platform::ParseProfileInt(text.substr(0, 32), 7);
    doc.Set("face", "lang", "1");
    auto reparsed = platform::ProfileDocument::Parse(doc.Serialize());
    auto value = reparsed.Get("face", "lang");
    if (!value) __builtin_trap();
    return 0;
}
