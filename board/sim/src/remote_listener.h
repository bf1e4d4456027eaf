#pragma once
// A local datagram socket in the runtime directory; each datagram "EVENT DATA" (decimal or 0x
// hexadecimal) becomes a remote-control event. For trying the programs by hand:
//   echo "3 12" | socat - UNIX-SENDTO:$XDG_RUNTIME_DIR/zentavo/sim-remote.sock

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

namespace board_sim {

class RemoteListener {
public:
    using Deliver = std::function<void(uint8_t event, int32_t data)>;
    // Binds the socket and starts listening; Path() is empty when it could not.
    explicit RemoteListener(Deliver deliver);
    ~RemoteListener();
    RemoteListener(const RemoteListener&) = delete;
    RemoteListener& operator=(const RemoteListener&) = delete;

    const std::string& Path() const { return path_; }

    // Parses one datagram; false when it is not "EVENT DATA".
    static bool Parse(const std::string& text, uint8_t& event, int32_t& data);

private:
    void Run();
    Deliver deliver_;
    std::string path_;
    int fd_ = -1;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

}  // namespace board_sim
