#pragma once
// The control device: owns the adapter instances and routes every request to the current one
// (the first added; when it halts, the next in the list). The daemon serves its local socket
// with HandleRequest.

#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <span>
#include <vector>

#include "nelvaro/adapter.h"

namespace nelvaro {

class ControlDevice {
public:
    ControlDevice() = default;
    ControlDevice(const ControlDevice&) = delete;
    ControlDevice& operator=(const ControlDevice&) = delete;

    // Appends an initialised adapter; it becomes current if it is the first.
    Adapter& AddAdapter(std::unique_ptr<Adapter> adapter);
    // Halts an adapter: its channels are closed and it is destroyed. No-op for an unknown one.
    void HaltAdapter(const Adapter& adapter);

    // Opening the device succeeds only while an adapter exists.
    Status Open() const;

    // Routes to the current adapter; kDeviceNotReady when there is none.
    RequestResult HandleRequest(std::uint32_t code, std::span<const std::uint8_t> input,
                                std::span<std::uint8_t> output) noexcept;
    // Read and write requests: bytes moved, 0 when there is no adapter.
    std::size_t Read(std::span<std::uint8_t> output) const noexcept;
    std::size_t Write(std::span<const std::uint8_t> input) noexcept;

    std::size_t AdapterCount() const;
    // Current adapter or null. Valid until it is halted.
    Adapter* Current() const;

private:
    mutable std::shared_mutex mutex_;  // exclusive to add or halt, shared while a request runs
    std::vector<std::unique_ptr<Adapter>> adapters_;
    Adapter* current_ = nullptr;
};

}  // namespace nelvaro
