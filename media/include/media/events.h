#pragma once
// Graph control and graph events as a program sees them.

#include <cstdint>

#include "media/guid.h"
#include "media/status.h"

namespace media {

enum class FilterState : std::int32_t { Stopped = 0, Paused = 1, Running = 2 };

// Event codes.
inline constexpr std::int32_t kEventComplete = 0x01;
inline constexpr std::int32_t kEventUserAbort = 0x02;
inline constexpr std::int32_t kEventErrorAbort = 0x03;
inline constexpr std::int32_t kEventStreamErrorStopped = 0x06;
inline constexpr std::int32_t kEventClockChanged = 0x0D;
inline constexpr std::int32_t kEventPaused = 0x0E;

// The application message range starts here; the graph notification a program asks for usually
// is the first message after it.
inline constexpr std::uint32_t kAppMessageBase = 0x8000;
inline constexpr std::uint32_t kGraphNotifyMessage = kAppMessageBase + 1;

// Where a graph announces queued events (a window's message queue in a program).
class EventSink {
public:
    virtual ~EventSink() = default;
    // Called on any thread, once for each queued event; must return at once.
    virtual void Post(std::uint32_t message, std::uintptr_t wparam, std::intptr_t lparam) = 0;
};

class MediaControl {
public:
    static constexpr Guid kIid = Guid::From("56A868B1-0AD4-11CE-B03A-0020AF0BA770");
    virtual ~MediaControl() = default;
    virtual HRESULT Run() = 0;
    virtual HRESULT Pause() = 0;
    virtual HRESULT Stop() = 0;
    // Pauses, waits (bounded) until the filters have completed the pause, then stops.
    virtual HRESULT StopWhenReady() = 0;
    // The graph's state; VFW_S_STATE_INTERMEDIATE when a filter has not completed its change
    // within `timeout_ms`, VFW_S_CANT_CUE when a live source cannot deliver while paused.
    virtual HRESULT GetState(std::int32_t timeout_ms, FilterState* state) = 0;
};

class MediaEvent {
public:
    static constexpr Guid kIid = Guid::From("56A868C0-0AD4-11CE-B03A-0020AF0BA770");
    virtual ~MediaEvent() = default;
    // The oldest queued event; E_ABORT when none arrives within `timeout_ms` (0: do not wait).
    virtual HRESULT GetEvent(std::int32_t* code, std::intptr_t* param1, std::intptr_t* param2,
                             std::int32_t timeout_ms) = 0;
    virtual HRESULT FreeEventParams(std::int32_t code, std::intptr_t param1,
                                    std::intptr_t param2) = 0;
    // Every event queued from now on posts (message, 0, instance) to `sink`; null detaches.
    virtual HRESULT SetNotifyWindow(EventSink* sink, std::uint32_t message,
                                    std::intptr_t instance) = 0;
};

}  // namespace media
