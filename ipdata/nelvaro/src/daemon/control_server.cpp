#include "nelvaro_daemon/control_server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "nelvaro_client/protocol.h"
#include "platform/debug.h"
#include "unique_fd.h"

namespace nelvaro::daemon {
namespace {

constexpr int kListenBacklog = 16;
// Supplementary groups read per peer at most (the kernel's own limit).
constexpr std::size_t kMaxPeerGroups = 65536;

bool FillAddress(const std::filesystem::path& path, sockaddr_un& address) {
    address = {};
    address.sun_family = AF_UNIX;
    const std::string& name = path.native();
    if (name.empty() || name.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, name.c_str(), name.size() + 1);
    return true;
}

// True when a server answers on the socket at `address`.
bool SomeoneListens(const sockaddr_un& address) {
    UniqueFd probe(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    if (!probe.Valid()) return false;
    return ::connect(probe.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

struct Watched {
    int fd;
    std::function<bool()> onReadable;
};

struct Client {
    UniqueFd fd;
    bool admitted = false;
};

}  // namespace

bool PeerAdmitted(int fd, gid_t group) {
    ucred peer{};
    socklen_t length = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0) return false;
    if (peer.uid == 0 || peer.gid == group) return true;

    length = 0;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, nullptr, &length) != 0 && errno != ERANGE) {
        return false;
    }
    const std::size_t count = std::min<std::size_t>(length / sizeof(gid_t), kMaxPeerGroups);
    if (count == 0) return false;
    std::vector<gid_t> groups(count);
    length = static_cast<socklen_t>(count * sizeof(gid_t));
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &length) != 0) return false;
    groups.resize(length / sizeof(gid_t));
    return std::find(groups.begin(), groups.end(), group) != groups.end();
}

struct ControlServer::Impl {
    Impl(const ServerConfig& c, RequestHandler& h) : config(c), handler(h) {}

    bool ServeClient(Client& client, short events);
    bool SendAnswer(int fd, Status status, std::span<const std::uint8_t> output);
    void AcceptAll();

    ServerConfig config;
    RequestHandler& handler;
    UniqueFd folder;      // the socket's folder, so the socket can be removed whoever we are then
    std::string socketName;
    UniqueFd listener;
    UniqueFd stopEvent;
    std::vector<Watched> watches;
    std::vector<Client> clients;

    // Fixed buffers: what peers send never makes the server allocate.
    std::vector<std::uint8_t> received = std::vector<std::uint8_t>(wire::kMaxRequestBytes);
    std::vector<std::uint8_t> io =
        std::vector<std::uint8_t>(std::max(wire::kMaxInputBytes, wire::kMaxOutputBytes));
    std::vector<std::uint8_t> answer = std::vector<std::uint8_t>(wire::kMaxAnswerBytes);

    std::atomic<std::uint64_t> accepted{0};
    std::atomic<std::uint64_t> refused{0};
    std::atomic<std::uint64_t> requests{0};
    std::atomic<std::uint64_t> malformed{0};
};

std::unique_ptr<ControlServer> ControlServer::Listen(const ServerConfig& config,
                                                     RequestHandler& handler, int& error) {
    sockaddr_un address{};
    if (!FillAddress(config.socketPath, address) || !config.socketPath.has_filename()) {
        error = ENAMETOOLONG;
        return nullptr;
    }
    auto impl = std::make_unique<Impl>(config, handler);
    std::filesystem::path folder = config.socketPath.parent_path();
    if (folder.empty()) folder = ".";
    if (::mkdir(folder.c_str(), 0750) == 0) {
        if (config.folderOwner != static_cast<uid_t>(-1) &&
            ::chown(folder.c_str(), config.folderOwner, config.group) != 0) {
            platform::DebugPrintf("Nelvaro: cannot hand %s over: %s\n", folder.c_str(),
                                  std::strerror(errno));
        }
    } else if (errno != EEXIST) {
        error = errno;
        return nullptr;
    }
    impl->folder = UniqueFd(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!impl->folder.Valid()) {
        error = errno;
        return nullptr;
    }
    impl->socketName = config.socketPath.filename().native();
    const int dir = impl->folder.Get();
    const char* name = impl->socketName.c_str();

    struct stat existing{};
    if (::fstatat(dir, name, &existing, AT_SYMLINK_NOFOLLOW) == 0) {
        if (!S_ISSOCK(existing.st_mode)) {
            error = EEXIST;
            return nullptr;
        }
        if (SomeoneListens(address)) {
            error = EADDRINUSE;
            return nullptr;
        }
        ::unlinkat(dir, name, 0);  // left behind by a daemon that died
    }

    impl->listener =
        UniqueFd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!impl->listener.Valid() ||
        ::bind(impl->listener.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) !=
            0) {
        error = errno;
        return nullptr;
    }
    // Mode and owner are set before listen(): until then every connect is refused.
    const uid_t owner = ::geteuid() == 0 ? 0 : static_cast<uid_t>(-1);
    if (::fchmodat(dir, name, 0660, 0) != 0 ||
        ::fchownat(dir, name, owner, config.group, AT_SYMLINK_NOFOLLOW) != 0 ||
        ::listen(impl->listener.Get(), kListenBacklog) != 0) {
        error = errno;
        ::unlinkat(dir, name, 0);
        return nullptr;
    }
    impl->stopEvent = UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!impl->stopEvent.Valid()) {
        error = errno;
        ::unlinkat(dir, name, 0);
        return nullptr;
    }
    error = 0;
    return std::make_unique<ControlServer>(std::move(impl));
}

ControlServer::ControlServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

ControlServer::~ControlServer() {
    impl_->clients.clear();
    impl_->listener.Reset();
    if (::unlinkat(impl_->folder.Get(), impl_->socketName.c_str(), 0) != 0) {
        platform::DebugPrintf("Nelvaro: cannot remove %s: %s\n", impl_->config.socketPath.c_str(),
                              std::strerror(errno));
    }
}

const std::filesystem::path& ControlServer::SocketPath() const { return impl_->config.socketPath; }

void ControlServer::Watch(int fd, std::function<bool()> onReadable) {
    impl_->watches.push_back({fd, std::move(onReadable)});
}

void ControlServer::RequestStop() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(impl_->stopEvent.Get(), &one, sizeof one);
}

ServerStats ControlServer::Stats() const {
    return {impl_->accepted.load(), impl_->refused.load(), impl_->requests.load(),
            impl_->malformed.load()};
}

void ControlServer::Impl::AcceptAll() {
    for (;;) {
        UniqueFd fd(::accept4(listener.Get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (!fd.Valid()) return;  // EAGAIN, or a connection that went away meanwhile
        if (clients.size() >= config.maxClients) {
            ++refused;
            platform::DebugPrint("Nelvaro: too many control clients, connection closed\n");
            continue;
        }
        const bool admitted = PeerAdmitted(fd.Get(), config.group);
        admitted ? ++accepted : ++refused;
        if (!admitted) platform::DebugPrint("Nelvaro: control client refused by its credentials\n");
        clients.push_back({std::move(fd), admitted});
    }
}

bool ControlServer::Impl::SendAnswer(int fd, Status status, std::span<const std::uint8_t> output) {
    const std::size_t length = wire::EncodeAnswer(status, output, answer);
    ssize_t sent;
    do {
        sent = ::send(fd, answer.data(), length, MSG_DONTWAIT | MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    // A peer that does not read its answers is dropped rather than buffered for.
    return sent == static_cast<ssize_t>(length);
}

bool ControlServer::Impl::ServeClient(Client& client, short events) {
    const ssize_t n =
        ::recv(client.fd.Get(), received.data(), received.size(), MSG_TRUNC | MSG_DONTWAIT);
    if (n < 0) return errno == EAGAIN || errno == EINTR;
    // 0 is the end of the connection, or an empty message from a peer still connected.
    if (n == 0 && (events & (POLLHUP | POLLRDHUP)) != 0) return false;
    if (!client.admitted) {
        SendAnswer(client.fd.Get(), wire::kAccessDenied, {});
        return false;
    }
    const auto length = static_cast<std::size_t>(n);
    const std::optional<wire::Request> request =
        length <= received.size() ? wire::DecodeRequest(std::span(received).first(length))
                                  : std::nullopt;
    if (!request) {
        ++malformed;
        return SendAnswer(client.fd.Get(), Status::kInvalidParameter, {});
    }
    ++requests;
    const std::size_t inSize = request->input.size();
    const std::size_t outSize = request->outputSize;
    RequestResult result;
    if (outSize == 0) {
        // Nothing comes back (transport packets): parse the packets where they were received.
        result = handler.Handle(request->code, request->input, {});
    } else {
        // Buffered request: one buffer holds the input and takes the answer.
        const std::size_t span = std::max(inSize, outSize);
        std::copy(request->input.begin(), request->input.end(), io.begin());
        std::fill(io.begin() + static_cast<std::ptrdiff_t>(inSize),
                  io.begin() + static_cast<std::ptrdiff_t>(span), 0);
        result = handler.Handle(request->code, std::span(io).first(inSize),
                                std::span(io).first(outSize));
    }
    const std::size_t returned = std::min(result.bytesReturned, outSize);
    return SendAnswer(client.fd.Get(), result.status, std::span(io).first(returned));
}

int ControlServer::Serve() {
    std::vector<pollfd> polled;
    for (;;) {
        polled.clear();
        polled.push_back({impl_->stopEvent.Get(), POLLIN, 0});
        polled.push_back({impl_->listener.Get(), POLLIN, 0});
        for (const Watched& w : impl_->watches) polled.push_back({w.fd, POLLIN, 0});
        for (const Client& c : impl_->clients) {
            polled.push_back({c.fd.Get(), POLLIN | POLLRDHUP, 0});
        }

        if (::poll(polled.data(), polled.size(), -1) < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (polled[0].revents != 0) {
            std::uint64_t count = 0;
            [[maybe_unused]] const ssize_t n = ::read(impl_->stopEvent.Get(), &count, sizeof count);
            return 0;
        }
        std::size_t at = 2;
        for (Watched& w : impl_->watches) {
            if (polled[at++].revents != 0 && !w.onReadable()) return 0;
        }
        // Clients polled this round; those accepted below wait for the next one.
        std::vector<Client>& clients = impl_->clients;
        std::vector<bool> keep(clients.size(), true);
        for (std::size_t i = 0; i < clients.size(); ++i, ++at) {
            const short events = polled[at].revents;
            if ((events & POLLIN) != 0) {
                keep[i] = impl_->ServeClient(clients[i], events);
            } else if ((events & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
                keep[i] = false;
            }
        }
        std::size_t index = 0;
        std::erase_if(clients, [&](const Client&) { return !keep[index++]; });
        if (polled[1].revents != 0) impl_->AcceptAll();
    }
}

}  // namespace nelvaro::daemon
