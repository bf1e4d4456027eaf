#pragma once
// A Linux TAP interface (Ethernet frames, no packet information header) held open through
// /dev/net/tun: the adapter's network side.

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "nelvaro/constants.h"
#include "nelvaro_daemon/frame_queue.h"

namespace nelvaro::daemon {

class TapDevice final : public FrameWriter {
public:
    // Attaches to the TAP interface `name`, creating it when it does not exist (creating needs
    // CAP_NET_ADMIN; attaching to a persistent one needs only its owner or group). nullptr and
    // `error` = errno on failure.
    static std::unique_ptr<TapDevice> Open(const std::string& name, int& error);
    ~TapDevice() override;
    TapDevice(const TapDevice&) = delete;
    TapDevice& operator=(const TapDevice&) = delete;

    // The name the kernel gave (the one asked for, or a generated one for a "%d" pattern).
    const std::string& Name() const { return name_; }
    int Fd() const { return fd_; }

    // Sets the interface's hardware address through the open device; 0 or errno.
    int SetMacAddress(const MacAddress& address);
    std::optional<MacAddress> GetMacAddress() const;
    // Brings the link up (needs CAP_NET_ADMIN); 0 or errno.
    int SetUp();
    // Keeps the interface after the last close, owned by `group` (so members may attach without
    // privilege); 0 or errno.
    int MakePersistent(gid_t group);
    // Lets the interface go away with its last user; 0 or errno.
    int ClearPersistent();

    // Writes one Ethernet frame.
    bool WriteFrame(std::span<const std::uint8_t> frame) override;
    // Reads and discards whatever the stack sent out on the interface (the adapter never
    // transmits); returns the number of frames discarded.
    std::size_t DrainOutgoing();

    struct Key {
    private:
        Key() = default;
        friend class TapDevice;
    };
    // Use Open.
    TapDevice(Key, int fd, std::string name) : fd_(fd), name_(std::move(name)) {}

private:

    int fd_;
    std::string name_;
};

// True when an interface of that name exists in this network namespace.
bool InterfaceExists(const std::string& name);

}  // namespace nelvaro::daemon
