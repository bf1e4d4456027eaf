// Registration of the decoders and renderers, and the process's global memory blocks.

#include "media/av/av_filters.h"

#include "media/av/formats.h"

namespace media::av {
namespace {

RegisteredPin InputPinOf(std::vector<RegisteredType> types) {
    return RegisteredPin{"In", PinDirection::Input, std::move(types)};
}
RegisteredPin OutputPinOf(std::vector<RegisteredType> types) {
    return RegisteredPin{"Out", PinDirection::Output, std::move(types)};
}

}  // namespace

HRESULT RegisterAvFilters(FilterRegistry& registry, const AvOptions& options) {
    const FilterInfo video_decoder{
        kClsidVideoDecoder, kVideoDecoderName, kDecoderMerit,
        {InputPinOf({{kMediaTypeVideo, kSubtypeMpeg2Video}, {kMediaTypeVideo, kSubtypeMpeg1Payload}}),
         OutputPinOf({{kMediaTypeVideo, kSubtypeRgb32}})}};
    const FilterInfo audio_decoder{
        kClsidAudioDecoder, kAudioDecoderName, kDecoderMerit,
        {InputPinOf({{kMediaTypeAudio, kSubtypeMpeg1AudioPayload},
                     {kMediaTypeAudio, kSubtypeMpeg2Audio},
                     {kMediaTypeAudio, kSubtypeDolbyAc3}}),
         OutputPinOf({{kMediaTypeAudio, kSubtypePcm}})}};
    const FilterInfo video_renderer{kClsidVideoRenderer, kVideoRendererName, kRendererMerit,
                                    {InputPinOf({{kMediaTypeVideo, kSubtypeRgb32}})}};
    const FilterInfo audio_renderer{kClsidAudioRenderer, kAudioRendererName, kRendererMerit,
                                    {InputPinOf({{kMediaTypeAudio, kSubtypePcm}})}};

    const Presentation presentation = options.presentation;
    const bool open_device = options.open_audio_device;
    const std::pair<FilterInfo, FilterFactory> entries[] = {
        {video_decoder, [] { return CreateVideoDecoder(); }},
        {audio_decoder, [] { return CreateAudioDecoder(); }},
        {video_renderer, [presentation] { return CreateVideoRenderer(presentation); }},
        {audio_renderer, [presentation, open_device] { return CreateAudioRenderer(presentation, open_device); }},
    };
    for (const auto& [info, factory] : entries) {
        const HRESULT hr = registry.RegisterFilter(info, factory);
        if (Failed(hr)) return hr;
    }
    return S_OK;
}

void UnregisterAvFilters(FilterRegistry& registry) {
    for (const Guid& id : {kClsidVideoDecoder, kClsidAudioDecoder, kClsidVideoRenderer, kClsidAudioRenderer}) {
        registry.UnregisterFilter(id);
    }
}

GlobalMemory& GlobalMemory::Instance() {
    static GlobalMemory memory;
    return memory;
}

std::uint32_t GlobalMemory::Allocate(std::vector<std::uint8_t> bytes) {
    std::lock_guard lock(mutex_);
    std::uint32_t handle = next_++;
    if (handle == 0) handle = next_++;
    blocks_.emplace_back(handle, std::move(bytes));
    return handle;
}

std::size_t GlobalMemory::Size(std::uint32_t handle) const {
    std::lock_guard lock(mutex_);
    for (const auto& [h, bytes] : blocks_) {
        if (h == handle) return bytes.size();
    }
    return 0;
}

std::optional<std::vector<std::uint8_t>> GlobalMemory::Read(std::uint32_t handle) const {
    std::lock_guard lock(mutex_);
    for (const auto& [h, bytes] : blocks_) {
        if (h == handle) return bytes;
    }
    return std::nullopt;
}

bool GlobalMemory::Free(std::uint32_t handle) {
    std::lock_guard lock(mutex_);
    return std::erase_if(blocks_, [handle](const auto& b) { return b.first == handle; }) > 0;
}

std::size_t GlobalMemory::Count() const {
    std::lock_guard lock(mutex_);
    return blocks_.size();
}

}  // namespace media::av
