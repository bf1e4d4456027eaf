#pragma once
// The client side of the adapter's control channel: open the socket, send one request and wait
// for its answer, as a program would call DeviceIoControl on the control device. Never throws.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>

#include "nelvaro/constants.h"

namespace nelvaro {

struct IoResult {
    Status status = Status::kUnsuccessful;
    std::size_t bytesReturned = 0;
    int error = 0;  // errno of a failed send or receive; 0 when the server answered

    bool Ok() const { return error == 0 && status == Status::kSuccess; }
};

class ControlClient {
public:
    ControlClient() = default;
    ~ControlClient();
    ControlClient(ControlClient&& other) noexcept;
    ControlClient& operator=(ControlClient&& other) noexcept;
    ControlClient(const ControlClient&) = delete;
    ControlClient& operator=(const ControlClient&) = delete;

    // Connects to the socket at `path`. Returns 0 or the errno of the failure (ENOENT when the
    // daemon is not running, EACCES when the socket's mode refuses us).
    int Open(const std::filesystem::path& path);
    void Close();
    bool IsOpen() const { return fd_ >= 0; }

    // Sends `code` with `input` and waits for the answer, whose output bytes (at most
    // output.size()) are copied to `output`. Requests beyond the channel's limits fail locally
    // with kInvalidParameter. A broken connection gives kDeviceNotReady and its errno; the
    // handle is closed then.
    IoResult DeviceIoControl(std::uint32_t code, std::span<const std::uint8_t> input,
                             std::span<std::uint8_t> output);

private:
    int fd_ = -1;
};

}  // namespace nelvaro
