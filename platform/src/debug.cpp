#include "platform/debug.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace platform {

struct DebugCapture::Impl {
    mutable std::mutex mutex;
    std::vector<std::string> messages;
};

namespace {

// The debug channel is process-wide, as the debugger output it stands for.
struct Channel {
    std::mutex mutex;
    std::vector<DebugCapture::Impl*> captures;
    std::atomic<bool> to_stderr{std::getenv("ZENTAVO_DEBUG") != nullptr};
};

Channel& TheChannel() {
    static Channel channel;
    return channel;
}

}  // namespace

void DebugPrint(std::string_view message) {
    Channel& ch = TheChannel();
    std::lock_guard lock(ch.mutex);
    if (ch.to_stderr.load(std::memory_order_relaxed)) {
        std::fwrite(message.data(), 1, message.size(), stderr);
    }
    for (DebugCapture::Impl* capture : ch.captures) {
        std::lock_guard capture_lock(capture->mutex);
        capture->messages.emplace_back(message);
    }
}

void DebugPrintf(const char* format, ...) {
    char buffer[1024];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    if (n < 0) return;
    DebugPrint(std::string_view(buffer, std::min<size_t>(static_cast<size_t>(n), sizeof buffer - 1)));
}

void EnableDebugOutput(bool on) { TheChannel().to_stderr.store(on); }

DebugCapture::DebugCapture() : impl_(std::make_unique<Impl>()) {
    Channel& ch = TheChannel();
    std::lock_guard lock(ch.mutex);
    ch.captures.push_back(impl_.get());
}

DebugCapture::~DebugCapture() {
    Channel& ch = TheChannel();
    std::lock_guard lock(ch.mutex);
    ch.captures.erase(std::remove(ch.captures.begin(), ch.captures.end(), impl_.get()),
                      ch.captures.end());
}

std::vector<std::string> DebugCapture::Messages() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->messages;
}

bool DebugCapture::Contains(std::string_view message) const {
    std::lock_guard lock(impl_->mutex);
    return std::find(impl_->messages.begin(), impl_->messages.end(), message) !=
           impl_->messages.end();
}

void DebugCapture::Clear() {
    std::lock_guard lock(impl_->mutex);
    impl_->messages.clear();
}

}  // namespace platform
