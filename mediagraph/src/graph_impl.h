#pragma once
// CGraph's state: the members in the order the class describes them, plus the environment.

#include <memory>
#include <string>

#include "media/filter.h"
#include "media/graph.h"
#include "media/property_set.h"
#include "media/seeking.h"
#include "mediagraph/graph.h"
#include "platform/clock.h"
#include "platform/ui_port.h"
#include "renderer_ifaces.h"
#include "timeshift_iface.h"

namespace moxana {

inline constexpr std::size_t kNameUnits = 260;
inline constexpr char16_t kDefaultVideoDecoder[] = u"Blaze Video Decoder";
inline constexpr char16_t kDefaultAudioDecoder[] = u"Blaze Audio Decoder";

// Copies at most kNameUnits - 1 units of `text` into `buffer`, cleared first.
void CopyName(char16_t (&buffer)[kNameUnits], const char16_t* text);

struct CGraph::Impl {
    Impl(const char16_t* capture_name, const GraphEnvironment& env);

    media::FilterRegistry& registry;
    platform::Clock& clock;
    platform::UiPort* ui;

    std::uint8_t m_byMode = 0;
    std::shared_ptr<media::FilterGraph> m_pGraphBuilder;
    std::shared_ptr<media::CaptureGraphBuilder> m_pCaptureBuilder;
    std::shared_ptr<media::BaseFilter> m_pSmartTee;
    std::shared_ptr<media::BaseFilter> m_pDemux;
    std::shared_ptr<media::BaseFilter> m_pCapture;
    std::shared_ptr<media::BaseFilter> m_pTimeShift;
    std::shared_ptr<TimeShiftControl> m_pTimeShiftCtrl;
    // The renderer mixer: no renderer of this media layer offers one, so these stay null.
    std::shared_ptr<void> m_pWindowless, m_pMixerControl, m_pMixerBitmap;
    std::shared_ptr<media::MediaControl> m_pMediaControl;
    std::shared_ptr<media::MediaEvent> m_pMediaEvent;
    std::shared_ptr<media::MediaSeeking> m_pMediaSeeking;
    std::shared_ptr<VideoWindow> m_pVideoWindow;
    std::shared_ptr<BasicVideo> m_pBasicVideo;
    std::shared_ptr<BasicAudio> m_pBasicAudio;
    std::shared_ptr<BasicVideo2> m_pBasicVideo2;
    std::shared_ptr<media::Pin> m_pAudioPin;
    std::shared_ptr<media::Pin> m_pVideoPin;
    std::shared_ptr<media::PropertySet> m_pDecoderProps;
    char16_t m_szVideoDecoder[kNameUnits] = {};
    char16_t m_szAudioDecoder[kNameUnits] = {};
    std::int32_t m_bVMR9 = 1;
    VideoWindowHandle m_hVideoWnd = 0;
    std::int32_t m_bFilePlayback = 0;
    PidWord m_wAudioPID = kNullPid;
    std::uint16_t m_wVideoPID = kNullPid;
    std::uint32_t m_dwBufferSize = 100;
    std::u16string m_strTimeShiftFile = u"tf.tmp";
    char16_t m_szCaptureName[kNameUnits] = {};
    // Graph notifications go here: the video window's surface when it takes events.
    std::shared_ptr<media::EventSink> notify_sink;

    // Helpers of the build.
    HRESULT FindCaptureFilter(std::shared_ptr<media::BaseFilter>* out);
    HRESULT ConfigureDemux(PidWord audio, std::uint16_t video);
    HRESULT AddDecoder(const char16_t* name, bool video, bool* added);
    void SetDefaultDecoderProperties(const std::shared_ptr<media::BaseFilter>& decoder);
    void GetGraphInterface();
    HRESULT SetVideoWindow();
    HRESULT AttachEvents();
    void Log() const;
    void ShowError(HRESULT status) const;
    void ShowMessage(const std::string& text, const std::string& title,
                     platform::MessageIcon icon) const;
    bool IsDefaultVideoDecoder() const;
    // The host window's client rectangle; all zero without one.
    bool ClientRect(std::int32_t* left, std::int32_t* top, std::int32_t* right,
                    std::int32_t* bottom) const;
};

}  // namespace moxana
