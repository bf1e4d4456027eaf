#pragma once
// The ring of sample records in the buffer file. Records are laid end to end round the ring; a
// write that needs room drops the oldest records first. A read point walks the records.
// Thread safe: one lock guards the records, the read point and the file, and is held for no
// more than the copy of one record to or from the file.

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "media/sample.h"

namespace pellora {

class RingFile;

// Flag bits of a record.
inline constexpr std::uint32_t kNodeDiscontinuity = 1u << 0;
inline constexpr std::uint32_t kNodePreroll = 1u << 1;
inline constexpr std::uint32_t kNodeSyncPoint = 1u << 2;

// One buffered sample.
struct BufferNode {
    std::uint32_t position = 0;  // offset of the data in the file
    std::uint32_t size = 0;
    media::RefTime start = 0, stop = 0;
    std::int64_t media_start = 0, media_stop = 0;
    std::uint32_t flags = 0;
    // Which times the sample carried, so a read gives back exactly what was written.
    bool has_start = false, has_stop = false, has_media_time = false;

    friend bool operator==(const BufferNode&, const BufferNode&) = default;
};

// The times and flags of `sample` as a record (position and size left 0).
BufferNode NodeOf(const media::MediaSample& sample);
// Gives `sample` the times and flags of `node` (not the data or length).
void ApplyNode(const BufferNode& node, media::MediaSample& sample);

class TimeShiftBuffer {
public:
    enum class WriteStatus { Written, Empty, TooLarge, Failed };
    struct WriteResult {
        WriteStatus status = WriteStatus::Failed;
        int error = 0;  // system error number when Failed
    };
    enum class ReadStatus { Read, AtEnd, TooSmall, Failed };

    TimeShiftBuffer();
    ~TimeShiftBuffer();
    TimeShiftBuffer(const TimeShiftBuffer&) = delete;
    TimeShiftBuffer& operator=(const TimeShiftBuffer&) = delete;

    // Removes the old file, empties the ring and creates `path`. 0 or the system error number
    // (the name is kept either way; writes fail until a file exists).
    int OpenFile(const std::string& path);
    std::string FileName() const;

    std::uint32_t Capacity() const;
    // A new capacity (not 0). Records survive only when they lie unwrapped inside the new ring.
    void SetCapacity(std::uint32_t capacity);
    // Shrinks the capacity to the bytes held when the ring has not come round yet (the records
    // then fill it exactly); keeps it once it has. False when the ring is empty.
    bool FixCapacityToContent(std::uint32_t* capacity);

    // Appends one record made of `pieces` with the times and flags of `meta`.
    WriteResult Write(std::span<const std::span<const std::uint8_t>> pieces, const BufferNode& meta);
    // Copies the record at the read point into `out` and advances the read point.
    ReadStatus ReadNext(media::MediaSample& out);

    // Read point to record n; false when n is out of range.
    bool SetPosition(std::int32_t n);
    // Read point to the first record holding the byte at file offset p; unchanged when none
    // does.
    void SetPlayPos(std::uint32_t p);
    std::int32_t Position() const;
    std::int32_t Total() const;
    std::uint32_t PlayPos() const;
    std::uint64_t ActualSize() const;
    bool Wrapped() const;
    std::vector<BufferNode> Nodes() const;

    // Drops every record and cuts the file to 0 bytes.
    void Reset();

private:
    void PopHeadLocked();
    void ClearLocked();

    mutable std::mutex mutex_;
    std::deque<BufferNode> nodes_;
    std::size_t read_index_ = 0;  // == nodes_.size(): at the end
    std::uint64_t used_ = 0;      // sum of the record sizes
    std::uint32_t capacity_ = 0;  // 0: not set yet
    bool wrapped_ = false;
    std::unique_ptr<RingFile> file_;
    std::string path_;
};

}  // namespace pellora
