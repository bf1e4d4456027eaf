// Chunk reading and position rules.

#include "chunk_source.h"

#include <algorithm>
#include <cstring>

#include "platform/debug.h"
#include "tssource/ts_source_control.h"

namespace bexilo {

ChunkSource::ChunkSource(FileOpener opener) : opener_(std::move(opener)) {}

bool ChunkSource::Open(const std::string& path) {
    path_ = path;
    current_ = 0;
    file_.reset();
    total_ = stop_ = 0;
    offset_ = 0;
    at_end_ = false;
    end_counter_ = 0;
    auto opened = opener_(path);
    if (!opened || opened->file == nullptr || opened->size < 0) return false;
    file_ = std::move(opened->file);
    total_ = opened->size / kChunkBytes;
    stop_ = total_;
    return true;
}

bool ChunkSource::Seek(std::int64_t chunk) {
    if (file_ == nullptr || at_end_) return false;
    if (chunk < 0 || chunk > total_) chunk = 0;
    if (!file_->SeekTo(chunk * kChunkBytes)) return false;
    offset_ = chunk * kChunkBytes;
    current_ = chunk;
    return true;
}

FillResult ChunkSource::Fill(std::span<std::uint8_t> chunk) {
    // The stream is over once the file is closed (or was never opened): nothing to pad towards.
    if (file_ == nullptr) return {};
    chunk = chunk.first(std::min<std::size_t>(chunk.size(), kChunkBytes));
    std::int64_t got = file_->Read(chunk);
    if (got < 0) {
        // A failed read ends the file like a short one; where the offset stands is unknown, and
        // nothing more is read from it since the end state is set below.
        platform::DebugPrintf("TS source: read failed at %lld\n", static_cast<long long>(offset_));
        got = 0;
    }
    FillResult result;
    if (got < static_cast<std::int64_t>(chunk.size()) || at_end_) {
        at_end_ = true;
        std::memset(chunk.data() + got, 0, chunk.size() - static_cast<std::size_t>(got));
        if (end_counter_ > kEndCounterLimit) {
            file_.reset();
            return {};
        }
        result.pace = true;
    }
    offset_ += got;
    result.deliver = true;
    result.media_time = static_cast<std::int64_t>(samples_++);
    UpdatePosition();
    return result;
}

void ChunkSource::UpdatePosition() {
    const std::int64_t read_chunk = offset_ / kChunkBytes;
    if (read_chunk <= kTrailingChunks) {
        current_ = 0;
    } else {
        if (read_chunk >= total_ - 1) at_end_ = true;
        current_ = read_chunk - kTrailingChunks;
    }
    if (at_end_) {
        current_ += end_counter_;
        end_counter_ += kEndCounterStep;
        current_ = std::min(current_, total_);
    }
}

}  // namespace bexilo
