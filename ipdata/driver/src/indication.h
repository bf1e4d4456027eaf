#pragma once
// The datagram being indicated, for the network side's transfer-data requests made during the
// indication. Has its own lock: the receive path holds the channel lock while it indicates.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <span>

#include "nelvaro/adapter.h"

namespace nelvaro::detail {

class Indication {
public:
    // Marks `datagram` as being indicated for the lifetime of the guard.
    class Guard {
    public:
        Guard(Indication& owner, std::span<const std::uint8_t> datagram) : owner_(owner) {
            std::lock_guard lock(owner_.mutex_);
            owner_.datagram_ = datagram;
            owner_.active_ = true;
        }
        ~Guard() {
            std::lock_guard lock(owner_.mutex_);
            owner_.datagram_ = {};
            owner_.active_ = false;
        }
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;

    private:
        Indication& owner_;
    };

    TransferResult Transfer(std::size_t offset, std::span<std::uint8_t> output) {
        std::lock_guard lock(mutex_);
        if (!active_ || offset > datagram_.size()) return {Status::kFailure, 0};
        const std::size_t n = std::min(output.size(), datagram_.size() - offset);
        if (n != 0) std::memcpy(output.data(), datagram_.data() + offset, n);
        return {Status::kSuccess, n};
    }

private:
    std::mutex mutex_;
    std::span<const std::uint8_t> datagram_;
    bool active_ = false;
};

}  // namespace nelvaro::detail
