#pragma once
// The server of the adapter's control channel (see nelvaro_client/protocol.h for the wire
// format): a listening AF_UNIX SOCK_SEQPACKET socket, mode 0660, owned by root (when we are) and
// the adapter's group. Each connection's peer credentials are checked when it is accepted: root
// and members of the group are served, anyone else gets kAccessDenied for a first request and is
// disconnected. One thread serves every connection; memory does not grow with what peers send.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "nelvaro/adapter.h"

namespace nelvaro::daemon {

// What the server calls for every well-formed request of an admitted peer. input and output may
// be the same memory (the statistics request answers in place).
class RequestHandler {
public:
    virtual ~RequestHandler() = default;
    virtual RequestResult Handle(std::uint32_t code, std::span<const std::uint8_t> input,
                                 std::span<std::uint8_t> output) noexcept = 0;
};

struct ServerConfig {
    std::filesystem::path socketPath;
    gid_t group = 0;                   // peers in this group are admitted, besides root
    std::size_t maxClients = 32;
    // When the socket's folder is missing it is created with mode 0750 and this owner, so a
    // daemon that drops to that user can still remove its socket. -1: keep ours.
    uid_t folderOwner = static_cast<uid_t>(-1);
};

struct ServerStats {
    std::uint64_t accepted = 0;
    std::uint64_t refused = 0;     // credentials refused, or too many clients
    std::uint64_t requests = 0;    // passed to the handler
    std::uint64_t malformed = 0;   // answered with kInvalidParameter without the handler
};

// True when the connected peer of `fd` is root or has `group` as its group or one of its
// supplementary groups at connect time.
bool PeerAdmitted(int fd, gid_t group);

class ControlServer {
public:
    // Binds and listens. A stale socket left by a dead daemon is replaced; a live one or a file
    // that is not a socket is not (EADDRINUSE, EEXIST). nullptr and `error` = errno on failure.
    static std::unique_ptr<ControlServer> Listen(const ServerConfig& config,
                                                 RequestHandler& handler, int& error);
    // Closes every connection and removes the socket.
    ~ControlServer();
    ControlServer(const ControlServer&) = delete;
    ControlServer& operator=(const ControlServer&) = delete;

    // Also waits for `fd` to become readable and calls `onReadable`; Serve returns when it
    // gives false. Call before Serve.
    void Watch(int fd, std::function<bool()> onReadable);
    // Serves until RequestStop or a watch ends it. 0, or errno when polling failed.
    int Serve();
    // From any thread (or a signal handler).
    void RequestStop();

    ServerStats Stats() const;
    const std::filesystem::path& SocketPath() const;

    struct Impl;
    explicit ControlServer(std::unique_ptr<Impl> impl);

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace nelvaro::daemon
