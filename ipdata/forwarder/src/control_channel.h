#pragma once
// The adapter's control device as the library uses it: one request at a time, from any thread.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <span>

#include "nelvaro_client/client.h"

namespace lumeth {

struct DeviceResult {
    bool ok = false;
    std::size_t bytesReturned = 0;
};

class ControlChannel {
public:
    virtual ~ControlChannel() = default;
    // Sends `code` with `input`; the answer lands in `output`. ok only when the adapter accepted.
    virtual DeviceResult Call(std::uint32_t code, std::span<const std::uint8_t> input,
                              std::span<std::uint8_t> output) = 0;
};

// The daemon's control socket. Calls from several threads are serialised: the socket carries one
// request and its answer at a time.
class SocketControlChannel final : public ControlChannel {
public:
    // nullptr and `error` = errno when the socket cannot be reached.
    static std::unique_ptr<SocketControlChannel> Open(const std::filesystem::path& path,
                                                      int& error);
    DeviceResult Call(std::uint32_t code, std::span<const std::uint8_t> input,
                      std::span<std::uint8_t> output) override;

    explicit SocketControlChannel(nelvaro::ControlClient client) : client_(std::move(client)) {}

private:
    std::mutex mutex_;  // held for one request and its answer
    nelvaro::ControlClient client_;
};

}  // namespace lumeth
