#pragma once
// Sample allocators. The connection's output pin decides which allocator a connection uses and
// with which properties; the input pin may offer one and state requirements.

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "media/sample.h"
#include "media/status.h"

namespace media {

struct AllocatorProperties {
    std::int32_t buffers = 0;  // number of samples
    std::int32_t size = 0;     // bytes in each
    std::int32_t align = 0;    // alignment of each buffer, a power of two (0 or 1: none)
    std::int32_t prefix = 0;   // bytes reserved before each buffer

    friend bool operator==(const AllocatorProperties&, const AllocatorProperties&) = default;
};

// Flags of GetBuffer.
inline constexpr std::uint32_t kGetBufferNoWait = 0x4;

// A pool of fixed-size samples in memory.
class MemAllocator : public std::enable_shared_from_this<MemAllocator> {
public:
    static std::shared_ptr<MemAllocator> Create();
    virtual ~MemAllocator();

    // Asks for `request`; `actual` receives what was granted. Fails while committed
    // (VFW_E_ALREADY_COMMITTED), while samples are out (VFW_E_BUFFERS_OUTSTANDING), for an
    // alignment that is not a power of two (VFW_E_BADALIGN) or negative values (E_INVALIDARG).
    virtual HRESULT SetProperties(const AllocatorProperties& request, AllocatorProperties* actual);
    HRESULT GetProperties(AllocatorProperties* out) const;
    // Allocates the buffers; VFW_E_SIZENOTSET when no properties were set.
    HRESULT Commit();
    // Releases free buffers at once and the others as they return; wakes every waiting GetBuffer.
    HRESULT Decommit();
    bool IsCommitted() const;
    // A free sample, reset. Waits for one unless `flags` holds kGetBufferNoWait (then
    // VFW_E_TIMEOUT); VFW_E_NOT_COMMITTED when not (or no longer) committed.
    HRESULT GetBuffer(SamplePtr* out, std::uint32_t flags = 0);
    // Samples currently handed out.
    int Outstanding() const;

protected:
    MemAllocator();

private:
    struct Block;
    void Return(MediaSample* sample);

    mutable std::mutex mutex_;
    std::condition_variable freed_;
    AllocatorProperties props_;
    bool props_set_ = false;
    bool committed_ = false;
    std::vector<std::unique_ptr<Block>> blocks_;
    std::vector<MediaSample*> free_;
    int outstanding_ = 0;
};

}  // namespace media
