// The memory allocator: a pool of aligned buffers handed out as samples that find their way back
// when released.

#include <bit>
#include <new>

#include "media/allocator.h"

namespace media {

struct MemAllocator::Block {
    struct AlignedDelete {
        std::align_val_t align;
        void operator()(std::uint8_t* p) const { ::operator delete[](p, align); }
    };
    Block(std::int32_t size, std::int32_t align, std::int32_t prefix)
        : memory(static_cast<std::uint8_t*>(::operator new[](
                     static_cast<std::size_t>(size + prefix), std::align_val_t(align))),
                 AlignedDelete{std::align_val_t(align)}),
          sample(memory.get() + prefix, size) {}
    std::unique_ptr<std::uint8_t[], AlignedDelete> memory;
    MediaSample sample;
};

namespace {
struct ConcreteAllocator final : MemAllocator {};
}  // namespace

std::shared_ptr<MemAllocator> MemAllocator::Create() {
    return std::make_shared<ConcreteAllocator>();
}

MemAllocator::MemAllocator() = default;
MemAllocator::~MemAllocator() = default;

HRESULT MemAllocator::SetProperties(const AllocatorProperties& request,
                                    AllocatorProperties* actual) {
    if (actual == nullptr) return E_POINTER;
    if (request.buffers < 0 || request.size < 0 || request.prefix < 0 || request.align < 0) {
        return E_INVALIDARG;
    }
    if (request.align > 1 && !std::has_single_bit(static_cast<std::uint32_t>(request.align))) {
        return VFW_E_BADALIGN;
    }
    std::lock_guard lock(mutex_);
    if (committed_) return VFW_E_ALREADY_COMMITTED;
    if (outstanding_ > 0) return VFW_E_BUFFERS_OUTSTANDING;
    props_ = request;
    props_.align = std::max(request.align, 1);
    props_set_ = true;
    *actual = props_;
    return S_OK;
}

HRESULT MemAllocator::GetProperties(AllocatorProperties* out) const {
    if (out == nullptr) return E_POINTER;
    std::lock_guard lock(mutex_);
    *out = props_;
    return S_OK;
}

HRESULT MemAllocator::Commit() {
    std::lock_guard lock(mutex_);
    if (!props_set_ || props_.buffers <= 0 || props_.size <= 0) return VFW_E_SIZENOTSET;
    if (committed_) return S_OK;
    const auto align = std::max<std::int32_t>(props_.align, alignof(std::max_align_t));
    try {
        while (static_cast<std::int32_t>(blocks_.size()) < props_.buffers) {
            blocks_.push_back(std::make_unique<Block>(props_.size, align, props_.prefix));
            free_.push_back(&blocks_.back()->sample);
        }
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    committed_ = true;
    return S_OK;
}

HRESULT MemAllocator::Decommit() {
    std::lock_guard lock(mutex_);
    committed_ = false;
    for (MediaSample* s : free_) {
        std::erase_if(blocks_, [s](const auto& b) { return &b->sample == s; });
    }
    free_.clear();
    freed_.notify_all();
    return S_OK;
}

bool MemAllocator::IsCommitted() const {
    std::lock_guard lock(mutex_);
    return committed_;
}

int MemAllocator::Outstanding() const {
    std::lock_guard lock(mutex_);
    return outstanding_;
}

HRESULT MemAllocator::GetBuffer(SamplePtr* out, std::uint32_t flags) {
    if (out == nullptr) return E_POINTER;
    out->reset();
    std::unique_lock lock(mutex_);
    if ((flags & kGetBufferNoWait) != 0) {
        if (!committed_) return VFW_E_NOT_COMMITTED;
        if (free_.empty()) return VFW_E_TIMEOUT;
    } else {
        freed_.wait(lock, [this] { return !committed_ || !free_.empty(); });
        if (!committed_) return VFW_E_NOT_COMMITTED;
    }
    MediaSample* sample = free_.back();
    free_.pop_back();
    ++outstanding_;
    lock.unlock();
    sample->Reset();
    auto self = shared_from_this();
    *out = SamplePtr(sample, [self](MediaSample* s) { self->Return(s); });
    return S_OK;
}

void MemAllocator::Return(MediaSample* sample) {
    std::lock_guard lock(mutex_);
    --outstanding_;
    if (committed_) {
        free_.push_back(sample);
        freed_.notify_one();
    } else {
        std::erase_if(blocks_, [sample](const auto& b) { return &b->sample == sample; });
    }
}

}  // namespace media
