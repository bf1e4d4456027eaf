#pragma once
// The renderer interfaces CGraph holds, and the window that hosts the video.

#include <memory>

#include "media/av/renderer_interfaces.h"
#include "media/av/video_surface.h"
#include "media/events.h"

namespace moxana {

using media::av::BasicAudio;
using media::av::BasicVideo;
using media::av::BasicVideo2;
using media::av::VideoWindow;

// The host window's surface, when it takes graph notifications; null otherwise.
inline std::shared_ptr<media::EventSink> WindowEventSink(media::av::WindowHandle window) {
    return std::dynamic_pointer_cast<media::EventSink>(
        media::av::WindowTable::Instance().Find(window));
}

}  // namespace moxana
