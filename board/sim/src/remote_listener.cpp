#include "remote_listener.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/debug.h"
#include "platform/program_dir.h"

namespace board_sim {

namespace {

bool Bind(int fd, const std::string& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
}

// A socket file whose owner has gone answers no datagram.
bool Stale(const std::string& path) {
    const int probe = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (probe < 0) return false;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), std::min(path.size() + 1, sizeof addr.sun_path - 1));
    const bool stale = ::connect(probe, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 &&
                       errno == ECONNREFUSED;
    ::close(probe);
    return stale;
}

}  // namespace

RemoteListener::RemoteListener(Deliver deliver) : deliver_(std::move(deliver)) {
    std::string dir;
    try {
        dir = platform::RuntimeDirectory().string();
    } catch (const std::exception& e) {
        platform::DebugPrintf("sim: no runtime directory for the remote socket: %s\n", e.what());
        return;
    }
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return;
    std::string path = dir + "/sim-remote.sock";
    if (!Bind(fd_, path)) {
        if (errno == EADDRINUSE && Stale(path)) {
            ::unlink(path.c_str());
            if (!Bind(fd_, path)) path.clear();
        } else {
            path.clear();
        }
        if (path.empty()) {
            // Another card listens on the common name: take one of our own.
            path = dir + "/sim-remote-" + std::to_string(::getpid()) + ".sock";
            ::unlink(path.c_str());
            if (!Bind(fd_, path)) {
                ::close(fd_);
                fd_ = -1;
                return;
            }
        }
    }
    timeval timeout{0, 200000};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    path_ = path;
    thread_ = std::thread([this] { Run(); });
}

RemoteListener::~RemoteListener() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
    if (!path_.empty()) ::unlink(path_.c_str());
}

bool RemoteListener::Parse(const std::string& text, uint8_t& event, int32_t& data) {
    const char* p = text.c_str();
    char* end = nullptr;
    errno = 0;
    const long e = std::strtol(p, &end, 0);
    if (end == p || e < 0 || e > 255) return false;
    p = end;
    const long long d = std::strtoll(p, &end, 0);
    if (end == p || errno != 0 || d < INT32_MIN || d > INT32_MAX) return false;
    while (*end == ' ' || *end == '\n' || *end == '\r' || *end == '\t') ++end;
    if (*end != '\0') return false;
    event = uint8_t(e);
    data = int32_t(d);
    return true;
}

void RemoteListener::Run() {
    char buffer[128];
    while (!stopping_) {
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer - 1, 0);
        if (n <= 0) continue;  // time-out: look at the stop flag again
        buffer[n] = '\0';
        uint8_t event = 0;
        int32_t data = 0;
        if (Parse(buffer, event, data)) {
            deliver_(event, data);
        } else {
            platform::DebugPrintf("sim: remote socket: ignored \"%s\"\n", buffer);
        }
    }
}

}  // namespace board_sim
