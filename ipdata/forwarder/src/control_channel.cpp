#include "control_channel.h"

#include <cstring>

#include "platform/debug.h"

namespace lumeth {

std::unique_ptr<SocketControlChannel> SocketControlChannel::Open(const std::filesystem::path& path,
                                                                 int& error) {
    nelvaro::ControlClient client;
    error = client.Open(path);
    if (error != 0) return nullptr;
    return std::make_unique<SocketControlChannel>(std::move(client));
}

DeviceResult SocketControlChannel::Call(std::uint32_t code, std::span<const std::uint8_t> input,
                                        std::span<std::uint8_t> output) {
    std::lock_guard hold(mutex_);
    const nelvaro::IoResult r = client_.DeviceIoControl(code, input, output);
    if (r.error != 0) {
        platform::DebugPrintf("Lumeth: control device request 0x%08X failed: %s\n",
                              static_cast<unsigned>(code), std::strerror(r.error));
    }
    return {r.Ok(), r.bytesReturned};
}

}  // namespace lumeth
