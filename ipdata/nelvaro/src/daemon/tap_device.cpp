#include "nelvaro_daemon/tap_device.h"

#include <fcntl.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace nelvaro::daemon {
namespace {

constexpr const char* kTunDevice = "/dev/net/tun";

ifreq RequestFor(const std::string& name) {
    ifreq request{};
    std::strncpy(request.ifr_name, name.c_str(), IFNAMSIZ - 1);
    return request;
}

}  // namespace

std::unique_ptr<TapDevice> TapDevice::Open(const std::string& name, int& error) {
    if (name.empty() || name.size() >= IFNAMSIZ) {
        error = EINVAL;
        return nullptr;
    }
    const int fd = ::open(kTunDevice, O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = errno;
        return nullptr;
    }
    ifreq request = RequestFor(name);
    request.ifr_flags = IFF_TAP | IFF_NO_PI;
    if (::ioctl(fd, TUNSETIFF, &request) != 0) {
        error = errno;
        ::close(fd);
        return nullptr;
    }
    error = 0;
    return std::make_unique<TapDevice>(Key{}, fd, request.ifr_name);
}

TapDevice::~TapDevice() { ::close(fd_); }

int TapDevice::SetMacAddress(const MacAddress& address) {
    ifreq request = RequestFor(name_);
    request.ifr_hwaddr.sa_family = ARPHRD_ETHER;
    std::memcpy(request.ifr_hwaddr.sa_data, address.data(), address.size());
    return ::ioctl(fd_, SIOCSIFHWADDR, &request) == 0 ? 0 : errno;
}

std::optional<MacAddress> TapDevice::GetMacAddress() const {
    ifreq request = RequestFor(name_);
    if (::ioctl(fd_, SIOCGIFHWADDR, &request) != 0) return std::nullopt;
    MacAddress address{};
    std::memcpy(address.data(), request.ifr_hwaddr.sa_data, address.size());
    return address;
}

int TapDevice::SetUp() {
    const int sock = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (sock < 0) return errno;
    ifreq request = RequestFor(name_);
    int result = 0;
    if (::ioctl(sock, SIOCGIFFLAGS, &request) != 0) {
        result = errno;
    } else if ((request.ifr_flags & IFF_UP) == 0) {
        request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
        if (::ioctl(sock, SIOCSIFFLAGS, &request) != 0) result = errno;
    }
    ::close(sock);
    return result;
}

int TapDevice::MakePersistent(gid_t group) {
    if (::ioctl(fd_, TUNSETGROUP, static_cast<unsigned long>(group)) != 0) return errno;
    if (::ioctl(fd_, TUNSETPERSIST, 1UL) != 0) return errno;
    return 0;
}

int TapDevice::ClearPersistent() { return ::ioctl(fd_, TUNSETPERSIST, 0UL) == 0 ? 0 : errno; }

bool TapDevice::WriteFrame(std::span<const std::uint8_t> frame) {
    ssize_t n;
    do {
        n = ::write(fd_, frame.data(), frame.size());
    } while (n < 0 && errno == EINTR);
    return n == static_cast<ssize_t>(frame.size());
}

std::size_t TapDevice::DrainOutgoing() {
    std::array<std::uint8_t, 2048> discard;
    std::size_t frames = 0;
    // Bounded so a flood of outgoing traffic cannot starve the control channel.
    for (int i = 0; i < 256; ++i) {
        const ssize_t n = ::read(fd_, discard.data(), discard.size());
        if (n < 0) break;
        ++frames;
    }
    return frames;
}

bool InterfaceExists(const std::string& name) { return ::if_nametoindex(name.c_str()) != 0; }

}  // namespace nelvaro::daemon
