#pragma once
// The reading and position rules of the source, without the media framework: which bytes each
// chunk holds, where the reported position stands, when the padding after the end is paced and
// when the stream ends. Not thread safe: the filter calls it under its lock.

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "chunk_file.h"

namespace bexilo {

// The reported position trails the read position by this many chunks.
inline constexpr std::int64_t kTrailingChunks = 800;
// After the end, each delivered chunk adds this to the end counter (and to the position)...
inline constexpr std::int32_t kEndCounterStep = 100;
// ...and the stream ends at the first fill that finds the counter above this.
inline constexpr std::int32_t kEndCounterLimit = 800;

struct FillResult {
    bool deliver = false;  // false: the stream has ended, the chunk holds nothing
    bool pace = false;     // the chunk is past the end: wait one padding interval before delivery
    std::int64_t media_time = 0;  // ordinal of the delivered chunk since the filter was made
};

class ChunkSource {
public:
    explicit ChunkSource(FileOpener opener = OpenForReading);

    // Keeps `path`, closes any open file, opens `path` from its start and clears the end state.
    // False when it cannot be opened (nothing plays then; total is 0).
    bool Open(const std::string& path);
    // Moves to chunk `chunk` (0 when negative or past the end). False with no file open, after
    // the end was reached, or when the file cannot be moved.
    bool Seek(std::int64_t chunk);
    // Fills `chunk` (kChunkBytes) with the next chunk, zeros after the end of the file.
    FillResult Fill(std::span<std::uint8_t> chunk);

    const std::string& Path() const { return path_; }
    bool IsOpen() const { return file_ != nullptr; }
    std::int64_t Total() const { return total_; }
    std::int64_t Current() const { return current_; }
    std::int64_t Stop() const { return stop_; }
    bool AtEnd() const { return at_end_; }
    std::int32_t EndCounter() const { return end_counter_; }
    std::uint64_t Samples() const { return samples_; }

private:
    void UpdatePosition();

    FileOpener opener_;
    std::string path_;
    std::unique_ptr<ByteFile> file_;
    std::int64_t offset_ = 0;  // of the next read
    std::int64_t total_ = 0;
    std::int64_t current_ = 0;
    std::int64_t stop_ = 0;
    bool at_end_ = false;
    std::int32_t end_counter_ = 0;
    std::uint64_t samples_ = 0;
};

}  // namespace bexilo
