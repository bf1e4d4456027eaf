#pragma once
// Test helpers: chunk-numbered transport files, in-memory files that can fail or shrink, a
// scratch directory and a sink that records what arrives.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "chunk_file.h"
#include "media/sink.h"
#include "tssource/ts_source_control.h"

namespace bexilo::test {

using Bytes = std::vector<std::uint8_t>;

// `size` bytes of packets whose payload names the chunk and packet they belong to, so that any
// delivered chunk can be traced back to its place in the file.
inline Bytes NumberedStream(std::size_t size) {
    Bytes out(size);
    for (std::size_t i = 0; i < size; ++i) {
        const std::size_t packet = i / kPacketBytes;
        const std::size_t at = i % kPacketBytes;
        const std::size_t chunk = i / kChunkBytes;
        std::uint8_t b = static_cast<std::uint8_t>(0xA0 + at);
        if (at == 0) b = 0x47;
        if (at == 1) b = 0x01;  // PID 0x100
        if (at == 2) b = 0x00;
        if (at == 3) b = static_cast<std::uint8_t>(0x10 | (packet & 0x0F));
        if (at == 4) b = static_cast<std::uint8_t>(chunk >> 16);
        if (at == 5) b = static_cast<std::uint8_t>(chunk >> 8);
        if (at == 6) b = static_cast<std::uint8_t>(chunk);
        out[i] = b;
    }
    return out;
}

inline std::span<const std::uint8_t> ChunkOf(const Bytes& stream, std::size_t chunk) {
    const std::size_t from = chunk * kChunkBytes;
    if (from >= stream.size()) return {};
    return std::span(stream).subspan(from, std::min<std::size_t>(kChunkBytes, stream.size() - from));
}

// A file in memory whose data the test may shrink, and which can fail every read from an offset.
struct MemoryFileData {
    Bytes bytes;
    std::int64_t fail_from = -1;  // -1: never
    int opens = 0;
};

class MemoryFile final : public ByteFile {
public:
    explicit MemoryFile(std::shared_ptr<MemoryFileData> data) : data_(std::move(data)) {}
    std::int64_t Read(std::span<std::uint8_t> out) override {
        if (data_->fail_from >= 0 && offset_ >= data_->fail_from) return -1;
        const auto size = static_cast<std::int64_t>(data_->bytes.size());
        const std::int64_t n = std::clamp<std::int64_t>(size - offset_, 0,
                                                        static_cast<std::int64_t>(out.size()));
        if (n > 0) std::copy_n(data_->bytes.begin() + offset_, n, out.begin());
        offset_ += n;
        return n;
    }
    bool SeekTo(std::int64_t offset) override {
        if (offset < 0) return false;
        offset_ = offset;
        return true;
    }

private:
    std::shared_ptr<MemoryFileData> data_;
    std::int64_t offset_ = 0;
};

// Opens only the name "mem.ts", as the given data.
inline FileOpener MemoryOpener(std::shared_ptr<MemoryFileData> data) {
    return [data](const std::string& path) -> std::optional<OpenedFile> {
        if (path != "mem.ts") return std::nullopt;
        ++data->opens;
        return OpenedFile{std::make_unique<MemoryFile>(data),
                          static_cast<std::int64_t>(data->bytes.size())};
    };
}

class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "bexilo-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data()) ? pattern : std::string{};
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& Path() const { return path_; }
    std::string Write(const std::string& name, const Bytes& data) const {
        const std::string file = (path_ / name).string();
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(data.data()),
                   static_cast<std::streamsize>(data.size()));
        return file;
    }

private:
    std::filesystem::path path_;
};

inline TsSourceStart StartRecord(const std::string& path, std::int32_t position = kNoSeek) {
    TsSourceStart r;
    r.mode = 0;
    path.copy(r.name, sizeof r.name - 1);
    r.position = position;
    return r;
}

inline const media::Guid kClsidChunkSink = media::Guid::From("7E110000-0000-0000-0000-0000000000B1");

struct Received {
    Bytes data;
    std::int64_t media_start = -1, media_stop = -1;
    bool sync = false;
};

// Records every sample; the end of the stream and flushes are counted.
class ChunkSink final : public media::SinkFilter {
public:
    ChunkSink() : media::SinkFilter(kClsidChunkSink, "In", /*renderer=*/false) {}
    media::HRESULT CheckMediaType(const media::MediaType&) override { return media::S_OK; }
    media::HRESULT DoRenderSample(media::MediaSample& s) override {
        Received r;
        r.data.assign(s.Data(), s.Data() + s.ActualLength());
        if (s.GetMediaTime(&r.media_start, &r.media_stop) != media::S_OK) r.media_start = -1;
        r.sync = s.IsSyncPoint();
        std::lock_guard lock(mutex_);
        samples_.push_back(std::move(r));
        return media::S_OK;
    }
    media::HRESULT OnEndOfStream() override {
        std::lock_guard lock(mutex_);
        ++ends_;
        cv_.notify_all();
        return media::S_OK;
    }
    media::HRESULT OnBeginFlush() override {
        std::lock_guard lock(mutex_);
        ++flushes_;
        return media::S_OK;
    }
    std::vector<Received> Samples() {
        std::lock_guard lock(mutex_);
        return samples_;
    }
    void Clear() {
        std::lock_guard lock(mutex_);
        samples_.clear();
    }
    int Flushes() {
        std::lock_guard lock(mutex_);
        return flushes_;
    }
    // Waits for the n-th end of stream; bounded only so a broken build cannot hang the run.
    bool WaitForEnds(int n) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, std::chrono::seconds(60), [&] { return ends_ >= n; });
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<Received> samples_;
    int ends_ = 0;
    int flushes_ = 0;
};

}  // namespace bexilo::test
