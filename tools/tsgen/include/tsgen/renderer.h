#pragma once
// Rendering a description into a transport stream: a streaming renderer that carries its
// continuity counters, clocks and time stamps on from one call to the next, and helpers that
// render a stretch into memory, into a file, or into a cache directory.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>

#include "tsgen/bytes.h"
#include "tsgen/description.h"
#include "tsgen/result.h"

namespace tsgen {

class StreamRenderer {
public:
    // Fails (with the reason) when the description cannot be rendered: mux rate too low for the
    // content, PIDs that collide, an encoder that will not open.
    static Result<std::unique_ptr<StreamRenderer>> Create(const Description& description);
    ~StreamRenderer();
    StreamRenderer(const StreamRenderer&) = delete;
    StreamRenderer& operator=(const StreamRenderer&) = delete;

    // The next `packets` packet slots of the stream (188 bytes each, plus any junk bytes the
    // description injects between packets).
    Bytes Next(size_t packets);

    uint32_t MuxRate() const;
    uint64_t PacketsRendered() const;
    // Packet slots in `seconds` of stream at this renderer's mux rate (rounded up).
    size_t PacketsFor(double seconds) const;

private:
    struct Impl;
    explicit StreamRenderer(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

Result<Bytes> RenderToBuffer(const Description& description, double seconds);

// Called now and then while a file is written: seconds rendered and seconds asked for.
using ProgressFn = std::function<void(double done, double total)>;
// Writes `seconds` of stream to `file` (replaced if present); returns the bytes written.
Result<uint64_t> RenderToFile(const Description& description, double seconds,
                              const std::filesystem::path& file, const ProgressFn& progress = {});

// A rendered file for (description, seconds) in `cache_dir`, rendered now only when no file for
// the same description content and length is there yet. Safe against other processes rendering
// the same stream at the same time.
Result<std::filesystem::path> RenderCached(const Description& description, double seconds,
                                           const std::filesystem::path& cache_dir);

}  // namespace tsgen
