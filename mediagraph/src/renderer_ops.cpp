// CGraph: the video window, audio, pictures and the renderer mixer operations.

#include <cinttypes>
#include <functional>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include "graph_impl.h"
#include "letterbox.h"
#include "media/av/av_filters.h"
#include "media/av/bitmap.h"
#include "platform/codepage.h"
#include "platform/debug.h"

namespace moxana {
namespace {

constexpr std::int32_t kVideoWindowStyle = media::av::kStyleChild |
                                           media::av::kStyleClipSiblings |
                                           media::av::kStyleClipChildren;  // 0x46000000
static_assert(kVideoWindowStyle == 0x46000000);
constexpr std::size_t kErrorTextUnits = 160;
constexpr std::uint32_t kProcAmpControlSize = 24;

}  // namespace

bool CGraph::Impl::ClientRect(std::int32_t* left, std::int32_t* top, std::int32_t* right,
                              std::int32_t* bottom) const {
    *left = *top = *right = *bottom = 0;
    auto surface = media::av::WindowTable::Instance().Find(m_hVideoWnd);
    if (!surface) return false;
    const auto r = surface->ClientRect();
    *left = r.left;
    *top = r.top;
    *right = r.right;
    *bottom = r.bottom;
    return true;
}

void CGraph::Impl::GetGraphInterface() {
    auto& g = *m_pGraphBuilder;
    m_pVideoWindow = g.FindInterface<VideoWindow>();
    m_pBasicAudio = g.FindInterface<BasicAudio>();
    m_pBasicVideo = g.FindInterface<BasicVideo>();
    m_pBasicVideo2 = g.FindInterface<BasicVideo2>();
    m_pMediaSeeking = media::QueryShared<media::MediaSeeking>(m_pGraphBuilder);
}

HRESULT CGraph::Impl::SetVideoWindow() {
    if (!m_pVideoWindow) return media::E_POINTER;
    std::int32_t l, t, r, b;
    ClientRect(&l, &t, &r, &b);
    auto& w = *m_pVideoWindow;
    // Each step in turn; the first that fails is the result.
    const std::function<HRESULT()> steps[] = {
        [&] { return w.put_AutoShow(media::av::kFalse); },
        [&] { return w.put_Visible(media::av::kFalse); },
        [&] { return w.put_Owner(m_hVideoWnd); },
        [&] { return w.put_MessageDrain(m_hVideoWnd); },
        [&] { return w.put_WindowStyle(kVideoWindowStyle); },
        [&] { return w.SetWindowPosition(l, t, r, b); },
        [&] { return w.put_Visible(media::av::kTrue); },
    };
    HRESULT hr = media::S_OK;
    for (const auto& step : steps) {
        hr = step();
        if (media::Failed(hr)) {
            Log();
            return hr;
        }
    }
    return hr;
}

void CGraph::Impl::ShowError(HRESULT status) const {
    if (status >= 0) return;
    // The framework here keeps no table of error texts, so every status reads as unknown.
    char text[kErrorTextUnits];
    std::snprintf(text, sizeof text, "Unknown Error: 0x%2x", static_cast<unsigned>(status));
    ShowMessage(text, "Error!", platform::MessageIcon::Error);
}

// ---- video window ----

HRESULT CGraph::ResizeVideoWnd() {
    auto& d = *m_impl;
    std::int32_t l, t, r, b;
    d.ClientRect(&l, &t, &r, &b);
    if (!d.m_pVideoWindow) return media::E_POINTER;
    std::int32_t ax = 0, ay = 0;
    if (!d.m_pBasicVideo2 || media::Failed(d.m_pBasicVideo2->GetPreferredAspectRatio(&ax, &ay))) {
        ax = ay = 0;  // unknown ratio: fill the window
    }
    const Placement p = LetterBox(r - l, b - t, ax, ay);
    return d.m_pVideoWindow->SetWindowPosition(p.x, p.y, p.width, p.height);
}

void CGraph::RepaintVideo() {
    auto& d = *m_impl;
    if (!d.m_pVideoWindow) return;
    std::int32_t l, t, r, b;
    d.ClientRect(&l, &t, &r, &b);
    d.m_pVideoWindow->SetWindowPosition(l, t, r - l, b - t);
}

void CGraph::SetFullScreen(int on) {
    auto& d = *m_impl;
    if (d.m_pVideoWindow) {
        d.m_pVideoWindow->put_FullScreenMode(on != 0 ? media::av::kTrue : media::av::kFalse);
    }
}

bool CGraph::HiddenCursor(std::int32_t hide) {
    auto& d = *m_impl;
    if (!d.m_pVideoWindow) return false;
    return media::Succeeded(d.m_pVideoWindow->HideCursor(hide != 0 ? 1 : 0));
}

std::int32_t CGraph::IsCursorHidden() {
    auto& d = *m_impl;
    if (!d.m_pVideoWindow) return 0;
    std::int32_t hidden = 0;
    if (media::Failed(d.m_pVideoWindow->IsCursorHidden(&hidden))) return 0;
    return hidden;
}

HRESULT CGraph::SetCursorOnVideo() {
    auto& d = *m_impl;
    if (!d.m_pVideoWindow) return media::E_POINTER;
    std::int32_t hidden = 0;
    HRESULT hr = d.m_pVideoWindow->IsCursorHidden(&hidden);
    if (media::Failed(hr)) {
        d.Log();
        return hr;
    }
    if (hidden == 0) hr = d.m_pVideoWindow->HideCursor(1);
    return hr;
}

// ---- audio ----

HRESULT CGraph::GetAudioVolume(std::int32_t* volume) {
    auto& a = m_impl->m_pBasicAudio;
    return a ? a->get_Volume(volume) : media::E_POINTER;
}

HRESULT CGraph::SetAudioVolume(std::int32_t volume) {
    auto& a = m_impl->m_pBasicAudio;
    return a ? a->put_Volume(volume) : media::E_POINTER;
}

HRESULT CGraph::GetAudioBalance(std::int32_t* balance) {
    auto& a = m_impl->m_pBasicAudio;
    return a ? a->get_Balance(balance) : media::E_POINTER;
}

HRESULT CGraph::SetAudioBalance(std::int32_t balance) {
    auto& a = m_impl->m_pBasicAudio;
    return a ? a->put_Balance(balance) : media::E_POINTER;
}

// ---- pictures ----

namespace {

// The current image of the renderer as a packed bitmap; empty on failure, with the status.
std::vector<std::uint8_t> CurrentImage(BasicVideo& video, HRESULT* status) {
    std::int32_t size = 0;
    *status = video.GetCurrentImage(&size, nullptr);
    if (media::Failed(*status)) return {};
    if (size <= 0) {
        *status = media::E_UNEXPECTED;
        return {};
    }
    std::vector<std::uint8_t> image(static_cast<std::size_t>(size));
    *status = video.GetCurrentImage(&size, image.data());
    if (media::Failed(*status)) return {};
    image.resize(std::min(image.size(), static_cast<std::size_t>(std::max(size, 0))));
    return image;
}

}  // namespace

int CGraph::CaptureImage(const char16_t* path) {
    auto& d = *m_impl;
    if (!d.m_pBasicVideo || path == nullptr) return 0;
    HRESULT hr;
    const auto packed = CurrentImage(*d.m_pBasicVideo, &hr);
    if (packed.empty()) return 0;
    // A standard bitmap file: a colour table, when there is one, counts in the pixel offset,
    // the file size and the bytes written alike.
    const auto file = media::av::MakeBitmapFile(packed);
    if (file.empty()) return 0;
    std::ofstream out(std::filesystem::path(platform::Utf16ToUtf8(path)),
                      std::ios::binary | std::ios::trunc);
    if (!out) return 0;
    out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    out.close();
    return out ? 1 : 0;
}

std::int32_t CGraph::GetImageDataBuffer(std::unique_ptr<std::uint8_t[]>* out) {
    auto& d = *m_impl;
    if (out == nullptr) return 0;
    out->reset();
    std::vector<std::uint8_t> bytes;
    if (!d.IsDefaultVideoDecoder()) {
        if (!d.m_pBasicVideo) return 0;
        HRESULT hr;
        bytes = CurrentImage(*d.m_pBasicVideo, &hr);
        if (bytes.empty()) {
            d.ShowError(hr);
            return 0;
        }
    } else {
        if (!d.m_pDecoderProps) return 0;
        std::uint8_t area[4] = {};
        if (media::Failed(d.m_pDecoderProps->Set(media::av::kDecoderPropertySet,
                                                 media::av::kPropertySnapshot, {}, area))) {
            return 0;
        }
        const std::uint32_t handle = static_cast<std::uint32_t>(area[0]) |
                                     (static_cast<std::uint32_t>(area[1]) << 8) |
                                     (static_cast<std::uint32_t>(area[2]) << 16) |
                                     (static_cast<std::uint32_t>(area[3]) << 24);
        auto& memory = media::av::GlobalMemory::Instance();
        auto file = memory.Read(handle);
        memory.Free(handle);
        if (!file || file->size() <= media::av::kBitmapFileHeaderSize) return 0;
        bytes.assign(file->begin() + media::av::kBitmapFileHeaderSize, file->end());
    }
    auto buffer = std::make_unique<std::uint8_t[]>(bytes.size());
    std::copy(bytes.begin(), bytes.end(), buffer.get());
    *out = std::move(buffer);
    return static_cast<std::int32_t>(bytes.size());
}

// ---- renderer mixer ----
// The graphs built here never hold a mixer (m_pWindowless, m_pMixerControl, m_pMixerBitmap stay
// null), so every operation gives its result for a missing mixer.

int CGraph::GetImageAjustmentRange(ProcAmpControlRange*) { return 0; }

HRESULT CGraph::GetImageAjustment(ProcAmpControl* control) {
    if (control == nullptr) return media::E_INVALIDARG;
    control->dwSize = kProcAmpControlSize;
    return media::E_FAIL;
}

HRESULT CGraph::SetImageAjustment(ProcAmpControl*) { return media::E_FAIL; }

HRESULT CGraph::QueryVideoQuality(std::uint32_t, std::int32_t*, std::int32_t*, std::int32_t*,
                                  std::int32_t*) {
    return media::E_POINTER;
}

HRESULT CGraph::SetVideoQulity(std::uint32_t, std::int32_t) { return media::E_POINTER; }

std::int32_t CGraph::GetVideoQuality(std::uint32_t) { return -1; }

HRESULT CGraph::StartBlendText(const char16_t* text, float, float, float) {
    if (text == nullptr) return media::E_POINTER;
    return media::E_FAIL;
}

HRESULT CGraph::StopBlendText() { return media::E_POINTER; }

}  // namespace moxana
