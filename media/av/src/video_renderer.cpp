// The video renderer: presents RGB32 pictures on the surface of its owner window, keeps the
// current picture for snapshots and places the video inside the owner's client area.

#include <cstring>
#include <mutex>
#include <optional>

#include "media/av/av_filters.h"
#include "media/av/bitmap.h"
#include "media/av/formats.h"
#include "renderer_base.h"

namespace media::av {
namespace {

class VideoRenderer final : public detail::RendererBase,
                            public VideoWindow,
                            public BasicVideo,
                            public BasicVideo2 {
public:
    explicit VideoRenderer(Presentation presentation)
        : RendererBase(kClsidVideoRenderer, presentation) {}
    ~VideoRenderer() override { Stop(); }

    void* Query(const Guid& iid) override {
        if (auto p = QueryAmong<VideoWindow, BasicVideo, BasicVideo2>(this, iid)) return p;
        return RendererBase::Query(iid);
    }

    HRESULT CheckMediaType(const MediaType& type) override {
        return ParseVideoType(type) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT OnConnected(const MediaType& type) override {
        std::lock_guard lock(image_mutex_);
        format_ = ParseVideoType(type);
        return format_ ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }

    HRESULT DoRenderSample(MediaSample& sample) override {
        VideoFormat format;
        {
            std::lock_guard lock(image_mutex_);
            if (const auto& type = sample.GetMediaType()) {
                auto changed = ParseVideoType(*type);
                if (!changed) return VFW_E_INVALIDMEDIATYPE;
                format_ = changed;
            }
            if (!format_) return VFW_E_NOT_CONNECTED;
            format = *format_;
        }
        if (sample.ActualLength() < format.ImageBytes()) return S_OK;  // a torn picture: skip it
        if (!WaitForPresentationTime(sample)) return S_FALSE;

        const std::span<const std::uint8_t> pixels(sample.Data(), static_cast<std::size_t>(format.ImageBytes()));
        RefTime start = 0, stop = 0;
        if (Failed(sample.GetTime(&start, &stop))) start = 0;
        {
            std::lock_guard lock(image_mutex_);
            image_.assign(pixels.begin(), pixels.end());
            image_format_ = format;
        }
        std::shared_ptr<VideoSurface> surface;
        std::optional<Placement> show;
        {
            std::lock_guard lock(window_mutex_);
            surface = WindowTable::Instance().Find(owner_);
            if (auto_show_ && !placement_.visible) {
                placement_.visible = true;
                show = placement_;
            }
        }
        if (surface) {
            if (show) surface->Place(*show);
            surface->Present(FrameView{format.width, format.height, format.aspect_x, format.aspect_y, start, pixels});
        }
        CountRendered(1);
        return S_OK;
    }

    // VideoWindow.
    HRESULT put_AutoShow(std::int32_t on) override { return SetFlag(&auto_show_, on); }
    HRESULT get_AutoShow(std::int32_t* on) override { return GetFlag(auto_show_, on); }
    HRESULT put_Visible(std::int32_t on) override { return Change([&] { placement_.visible = on != 0; }); }
    HRESULT get_Visible(std::int32_t* on) override { return GetFlag(placement_.visible, on); }
    HRESULT put_Owner(WindowHandle owner) override {
        return Change([&] { owner_ = owner; });
    }
    HRESULT get_Owner(WindowHandle* owner) override { return Get(owner_, owner); }
    HRESULT put_MessageDrain(WindowHandle drain) override {
        std::lock_guard lock(window_mutex_);
        drain_ = drain;
        return S_OK;
    }
    HRESULT get_MessageDrain(WindowHandle* drain) override { return Get(drain_, drain); }
    HRESULT put_WindowStyle(std::int32_t style) override {
        std::lock_guard lock(window_mutex_);
        style_ = style;
        return S_OK;
    }
    HRESULT get_WindowStyle(std::int32_t* style) override { return Get(style_, style); }
    HRESULT SetWindowPosition(std::int32_t left, std::int32_t top, std::int32_t width,
                              std::int32_t height) override {
        if (width < 0 || height < 0) return E_INVALIDARG;
        return Change([&] { placement_.destination = Rect{left, top, left + width, top + height}; });
    }
    HRESULT GetWindowPosition(std::int32_t* left, std::int32_t* top, std::int32_t* width,
                              std::int32_t* height) override {
        if (left == nullptr || top == nullptr || width == nullptr || height == nullptr) return E_POINTER;
        std::lock_guard lock(window_mutex_);
        const Rect& r = placement_.destination;
        *left = r.left;
        *top = r.top;
        *width = r.Width();
        *height = r.Height();
        return S_OK;
    }
    HRESULT put_FullScreenMode(std::int32_t on) override {
        return Change([&] { placement_.full_screen = on != 0; });
    }
    HRESULT get_FullScreenMode(std::int32_t* on) override { return GetFlag(placement_.full_screen, on); }
    HRESULT HideCursor(std::int32_t hide) override {
        return Change([&] { placement_.cursor_hidden = hide != 0; });
    }
    HRESULT IsCursorHidden(std::int32_t* hidden) override { return GetFlag(placement_.cursor_hidden, hidden); }

    // BasicVideo.
    HRESULT GetVideoSize(std::int32_t* width, std::int32_t* height) override {
        if (width == nullptr || height == nullptr) return E_POINTER;
        std::lock_guard lock(image_mutex_);
        if (!format_) return VFW_E_NOT_CONNECTED;
        *width = format_->width;
        *height = format_->height;
        return S_OK;
    }
    HRESULT GetCurrentImage(std::int32_t* buffer_size, std::uint8_t* image) override {
        if (buffer_size == nullptr) return E_POINTER;
        std::lock_guard lock(image_mutex_);
        if (image_.empty()) return E_UNEXPECTED;
        const auto needed = static_cast<std::int32_t>(kBitmapInfoHeaderSize + image_.size());
        if (image == nullptr) {
            *buffer_size = needed;
            return S_OK;
        }
        if (*buffer_size < needed) return E_OUTOFMEMORY;
        const auto packed = MakePackedBitmap(image_format_.width, image_format_.height, image_);
        if (packed.size() != static_cast<std::size_t>(needed)) return E_FAIL;
        std::memcpy(image, packed.data(), packed.size());
        *buffer_size = needed;
        return S_OK;
    }
    HRESULT get_AvgTimePerFrame(RefTime* time) override {
        if (time == nullptr) return E_POINTER;
        std::lock_guard lock(image_mutex_);
        if (!format_) return VFW_E_NOT_CONNECTED;
        *time = format_->avg_time_per_frame;
        return S_OK;
    }

    // BasicVideo2.
    HRESULT GetPreferredAspectRatio(std::int32_t* x, std::int32_t* y) override {
        if (x == nullptr || y == nullptr) return E_POINTER;
        std::lock_guard lock(image_mutex_);
        if (!format_) return VFW_E_NOT_CONNECTED;
        *x = static_cast<std::int32_t>(format_->aspect_x);
        *y = static_cast<std::int32_t>(format_->aspect_y);
        return S_OK;
    }

private:
    // Applies a change of the placement and tells the owner's surface.
    template <class F>
    HRESULT Change(F&& change) {
        std::shared_ptr<VideoSurface> surface;
        Placement placement;
        {
            std::lock_guard lock(window_mutex_);
            change();
            placement = placement_;
            surface = WindowTable::Instance().Find(owner_);
        }
        if (surface) surface->Place(placement);
        return S_OK;
    }
    HRESULT SetFlag(bool* flag, std::int32_t on) {
        std::lock_guard lock(window_mutex_);
        *flag = on != 0;
        return S_OK;
    }
    HRESULT GetFlag(const bool& flag, std::int32_t* out) {
        if (out == nullptr) return E_POINTER;
        std::lock_guard lock(window_mutex_);
        *out = flag ? kTrue : kFalse;
        return S_OK;
    }
    template <class T>
    HRESULT Get(const T& value, T* out) {
        if (out == nullptr) return E_POINTER;
        std::lock_guard lock(window_mutex_);
        *out = value;
        return S_OK;
    }

    std::mutex window_mutex_;  // the window's settings
    WindowHandle owner_ = 0;
    WindowHandle drain_ = 0;
    std::int32_t style_ = 0;
    bool auto_show_ = true;
    Placement placement_;

    std::mutex image_mutex_;  // format and current picture
    std::optional<VideoFormat> format_;
    VideoFormat image_format_;
    std::vector<std::uint8_t> image_;
};

}  // namespace

std::shared_ptr<BaseFilter> CreateVideoRenderer(Presentation presentation) {
    return std::make_shared<VideoRenderer>(presentation);
}

}  // namespace media::av
