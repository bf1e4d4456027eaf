// Reads arbitrary bytes as "Program.lst". A file that is accepted must be written back unchanged
// by the preserving writer (unless it is marked inexact), and the player's plain form of it must
// read back to the same tree.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "database/program_list.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    database::ParseResult parsed = database::ParseReceiver(input);
    if (!parsed.ok()) {
        Check(parsed.error->offset <= size);
        Check(!parsed.error->reason.empty());
        return 0;
    }
    if (parsed.forms.exact) {
        Check(database::SerializeReceiver(parsed.receiver, parsed.forms) == input);
    }
    const std::string plain = database::SerializeReceiver(parsed.receiver);
    database::ParseResult again = database::ParseReceiver(plain);
    Check(again.ok());
    parsed.receiver.m_wVersion = database::CReceiverAttr::kCurrentVersion;
    Check(again.receiver == parsed.receiver);
    Check(database::SerializeReceiver(again.receiver, again.forms) == plain);
    return 0;
}
