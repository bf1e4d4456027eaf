#pragma once
// What a program asks of the renderers: the video window, the current image and its size, the
// audio volume and balance, and how and how fast the renderers present.
//
// Boolean values follow the framework's convention: any non-zero value sets, getters answer
// kTrue (-1) or kFalse (0).

#include <cstdint>

#include "media/av/video_surface.h"
#include "media/guid.h"
#include "media/status.h"

namespace media::av {

inline constexpr std::int32_t kTrue = -1;
inline constexpr std::int32_t kFalse = 0;

// Window styles a program gives the video window.
inline constexpr std::int32_t kStyleChild = 0x40000000;
inline constexpr std::int32_t kStyleClipSiblings = 0x04000000;
inline constexpr std::int32_t kStyleClipChildren = 0x02000000;

// Placement of the video inside its owner window (the video renderer).
class VideoWindow {
public:
    static constexpr Guid kIid = Guid::From("56A868B4-0AD4-11CE-B03A-0020AF0BA770");
    virtual ~VideoWindow() = default;
    virtual HRESULT put_AutoShow(std::int32_t on) = 0;
    virtual HRESULT get_AutoShow(std::int32_t* on) = 0;
    virtual HRESULT put_Visible(std::int32_t on) = 0;
    virtual HRESULT get_Visible(std::int32_t* on) = 0;
    // The window the video is drawn into; 0 detaches. An unknown handle is accepted (nothing is
    // drawn until the handle names a surface).
    virtual HRESULT put_Owner(WindowHandle owner) = 0;
    virtual HRESULT get_Owner(WindowHandle* owner) = 0;
    // The window that receives the mouse and keyboard messages of the video area.
    virtual HRESULT put_MessageDrain(WindowHandle drain) = 0;
    virtual HRESULT get_MessageDrain(WindowHandle* drain) = 0;
    virtual HRESULT put_WindowStyle(std::int32_t style) = 0;
    virtual HRESULT get_WindowStyle(std::int32_t* style) = 0;
    // Position in the owner's client area; E_INVALIDARG for a negative width or height.
    virtual HRESULT SetWindowPosition(std::int32_t left, std::int32_t top, std::int32_t width,
                                      std::int32_t height) = 0;
    virtual HRESULT GetWindowPosition(std::int32_t* left, std::int32_t* top, std::int32_t* width,
                                      std::int32_t* height) = 0;
    virtual HRESULT put_FullScreenMode(std::int32_t on) = 0;
    virtual HRESULT get_FullScreenMode(std::int32_t* on) = 0;
    virtual HRESULT HideCursor(std::int32_t hide) = 0;
    virtual HRESULT IsCursorHidden(std::int32_t* hidden) = 0;
};

// The decoded picture (the video renderer).
class BasicVideo {
public:
    static constexpr Guid kIid = Guid::From("56A868B5-0AD4-11CE-B03A-0020AF0BA770");
    virtual ~BasicVideo() = default;
    // Size of the connected video; VFW_E_NOT_CONNECTED when not connected.
    virtual HRESULT GetVideoSize(std::int32_t* width, std::int32_t* height) = 0;
    // The current picture as a packed bitmap (bitmap info header, then bottom-up 32-bit pixels).
    // With a null `image`, *buffer_size receives the bytes needed. Else *buffer_size must be at
    // least that (E_OUTOFMEMORY otherwise) and receives the bytes written. E_UNEXPECTED before
    // the first picture.
    virtual HRESULT GetCurrentImage(std::int32_t* buffer_size, std::uint8_t* image) = 0;
    virtual HRESULT get_AvgTimePerFrame(RefTime* time) = 0;
};

class BasicVideo2 {
public:
    static constexpr Guid kIid = Guid::From("329BB360-F6EA-11D1-9038-00A0C9697298");
    virtual ~BasicVideo2() = default;
    // The display aspect ratio of the current video; VFW_E_NOT_CONNECTED when not connected.
    virtual HRESULT GetPreferredAspectRatio(std::int32_t* x, std::int32_t* y) = 0;
};

// Volume and balance of the audio renderer.
class BasicAudio {
public:
    static constexpr Guid kIid = Guid::From("56A868B3-0AD4-11CE-B03A-0020AF0BA770");
    virtual ~BasicAudio() = default;
    // Hundredths of a decibel: 0 full volume, kMinVolume silence; E_INVALIDARG outside.
    virtual HRESULT put_Volume(std::int32_t volume) = 0;
    virtual HRESULT get_Volume(std::int32_t* volume) = 0;
    // kMinBalance (right silenced) .. kMaxBalance (left silenced); E_INVALIDARG outside.
    virtual HRESULT put_Balance(std::int32_t balance) = 0;
    virtual HRESULT get_Balance(std::int32_t* balance) = 0;

    static constexpr std::int32_t kMinVolume = -10000;
    static constexpr std::int32_t kMaxVolume = 0;
    static constexpr std::int32_t kMinBalance = -10000;
    static constexpr std::int32_t kMaxBalance = 10000;
};

// How a renderer times what it presents.
enum class Presentation {
    Timed,             // each sample at its time stamp on the graph's reference clock
    AsFastAsPossible,  // each sample as soon as it arrives
};

// Counters and settings shared by both renderers.
class RendererControl {
public:
    static constexpr Guid kIid = Guid::From("9A3F5C21-7B0E-4D6A-8E15-2C4B7A9D0E31");
    virtual ~RendererControl() = default;
    virtual void SetPresentation(Presentation mode) = 0;
    virtual Presentation GetPresentation() const = 0;
    // Pictures (video) or sample frames (audio: one sample per channel) rendered since the
    // renderer was made.
    virtual std::int64_t Rendered() const = 0;
    // Samples that arrived too late to be shown in time (timed presentation only).
    virtual std::int64_t Late() const = 0;
};

}  // namespace media::av
