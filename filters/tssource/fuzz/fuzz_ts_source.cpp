// Drives the chunk source with arbitrary files and arbitrary sequences of opens, seeks and fills
// (reads failing or the file shrinking at chosen points) and checks what must always hold: the
// position stays within the file, chunks past the data are zeros, and every stream ends.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <vector>

#include "chunk_source.h"
#include "tssource/ts_source_control.h"

namespace {

struct Data {
    std::vector<std::uint8_t> bytes;
    std::int64_t fail_from = -1;
};

class FuzzFile final : public bexilo::ByteFile {
public:
    explicit FuzzFile(std::shared_ptr<Data> d) : d_(std::move(d)) {}
    std::int64_t Read(std::span<std::uint8_t> out) override {
        if (d_->fail_from >= 0 && offset_ >= d_->fail_from) return -1;
        const auto size = static_cast<std::int64_t>(d_->bytes.size());
        const std::int64_t n =
            std::clamp<std::int64_t>(size - offset_, 0, static_cast<std::int64_t>(out.size()));
        if (n > 0) std::copy_n(d_->bytes.begin() + offset_, n, out.begin());
        offset_ += n;
        return n;
    }
    bool SeekTo(std::int64_t offset) override {
        if (offset < 0) return false;
        offset_ = offset;
        return true;
    }

private:
    std::shared_ptr<Data> d_;
    std::int64_t offset_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::size_t ops = std::min<std::size_t>(data[0], size - 1);
    std::span<const std::uint8_t> script(data + 1, ops);
    auto d = std::make_shared<Data>();
    d->bytes.assign(data + 1 + ops, data + size);
    bexilo::ChunkSource source([d](const std::string&) -> std::optional<bexilo::OpenedFile> {
        return bexilo::OpenedFile{std::make_unique<FuzzFile>(d),
                                  static_cast<std::int64_t>(d->bytes.size())};
    });
    std::vector<std::uint8_t> chunk(bexilo::kChunkBytes);
    for (const std::uint8_t op : script) {
        switch (op & 3) {
            case 0: source.Open("f"); break;
            case 1: source.Seek(static_cast<std::int8_t>(op) >> 2); break;
            case 2:
                if (op & 4) d->bytes.resize(d->bytes.size() / 2);
                else d->fail_from = op >> 3;
                break;
            default: {
                const bexilo::FillResult r = source.Fill(chunk);
                if (r.deliver && source.AtEnd() && d->bytes.empty() &&
                    !std::all_of(chunk.begin(), chunk.end(), [](std::uint8_t b) { return b == 0; })) {
                    std::abort();
                }
            }
        }
        if (source.Current() < 0 || source.Current() > std::max<std::int64_t>(source.Total(), 0))
            std::abort();
    }
    // Whatever happened, the stream ends within the padding run.
    for (int i = 0; i < 2'000'000 && source.Fill(chunk).deliver; ++i) {
        if (i == 1'999'999) std::abort();
    }
    return 0;
}
