// The transport stream source filter.

#include "ts_source_filter.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "media/guids.h"
#include "platform/codepage.h"
#include "platform/debug.h"

namespace bexilo {
namespace {

// Slices of the padding wait, so a stop or seek does not wait out a whole interval.
constexpr platform::Clock::Duration kWaitSlice{20};

// Clamps to [0, INT32_MAX]: a total of 3,000,000,000 chunks reports 2147483647, and a negative
// value reports 0.
std::int32_t ClampToInt32(std::int64_t v) {
    return static_cast<std::int32_t>(
        std::clamp<std::int64_t>(v, 0, std::numeric_limits<std::int32_t>::max()));
}

}  // namespace

// Requests exactly one buffer of kChunkBytes (1880) and then checks what was actually granted,
// because the allocator may grant fewer or smaller buffers; FillBuffer depends on every sample
// holding a whole chunk.
media::HRESULT DecideChunkBuffers(media::MemAllocator& allocator) {
    media::AllocatorProperties request;
    request.buffers = 1;
    request.size = kChunkBytes;
    media::AllocatorProperties actual;
    const media::HRESULT hr = allocator.SetProperties(request, &actual);
    if (media::Failed(hr)) return hr;
    if (actual.buffers < request.buffers || actual.size < request.size) return media::E_FAIL;
    return media::S_OK;
}

// --- ChunkSeeking -------------------------------------------------------------------------------

ChunkSeeking::ChunkSeeking(TsSourceFilter& filter)
    : media::PositionSeeking({{media::kTimeFormatMediaTime, 1.0}}), filter_(filter) {}

// A new current position reopens the file at that chunk, which flushes and restarts the stream. A
// change to the stop alone just republishes the source's own stop, so the stop that was asked for
// is overwritten.
media::HRESULT ChunkSeeking::OnPositionsChanged(std::int64_t current, std::int64_t /*stop*/,
                                                bool current_changed) {
    if (current_changed) return filter_.SeekTo(current);
    std::lock_guard lock(filter_.state_mutex_);
    filter_.PublishLocked();  // the stop stays at the end of the file
    return media::S_OK;
}

// --- TsOutputPin --------------------------------------------------------------------------------

TsOutputPin::TsOutputPin(TsSourceFilter* filter)
    : media::SourceStream(filter, kOutputPinName), filter_(*filter), seeking_(*filter) {}

void* TsOutputPin::Query(const media::Guid& iid) {
    // The pin answers media seeking with its ChunkSeeking, and the filter's Query forwards here,
    // so the filter and the pin hand out the same object.
    if (iid == media::MediaSeeking::kIid) return static_cast<media::MediaSeeking*>(&seeking_);
    return media::SourceStream::Query(iid);
}

media::HRESULT TsOutputPin::CheckMediaType(const media::MediaType& type) {
    return type.major == media::kMediaTypeStream && type.subtype == media::kSubtypeMpeg2Transport
               ? media::S_OK
               : media::VFW_E_TYPE_NOT_ACCEPTED;
}

// Offers one type, at position 0; every later position has no more items.
media::HRESULT TsOutputPin::GetMediaType(int position, media::MediaType* out) {
    if (out == nullptr) return media::E_POINTER;
    if (position < 0) return media::E_INVALIDARG;
    if (position > 0) return media::VFW_S_NO_MORE_ITEMS;
    *out = media::TransportStreamType();
    return media::S_OK;
}

media::HRESULT TsOutputPin::DecideBufferSize(media::MemAllocator& allocator,
                                             const media::AllocatorProperties& /*proposal*/) {
    return DecideChunkBuffers(allocator);
}

// The chunk is written straight into the sample's memory. S_FALSE ends the stream when Fill
// delivers nothing. A padding chunk is paced after the fill, outside the state lock. The media
// time of chunk n spans [n, n+1): for example, chunk 5 covers 5 to 6.
media::HRESULT TsOutputPin::FillBuffer(media::MediaSample& sample, std::stop_token stop) {
    if (sample.Size() < kChunkBytes) return media::E_FAIL;
    const FillResult r = filter_.FillChunk({sample.Data(), static_cast<std::size_t>(kChunkBytes)});
    if (!r.deliver) return media::S_FALSE;
    if (r.pace) filter_.WaitPadding(stop);
    sample.SetActualLength(kChunkBytes);
    sample.SetSyncPoint(false);
    const std::int64_t end = r.media_time + 1;
    sample.SetMediaTime(&r.media_time, &end);
    return media::S_OK;
}

// --- TsSourceFilter -----------------------------------------------------------------------------

TsSourceFilter::TsSourceFilter(FileOpener opener)
    : media::SourceFilter(kClsidTsSource), source_(std::move(opener)) {
    // AddPin takes ownership of the pin; output_ is a non-owning pointer to it.
    output_ = static_cast<TsOutputPin*>(AddPin(std::make_unique<TsOutputPin>(this)));
}

// Stop runs in the body, before source_ and state_mutex_ are destroyed; FillChunk uses both of
// them on the streaming thread.
TsSourceFilter::~TsSourceFilter() { Stop(); }

void* TsSourceFilter::Query(const media::Guid& iid) {
    // The control and file-source interfaces come from the filter itself; media seeking comes from
    // the output pin.
    if (auto* p = media::QueryAmong<ITsSourceControl, media::FileSourceFilter>(this, iid)) return p;
    if (iid == media::MediaSeeking::kIid) return output_->Query(iid);
    return media::SourceFilter::Query(iid);
}

media::HRESULT TsSourceFilter::Start(TsSourceStart* start) {
    if (start == nullptr) return media::E_POINTER;
    if (start->mode != 0) return media::E_FAIL;
    // Searches the whole 128-byte field. The path is the bytes before the first NUL: "a.ts\0..."
    // gives a 4-byte path.
    const void* nul = std::memchr(start->name, '\0', sizeof start->name);
    if (nul == nullptr) return media::E_FAIL;  // an unterminated name names no file
    const std::string path(start->name,
                           static_cast<std::size_t>(static_cast<const char*>(nul) - start->name));
    try {
        if (!Reopen(path, start->position)) return media::E_FAIL;
    } catch (...) {
        return media::E_OUTOFMEMORY;
    }
    std::lock_guard lock(state_mutex_);
    // Read under the lock because the streaming thread, already restarted by Reopen, shares
    // source_.
    start->position = ClampToInt32(source_.Total());
    return media::S_OK;
}

media::HRESULT TsSourceFilter::Load(const std::u16string& path, const media::MediaType* /*type*/) {
    try {
        const std::string utf8 = platform::Utf16ToUtf8(path);
        const int code_page = platform::SystemCodePage();
        std::string local = platform::Utf8ToCodePage(utf8, code_page);
        // A character the code page lacks would turn into '?' and could name another file.
        if (platform::CodePageToUtf8(local, code_page) != utf8) return media::E_FAIL;
        // At most 259 bytes, which leaves room for the terminator within kMaxPathBytes.
        if (local.empty() || local.size() >= kMaxPathBytes) return media::E_FAIL;
        // Load always plays from the start of the file.
        return Reopen(local, kNoSeek) ? media::S_OK : media::E_FAIL;
    } catch (...) {
        return media::E_OUTOFMEMORY;
    }
}

media::HRESULT TsSourceFilter::GetCurFile(std::u16string* path, media::MediaType* type) {
    if (path == nullptr) return media::E_POINTER;
    try {
        std::string local;
        {
            std::lock_guard lock(state_mutex_);
            // Only the copy is taken under the lock; the conversion runs outside it.
            local = source_.Path();
        }
        *path = platform::Utf8ToUtf16(platform::CodePageToUtf8(local, platform::SystemCodePage()));
        if (type != nullptr) *type = media::TransportStreamType();
        return media::S_OK;
    } catch (...) {
        return media::E_OUTOFMEMORY;
    }
}

// All fields are read under one lock, so they describe a single state.
TsSourceFilter::Snapshot TsSourceFilter::State() const {
    std::lock_guard lock(state_mutex_);
    return {source_.Total(),  source_.Current(), source_.Stop(),
            source_.IsOpen(), source_.AtEnd(),   source_.EndCounter()};
}

// `opened` is set inside the callback that Restart runs. The positions are published even when the
// open fails, so seeking then shows a total of 0. The result is returned only after the stream has
// restarted.
bool TsSourceFilter::Reopen(const std::string& path, std::int64_t chunk) {
    bool opened = false;
    // The stream thread is gone while the file changes, so no chunk of the old file or position
    // is delivered after the flush.
    output_->Restart([&] {
        std::lock_guard lock(state_mutex_);
        opened = source_.Open(path);
        if (!opened) {
            platform::DebugPrintf("TS source: cannot open %s\n", path.c_str());
        } else if (chunk != kNoSeek) {
            source_.Seek(chunk);  // a refused seek leaves the file at its start
        }
        PublishLocked();
    });
    return opened;
}

media::HRESULT TsSourceFilter::SeekTo(std::int64_t chunk) {
    std::string path;
    {
        std::lock_guard lock(state_mutex_);
        path = source_.Path();
    }
    // An empty path means no open was ever attempted. Open keeps the path even when it fails, so
    // seeking after a failed open retries that file. The publish resets seeking to the source's
    // positions before the failure is reported.
    if (path.empty()) {
        std::lock_guard lock(state_mutex_);
        PublishLocked();
        return media::E_FAIL;
    }
    // Reopening also starts over a file whose stream has ended or is padding past its end.
    return Reopen(path, chunk) ? media::S_OK : media::E_FAIL;
}

FillResult TsSourceFilter::FillChunk(std::span<std::uint8_t> chunk) {
    std::lock_guard lock(state_mutex_);
    // Filling and publishing happen under one lock, so seeking never shows a position from a chunk
    // other than the one just filled.
    const FillResult r = source_.Fill(chunk);
    PublishLocked();
    return r;
}

void TsSourceFilter::PublishLocked() {
    auto& seeking = output_->Seeking();
    seeking.SetNativeDuration(source_.Total());
    seeking.SetNativeStop(source_.Stop());
    seeking.SetNativeCurrent(source_.Current());
}

// Sleeps kEndPaddingInterval in kWaitSlice steps (200 in steps of 20 makes ten sleeps) and checks
// the stop token between them. A stop therefore ends the wait within one slice, and min() shortens
// the last sleep when the interval is not a multiple of the slice.
void TsSourceFilter::WaitPadding(std::stop_token stop) {
    platform::Clock& clock = WaitClock();
    for (auto left = kEndPaddingInterval; left.count() > 0 && !stop.stop_requested();
         left -= kWaitSlice) {
        clock.SleepFor(std::min(left, kWaitSlice));
    }
}

}  // namespace bexilo
