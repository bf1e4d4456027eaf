// The memory surface and the process's window table.

#include "media/av/video_surface.h"

#include <algorithm>

namespace media::av {

Rect MemorySurface::ClientRect() const {
    std::lock_guard lock(mutex_);
    return client_;
}

void MemorySurface::SetClientRect(Rect client) {
    std::lock_guard lock(mutex_);
    client_ = client;
}

void MemorySurface::Present(const FrameView& frame) {
    std::lock_guard lock(mutex_);
    last_.width = frame.width;
    last_.height = frame.height;
    last_.aspect_x = frame.aspect_x;
    last_.aspect_y = frame.aspect_y;
    last_.time = frame.time;
    last_.pixels.assign(frame.pixels.begin(), frame.pixels.end());
    ++frames_;
}

void MemorySurface::Place(const Placement& placement) {
    std::lock_guard lock(mutex_);
    placement_ = placement;
}

std::int64_t MemorySurface::Frames() const {
    std::lock_guard lock(mutex_);
    return frames_;
}

Placement MemorySurface::LastPlacement() const {
    std::lock_guard lock(mutex_);
    return placement_;
}

MemorySurface::Frame MemorySurface::LastFrame() const {
    std::lock_guard lock(mutex_);
    return last_;
}

bool MemorySurface::WaitForFrames(std::int64_t count, platform::Clock& clock,
                                  platform::Clock::Duration timeout) const {
    constexpr platform::Clock::Duration kStep{5};
    const auto deadline = clock.Now() + timeout;
    while (Frames() < count) {
        const auto now = clock.Now();
        if (now >= deadline) return false;
        clock.SleepFor(std::min<platform::Clock::Duration>(kStep, deadline - now));
    }
    return true;
}

WindowTable& WindowTable::Instance() {
    static WindowTable table;
    return table;
}

WindowHandle WindowTable::Add(std::shared_ptr<VideoSurface> surface) {
    std::lock_guard lock(mutex_);
    const WindowHandle handle = next_++;
    windows_.emplace_back(handle, std::move(surface));
    return handle;
}

void WindowTable::Remove(WindowHandle handle) {
    std::lock_guard lock(mutex_);
    std::erase_if(windows_, [handle](const auto& w) { return w.first == handle; });
}

std::shared_ptr<VideoSurface> WindowTable::Find(WindowHandle handle) const {
    std::lock_guard lock(mutex_);
    for (const auto& [h, surface] : windows_) {
        if (h == handle) return surface;
    }
    return nullptr;
}

}  // namespace media::av
