#pragma once
// Where decoded video is shown: a surface the program supplies (its window's drawing area), found
// by an opaque window handle the way a renderer finds its owner window. Tests use MemorySurface.

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "media/media_type.h"
#include "platform/clock.h"

namespace media::av {

// An opaque window identifier; 0 is no window.
using WindowHandle = std::uintptr_t;

struct Rect {
    std::int32_t left = 0, top = 0, right = 0, bottom = 0;
    std::int32_t Width() const { return right - left; }
    std::int32_t Height() const { return bottom - top; }
    friend bool operator==(const Rect&, const Rect&) = default;
};

// Where and how the video sits inside the surface.
struct Placement {
    Rect destination;  // in the surface's client coordinates
    bool visible = false;
    bool full_screen = false;
    bool cursor_hidden = false;
    friend bool operator==(const Placement&, const Placement&) = default;
};

// One picture: top-down rows of 32-bit pixels (B, G, R, unused), `width * 4` bytes each. The
// pixels are only valid during the call.
struct FrameView {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::uint32_t aspect_x = 4;  // display aspect ratio
    std::uint32_t aspect_y = 3;
    RefTime time = 0;  // stream time of the picture
    std::span<const std::uint8_t> pixels;
};

class VideoSurface {
public:
    virtual ~VideoSurface() = default;
    // The drawing area's size (the owner window's client rectangle, origin 0,0).
    virtual Rect ClientRect() const = 0;
    // Shows a picture; called on the streaming thread, must not block for long.
    virtual void Present(const FrameView& frame) = 0;
    // The placement changed (position, visibility, full screen, cursor).
    virtual void Place(const Placement& placement) = 0;
};

// Keeps the last picture and counts pictures. Thread safe.
class MemorySurface final : public VideoSurface {
public:
    explicit MemorySurface(Rect client = {0, 0, 720, 576}) : client_(client) {}

    Rect ClientRect() const override;
    void Present(const FrameView& frame) override;
    void Place(const Placement& placement) override;

    void SetClientRect(Rect client);
    std::int64_t Frames() const;
    Placement LastPlacement() const;
    // The last picture (pixels owned by the copy), or a frame of size 0 before any.
    struct Frame {
        std::int32_t width = 0, height = 0;
        std::uint32_t aspect_x = 0, aspect_y = 0;
        RefTime time = 0;
        std::vector<std::uint8_t> pixels;
    };
    Frame LastFrame() const;
    // Waits on `clock` (in short steps) until `count` pictures arrived; false after `timeout`.
    bool WaitForFrames(std::int64_t count, platform::Clock& clock, platform::Clock::Duration timeout) const;

private:
    mutable std::mutex mutex_;
    Rect client_;
    Placement placement_;
    Frame last_;
    std::int64_t frames_ = 0;
};

// The process's windows as the renderers see them: a handle names a surface, like a window handle
// names a window for the whole process.
class WindowTable {
public:
    static WindowTable& Instance();
    // A new handle for `surface` (never 0, never reused while the process runs).
    WindowHandle Add(std::shared_ptr<VideoSurface> surface);
    void Remove(WindowHandle handle);
    // Null for 0 or an unknown handle.
    std::shared_ptr<VideoSurface> Find(WindowHandle handle) const;

private:
    mutable std::mutex mutex_;
    std::vector<std::pair<WindowHandle, std::shared_ptr<VideoSurface>>> windows_;
    WindowHandle next_ = 0x10;
};

// A surface entered in the window table for the lifetime of this object.
class ScopedWindow {
public:
    explicit ScopedWindow(std::shared_ptr<VideoSurface> surface)
        : handle_(WindowTable::Instance().Add(std::move(surface))) {}
    ~ScopedWindow() { WindowTable::Instance().Remove(handle_); }
    ScopedWindow(const ScopedWindow&) = delete;
    ScopedWindow& operator=(const ScopedWindow&) = delete;
    WindowHandle Handle() const { return handle_; }

private:
    WindowHandle handle_;
};

}  // namespace media::av
