#pragma once
// The transport stream source filter: one output stream that pushes the file's chunks, the
// control interface that opens a file at a chunk, the file source interface and chunk positions
// through media seeking.

#include <cstdint>
#include <mutex>
#include <string>

#include "chunk_source.h"
#include "media/seeking.h"
#include "media/source.h"
#include "tssource/ts_source_control.h"

namespace bexilo {

// Time between two chunks delivered after the end of the file.
inline constexpr platform::Clock::Duration kEndPaddingInterval{200};

class TsSourceFilter;

// Asks `allocator` for one buffer of one chunk; E_FAIL when it grants less.
media::HRESULT DecideChunkBuffers(media::MemAllocator& allocator);

// Positions in chunks, in the media time format only. The stream always runs to the end of the
// file: a stop position given is not kept.
class ChunkSeeking final : public media::PositionSeeking {
public:
    explicit ChunkSeeking(TsSourceFilter& filter);

protected:
    media::HRESULT OnPositionsChanged(std::int64_t current, std::int64_t stop,
                                      bool current_changed) override;

private:
    TsSourceFilter& filter_;
};

class TsOutputPin final : public media::SourceStream {
public:
    explicit TsOutputPin(TsSourceFilter* filter);

    void* Query(const media::Guid& iid) override;
    media::HRESULT CheckMediaType(const media::MediaType& type) override;
    media::HRESULT GetMediaType(int position, media::MediaType* out) override;
    ChunkSeeking& Seeking() { return seeking_; }

protected:
    media::HRESULT DecideBufferSize(media::MemAllocator& allocator,
                                    const media::AllocatorProperties& proposal) override;
    media::HRESULT FillBuffer(media::MediaSample& sample, std::stop_token stop) override;

private:
    TsSourceFilter& filter_;
    ChunkSeeking seeking_;
};

class TsSourceFilter final : public media::SourceFilter,
                             public ITsSourceControl,
                             public media::FileSourceFilter {
public:
    // `opener` opens the files the filter plays (tests replace it).
    explicit TsSourceFilter(FileOpener opener = OpenForReading);
    ~TsSourceFilter() override;

    void* Query(const media::Guid& iid) override;
    TsOutputPin& Output() { return *output_; }

    // ITsSourceControl.
    media::HRESULT Start(TsSourceStart* start) override;

    // FileSourceFilter: the path goes through the system's 8-bit code page, as the filter keeps
    // it; a path that code page cannot spell, or longer than kMaxPathBytes, is refused (E_FAIL).
    media::HRESULT Load(const std::u16string& path, const media::MediaType* type) override;
    media::HRESULT GetCurFile(std::u16string* path, media::MediaType* type) override;

    // For tests: the state behind the positions.
    struct Snapshot {
        std::int64_t total = 0, current = 0, stop = 0;
        bool open = false, at_end = false;
        std::int32_t end_counter = 0;
    };
    Snapshot State() const;

private:
    friend class TsOutputPin;
    friend class ChunkSeeking;

    // Flushes and stops the stream, reopens `path` and moves to `chunk` (kNoSeek: none), then
    // restarts the stream. False when the file cannot be opened.
    bool Reopen(const std::string& path, std::int64_t chunk);
    // A new current position asked through media seeking.
    media::HRESULT SeekTo(std::int64_t chunk);
    // The streaming thread's next chunk.
    FillResult FillChunk(std::span<std::uint8_t> chunk);
    // Copies the positions into the seeking object; the state lock is held.
    void PublishLocked();
    void WaitPadding(std::stop_token stop);

    TsOutputPin* output_;
    mutable std::mutex state_mutex_;  // the chunk source: its file, positions and end state
    ChunkSource source_;
};

}  // namespace bexilo
