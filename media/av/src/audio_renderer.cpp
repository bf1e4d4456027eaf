// The audio renderer: plays 16-bit PCM on an SDL audio device with the volume and balance
// applied, and counts what it rendered. Without a device it consumes on its own, so a graph
// still runs on a machine without sound.

#include <SDL.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include "media/av/av_filters.h"
#include "media/av/formats.h"
#include "platform/debug.h"
#include "renderer_base.h"

namespace media::av {
namespace {

// Audio queued on the device beyond this is dropped: the device has fallen behind the stream.
constexpr RefTime kMaxQueued = kUnitsPerSecond;

// SDL's own messages go to the debug channel.
void LogToDebugChannel(void*, int, SDL_LogPriority, const char* message) {
    platform::DebugPrintf("SDL: %s\n", message);
}

// SDL's audio subsystem is process-wide; each open device holds one reference to it.
class SdlAudioSubsystem {
public:
    static bool Acquire() {
        std::lock_guard lock(Mutex());
        SDL_LogSetOutputFunction(LogToDebugChannel, nullptr);
        return SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
    }
    static void Release() {
        std::lock_guard lock(Mutex());
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        // Nothing else in the process uses SDL then: let it free its own state.
        if (SDL_WasInit(0) == 0) SDL_Quit();
    }

private:
    static std::mutex& Mutex() {
        static std::mutex m;
        return m;
    }
};

// SDL keeps per-thread state (its error text) for threads it did not create; the streaming
// threads that open and close devices are not SDL's, so each such call frees it on the way out.
class SdlThreadState {
public:
    SdlThreadState() = default;
    ~SdlThreadState() { SDL_TLSCleanup(); }
    SdlThreadState(const SdlThreadState&) = delete;
    SdlThreadState& operator=(const SdlThreadState&) = delete;
};

// One open playback device in push mode.
class AudioDevice {
public:
    static std::unique_ptr<AudioDevice> Open(const AudioFormat& format) {
        SdlThreadState thread_state;
        if (!SdlAudioSubsystem::Acquire()) {
            platform::DebugPrintf("audio renderer: no audio (%s)\n", SDL_GetError());
            return nullptr;
        }
        SDL_AudioSpec want{};
        want.freq = format.sample_rate;
        want.format = AUDIO_S16SYS;
        want.channels = static_cast<Uint8>(format.channels);
        want.samples = 1024;
        SDL_AudioSpec have{};
        const SDL_AudioDeviceID id = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
        if (id == 0) {
            platform::DebugPrintf("audio renderer: no audio device (%s)\n", SDL_GetError());
            SdlAudioSubsystem::Release();
            return nullptr;
        }
        SDL_PauseAudioDevice(id, 0);
        return std::unique_ptr<AudioDevice>(new AudioDevice(id, format));
    }
    ~AudioDevice() {
        SdlThreadState thread_state;
        SDL_CloseAudioDevice(id_);
        SdlAudioSubsystem::Release();
    }
    AudioDevice(const AudioDevice&) = delete;
    AudioDevice& operator=(const AudioDevice&) = delete;

    const AudioFormat& Format() const { return format_; }
    void Queue(std::span<const std::int16_t> samples) {
        const auto max_bytes = static_cast<Uint32>(kMaxQueued * format_.sample_rate / kUnitsPerSecond *
                                                   format_.BlockAlign());
        if (SDL_GetQueuedAudioSize(id_) > max_bytes) SDL_ClearQueuedAudio(id_);
        SDL_QueueAudio(id_, samples.data(), static_cast<Uint32>(samples.size_bytes()));
    }

private:
    AudioDevice(SDL_AudioDeviceID id, const AudioFormat& format) : id_(id), format_(format) {}
    SDL_AudioDeviceID id_;
    AudioFormat format_;
};

double GainOf(std::int32_t hundredths_db) {
    if (hundredths_db <= BasicAudio::kMinVolume) return 0.0;
    return std::pow(10.0, hundredths_db / 2000.0);
}

class AudioRenderer final : public detail::RendererBase, public BasicAudio {
public:
    AudioRenderer(Presentation presentation, bool open_device)
        : RendererBase(kClsidAudioRenderer, presentation), open_device_(open_device) {}
    ~AudioRenderer() override { Stop(); }

    void* Query(const Guid& iid) override {
        if (auto p = QueryAmong<BasicAudio>(this, iid)) return p;
        return RendererBase::Query(iid);
    }

    HRESULT CheckMediaType(const MediaType& type) override {
        return ParseAudioType(type) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT OnConnected(const MediaType& type) override {
        std::lock_guard lock(stream_mutex_);
        format_ = ParseAudioType(type);
        return format_ ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }

    HRESULT Stop() override {
        const HRESULT hr = RendererBase::Stop();
        std::lock_guard lock(stream_mutex_);
        device_.reset();
        device_failed_ = false;
        return hr;
    }

    HRESULT DoRenderSample(MediaSample& sample) override {
        std::lock_guard lock(stream_mutex_);
        if (const auto& type = sample.GetMediaType()) {
            auto changed = ParseAudioType(*type);
            if (!changed) return VFW_E_INVALIDMEDIATYPE;
            format_ = changed;
        }
        if (!format_) return VFW_E_NOT_CONNECTED;
        const AudioFormat format = *format_;
        const std::int32_t frames = sample.ActualLength() / format.BlockAlign();
        if (frames <= 0) return S_OK;
        if (!WaitForPresentationTime(sample)) return S_FALSE;

        if (open_device_ && !device_failed_ && (!device_ || !(device_->Format() == format))) {
            device_.reset();
            device_ = AudioDevice::Open(format);
            device_failed_ = !device_;
        }
        if (device_) {
            scratch_.resize(static_cast<std::size_t>(frames) * static_cast<std::size_t>(format.channels));
            std::memcpy(scratch_.data(), sample.Data(), scratch_.size() * sizeof(std::int16_t));
            ApplyGains(format.channels);
            device_->Queue(scratch_);
        }
        CountRendered(frames);
        return S_OK;
    }

    // BasicAudio.
    HRESULT put_Volume(std::int32_t volume) override {
        if (volume < kMinVolume || volume > kMaxVolume) return E_INVALIDARG;
        volume_.store(volume);
        return S_OK;
    }
    HRESULT get_Volume(std::int32_t* volume) override {
        if (volume == nullptr) return E_POINTER;
        *volume = volume_.load();
        return S_OK;
    }
    HRESULT put_Balance(std::int32_t balance) override {
        if (balance < kMinBalance || balance > kMaxBalance) return E_INVALIDARG;
        balance_.store(balance);
        return S_OK;
    }
    HRESULT get_Balance(std::int32_t* balance) override {
        if (balance == nullptr) return E_POINTER;
        *balance = balance_.load();
        return S_OK;
    }

private:
    // Volume on every channel; the balance lowers the left (positive) or right (negative) one.
    void ApplyGains(std::int32_t channels) {
        const double volume = GainOf(volume_.load());
        const std::int32_t balance = balance_.load();
        double left = volume, right = volume;
        if (balance > 0) left *= GainOf(-balance);
        if (balance < 0) right *= GainOf(balance);
        if (left == 1.0 && right == 1.0) return;
        for (std::size_t i = 0; i < scratch_.size(); ++i) {
            const bool is_left = channels < 2 || i % static_cast<std::size_t>(channels) == 0;
            const double g = channels < 2 ? volume : (is_left ? left : right);
            scratch_[i] = static_cast<std::int16_t>(std::lround(scratch_[i] * g));
        }
    }

    const bool open_device_;
    std::atomic<std::int32_t> volume_{0};
    std::atomic<std::int32_t> balance_{0};
    std::mutex stream_mutex_;  // format, device, scratch
    std::optional<AudioFormat> format_;
    std::unique_ptr<AudioDevice> device_;
    bool device_failed_ = false;
    std::vector<std::int16_t> scratch_;
};

}  // namespace

std::shared_ptr<BaseFilter> CreateAudioRenderer(Presentation presentation, bool open_device) {
    return std::make_shared<AudioRenderer>(presentation, open_device);
}

}  // namespace media::av
