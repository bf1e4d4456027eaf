// The Smart Tee: one input, a capture output that passes the input's samples on and a preview
// output that delivers copies without time stamps.

#include <algorithm>
#include <cstring>

#include "media/guids.h"
#include "media/standard_filters.h"

namespace media {
namespace {

class SmartTee;

class TeeInput final : public InputPin {
public:
    TeeInput(SmartTee* tee);
    HRESULT CheckMediaType(const MediaType& type) override { return type.major.IsNull() ? VFW_E_TYPE_NOT_ACCEPTED : S_OK; }
    HRESULT Receive(const SamplePtr& sample) override;
    HRESULT EndOfStream() override;
    HRESULT BeginFlush() override;
    HRESULT EndFlush() override;
    HRESULT NewSegment(RefTime start, RefTime stop, double rate) override;
    HRESULT CheckReceive() const { return CheckStreaming(); }

private:
    SmartTee* tee_;
};

class TeeOutput final : public OutputPin {
public:
    TeeOutput(SmartTee* tee, std::string name, const Guid& category);
    Guid Category() const override { return category_; }
    HRESULT CheckMediaType(const MediaType& type) override;
    HRESULT GetMediaType(int position, MediaType* out) override;

protected:
    HRESULT DecideBufferSize(MemAllocator& allocator, const AllocatorProperties& proposal) override;

private:
    Guid category_;
};

class SmartTee final : public BaseFilter {
public:
    SmartTee() : BaseFilter(kClsidSmartTee) {
        input_ = static_cast<TeeInput*>(AddPin(std::make_unique<TeeInput>(this)));
        capture_ = static_cast<OutputPin*>(
            AddPin(std::make_unique<TeeOutput>(this, "Capture", kPinCategoryCapture)));
        preview_ = static_cast<OutputPin*>(
            AddPin(std::make_unique<TeeOutput>(this, "Preview", kPinCategoryPreview)));
    }

    TeeInput* input_;
    OutputPin* capture_;
    OutputPin* preview_;
};

TeeInput::TeeInput(SmartTee* tee) : InputPin(tee, "Input"), tee_(tee) {}

TeeOutput::TeeOutput(SmartTee* tee, std::string name, const Guid& category)
    : OutputPin(tee, std::move(name)), category_(category) {}

HRESULT TeeInput::Receive(const SamplePtr& sample) {
    if (!sample) return E_POINTER;
    HRESULT hr = CheckStreaming();
    if (hr != S_OK) return hr;
    if (tee_->capture_->IsConnected()) tee_->capture_->Deliver(sample);
    if (tee_->preview_->IsConnected()) {
        SamplePtr copy;
        hr = tee_->preview_->GetDeliveryBuffer(&copy);
        if (Failed(hr)) return S_OK;  // the preview only loses this sample
        const std::int32_t n = std::min(sample->ActualLength(), copy->Size());
        std::memcpy(copy->Data(), sample->Data(), static_cast<std::size_t>(n));
        copy->CopyPropertiesFrom(*sample);
        copy->SetActualLength(n);
        copy->SetTime(nullptr, nullptr);
        tee_->preview_->Deliver(copy);
    }
    return S_OK;
}

HRESULT TeeInput::EndOfStream() {
    for (OutputPin* p : {tee_->capture_, tee_->preview_}) {
        if (p->IsConnected()) p->DeliverEndOfStream();
    }
    return S_OK;
}

HRESULT TeeInput::BeginFlush() {
    InputPin::BeginFlush();
    for (OutputPin* p : {tee_->capture_, tee_->preview_}) {
        if (p->IsConnected()) p->DeliverBeginFlush();
    }
    return S_OK;
}

HRESULT TeeInput::EndFlush() {
    for (OutputPin* p : {tee_->capture_, tee_->preview_}) {
        if (p->IsConnected()) p->DeliverEndFlush();
    }
    return InputPin::EndFlush();
}

HRESULT TeeInput::NewSegment(RefTime start, RefTime stop, double rate) {
    for (OutputPin* p : {tee_->capture_, tee_->preview_}) {
        if (p->IsConnected()) p->DeliverNewSegment(start, stop, rate);
    }
    return S_OK;
}

HRESULT TeeOutput::CheckMediaType(const MediaType& type) {
    MediaType in;
    if (static_cast<SmartTee*>(Filter())->input_->ConnectionMediaType(&in) != S_OK) {
        return VFW_E_NOT_CONNECTED;
    }
    return type.major == in.major && type.subtype == in.subtype ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT TeeOutput::GetMediaType(int position, MediaType* out) {
    if (position < 0) return E_INVALIDARG;
    if (position > 0) return VFW_S_NO_MORE_ITEMS;
    if (static_cast<SmartTee*>(Filter())->input_->ConnectionMediaType(out) != S_OK) {
        return VFW_S_NO_MORE_ITEMS;
    }
    return S_OK;
}

HRESULT TeeOutput::DecideBufferSize(MemAllocator& allocator, const AllocatorProperties& proposal) {
    // Copies must hold whatever the input receives.
    AllocatorProperties request = proposal;
    if (auto upstream = static_cast<SmartTee*>(Filter())->input_->Allocator()) {
        AllocatorProperties in;
        upstream->GetProperties(&in);
        request.buffers = std::max(request.buffers, in.buffers);
        request.size = std::max(request.size, in.size);
    }
    return OutputPin::DecideBufferSize(allocator, request);
}

}  // namespace

std::shared_ptr<BaseFilter> CreateSmartTee() { return std::make_shared<SmartTee>(); }

}  // namespace media
