/*
 * Lets a test feed bytes into a graph by hand: Push asks the single output pin for a delivery
 * buffer, copies what fits into it and delivers it downstream on the caller's own thread. The pin
 * accepts any type with the same major type as the one it was built with, and offers exactly that
 * type at position 0. Before negotiating, it raises the allocator's buffer count and size to at
 * least the wanted values. A failed buffer request is returned from Push unchanged.
 */
#pragma once
// A source without a thread: the caller pushes samples through its output pin "Out" itself.

#include <algorithm>
#include <cstring>
#include <span>

#include "media/filter.h"

namespace media::test {

class PushSource final : public BaseFilter {
public:
    PushSource(MediaType type, AllocatorProperties want)
        : BaseFilter(Guid::From("B0500000-0000-0000-0000-000000000001")) {
        out_ = static_cast<Out*>(AddPin(std::make_unique<Out>(this, std::move(type), want)));
    }
    OutputPin& Output() { return *out_; }
    // Copies `data` into one sample and delivers it; the status of the delivery.
    HRESULT Push(std::span<const std::uint8_t> data) {
        SamplePtr s;
        HRESULT hr = out_->GetDeliveryBuffer(&s);
        if (Failed(hr)) return hr;
        // Longer data is cut, not split: with a 100-byte buffer, a 150-byte push sends only the
        // first 100 bytes.
        const auto n = std::min<std::size_t>(data.size(), static_cast<std::size_t>(s->Size()));
        std::memcpy(s->Data(), data.data(), n);
        s->SetActualLength(static_cast<std::int32_t>(n));
        return out_->Deliver(s);
    }

private:
    class Out final : public OutputPin {
    public:
        Out(BaseFilter* f, MediaType type, AllocatorProperties want)
            : OutputPin(f, "Out"), type_(std::move(type)), want_(want) {}
        HRESULT CheckMediaType(const MediaType& t) override {
            return t.major == type_.major ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
        }
        HRESULT GetMediaType(int position, MediaType* out) override {
            if (position != 0) return VFW_S_NO_MORE_ITEMS;
            *out = type_;
            return S_OK;
        }

    protected:
        HRESULT DecideBufferSize(MemAllocator& a, const AllocatorProperties& proposal) override {
            AllocatorProperties request = proposal;
            // Each field takes the larger of the downstream proposal and the wanted value, so a
            // proposal of 1 buffer against a want of 4 asks for 4.
            request.buffers = std::max(request.buffers, want_.buffers);
            request.size = std::max(request.size, want_.size);
            return OutputPin::DecideBufferSize(a, request);
        }

    private:
        MediaType type_;
        AllocatorProperties want_;
    };
    Out* out_;
};

}  // namespace media::test
