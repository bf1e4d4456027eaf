// Pins and the filter base: connection, allocator negotiation, state changes.

#include <algorithm>

#include "media/filter.h"

namespace media {

// ---- Pin ----

Pin::Pin(BaseFilter* filter, std::string name, PinDirection direction)
    : filter_(filter), name_(std::move(name)), direction_(direction) {}

Pin::~Pin() = default;

HRESULT Pin::ConnectionMediaType(MediaType* out) const {
    if (out == nullptr) return E_POINTER;
    if (connected_ == nullptr) {
        *out = MediaType{};
        return VFW_E_NOT_CONNECTED;
    }
    *out = type_;
    return S_OK;
}

HRESULT Pin::GetMediaType(int position, MediaType* out) {
    return position < 0 ? E_INVALIDARG : VFW_S_NO_MORE_ITEMS;
}

std::vector<MediaType> Pin::MediaTypes() {
    std::vector<MediaType> types;
    for (int i = 0;; ++i) {
        MediaType t;
        if (GetMediaType(i, &t) != S_OK) break;
        types.push_back(std::move(t));
    }
    return types;
}

HRESULT Pin::QueryAccept(const MediaType& type) {
    return CheckMediaType(type) == S_OK ? S_OK : S_FALSE;
}

HRESULT Pin::Disconnect() {
    if (!FilterStopped()) return VFW_E_NOT_STOPPED;
    if (connected_ == nullptr) return S_FALSE;
    BreakConnect();
    ClearConnection();
    return S_OK;
}

bool Pin::FilterStopped() const { return filter_->State() == FilterState::Stopped; }

void Pin::SetConnection(Pin* peer, const MediaType& type) {
    connected_ = peer;
    type_ = type;
}

void Pin::ClearConnection() {
    connected_ = nullptr;
    type_ = MediaType{};
}

// ---- InputPin ----

HRESULT InputPin::ReceiveConnection(Pin* connector, const MediaType& type) {
    if (connector == nullptr) return E_POINTER;
    if (IsConnected()) return VFW_E_ALREADY_CONNECTED;
    if (!FilterStopped()) return VFW_E_NOT_STOPPED;
    if (connector->Direction() == Direction()) return VFW_E_INVALID_DIRECTION;
    if (CheckMediaType(type) != S_OK) return VFW_E_TYPE_NOT_ACCEPTED;
    SetConnection(connector, type);
    HRESULT hr = CompleteConnect(connector);
    if (Failed(hr)) {
        BreakConnect();
        ClearConnection();
    }
    return hr;
}

HRESULT InputPin::CheckStreaming() const {
    if (!IsConnected()) return VFW_E_NOT_CONNECTED;
    if (Filter()->State() == FilterState::Stopped) return VFW_E_WRONG_STATE;
    if (IsFlushing()) return S_FALSE;
    return S_OK;
}

HRESULT InputPin::Receive(const SamplePtr& sample) {
    if (!sample) return E_POINTER;
    return CheckStreaming();
}

HRESULT InputPin::EndOfStream() { return S_OK; }

HRESULT InputPin::BeginFlush() {
    flushing_.store(true, std::memory_order_release);
    return S_OK;
}

HRESULT InputPin::EndFlush() {
    flushing_.store(false, std::memory_order_release);
    return S_OK;
}

HRESULT InputPin::NewSegment(RefTime, RefTime, double) { return S_OK; }

HRESULT InputPin::GetAllocator(std::shared_ptr<MemAllocator>* out) {
    if (out == nullptr) return E_POINTER;
    if (!allocator_) allocator_ = MemAllocator::Create();
    *out = allocator_;
    return S_OK;
}

HRESULT InputPin::GetAllocatorRequirements(AllocatorProperties* props) {
    return props == nullptr ? E_POINTER : E_NOTIMPL;
}

HRESULT InputPin::NotifyAllocator(std::shared_ptr<MemAllocator> allocator, bool) {
    if (!allocator) return E_POINTER;
    allocator_ = std::move(allocator);
    return S_OK;
}

void InputPin::BreakConnect() { allocator_.reset(); }

// ---- OutputPin ----

InputPin* OutputPin::ConnectedInput() const {
    return static_cast<InputPin*>(ConnectedTo());
}

HRESULT OutputPin::Connect(Pin* receiver, const MediaType* type) {
    if (receiver == nullptr) return E_POINTER;
    if (IsConnected()) return VFW_E_ALREADY_CONNECTED;
    if (!FilterStopped()) return VFW_E_NOT_STOPPED;
    if (receiver->Direction() != PinDirection::Input) return VFW_E_INVALID_DIRECTION;
    if (type != nullptr && type->IsFullySpecified()) {
        HRESULT hr = TryConnect(receiver, *type);
        return Failed(hr) ? hr : S_OK;
    }
    const MediaType any;
    const MediaType& partial = type != nullptr ? *type : any;
    HRESULT last = VFW_E_NO_ACCEPTABLE_TYPES;
    for (auto* source : {static_cast<Pin*>(receiver), static_cast<Pin*>(this)}) {
        for (const MediaType& candidate : source->MediaTypes()) {
            if (!candidate.Matches(partial)) continue;
            HRESULT hr = TryConnect(receiver, candidate);
            if (Succeeded(hr)) return S_OK;
            // A type both accept that still failed (allocator, filter) says more than "no type".
            if (hr != VFW_E_TYPE_NOT_ACCEPTED) last = hr;
        }
    }
    return last;
}

HRESULT OutputPin::TryConnect(Pin* receiver, const MediaType& type) {
    if (CheckMediaType(type) != S_OK) return VFW_E_TYPE_NOT_ACCEPTED;
    SetConnection(receiver, type);
    HRESULT hr = static_cast<InputPin*>(receiver)->ReceiveConnection(this, type);
    if (Failed(hr)) {
        ClearConnection();
        return hr;
    }
    hr = CompleteConnect(receiver);
    if (Failed(hr)) {
        receiver->Disconnect();
        BreakConnect();
        ClearConnection();
    }
    return hr;
}

HRESULT OutputPin::CompleteConnect(Pin* peer) {
    return DecideAllocator(*static_cast<InputPin*>(peer));
}

HRESULT OutputPin::DecideAllocator(InputPin& input) {
    AllocatorProperties proposal;
    if (Failed(input.GetAllocatorRequirements(&proposal))) proposal = AllocatorProperties{};
    std::shared_ptr<MemAllocator> allocator;
    HRESULT hr = input.GetAllocator(&allocator);
    if (Succeeded(hr) && allocator) {
        hr = DecideBufferSize(*allocator, proposal);
        if (Succeeded(hr)) hr = input.NotifyAllocator(allocator, false);
        if (Succeeded(hr)) {
            allocator_ = std::move(allocator);
            return S_OK;
        }
    }
    allocator = MemAllocator::Create();
    hr = DecideBufferSize(*allocator, proposal);
    if (Succeeded(hr)) hr = input.NotifyAllocator(allocator, false);
    if (Failed(hr)) return hr;
    allocator_ = std::move(allocator);
    return S_OK;
}

HRESULT OutputPin::DecideBufferSize(MemAllocator& allocator, const AllocatorProperties& proposal) {
    AllocatorProperties request = proposal;
    request.buffers = std::max(request.buffers, 1);
    if (request.size <= 0) request.size = kDefaultBufferSize;
    request.align = std::max(request.align, 1);
    AllocatorProperties actual;
    HRESULT hr = allocator.SetProperties(request, &actual);
    if (Failed(hr)) return hr;
    if (actual.buffers < request.buffers || actual.size < request.size) return E_FAIL;
    return S_OK;
}

void OutputPin::BreakConnect() {
    if (allocator_) allocator_->Decommit();
    allocator_.reset();
}

HRESULT OutputPin::Active() {
    if (!allocator_) return IsConnected() ? VFW_E_NO_ALLOCATOR : S_OK;
    return allocator_->Commit();
}

HRESULT OutputPin::Inactive() {
    if (allocator_) allocator_->Decommit();
    return S_OK;
}

HRESULT OutputPin::GetDeliveryBuffer(SamplePtr* out, std::uint32_t flags) {
    if (out == nullptr) return E_POINTER;
    if (!allocator_) return VFW_E_NO_ALLOCATOR;
    return allocator_->GetBuffer(out, flags);
}

HRESULT OutputPin::Deliver(const SamplePtr& sample) {
    InputPin* in = ConnectedInput();
    if (in == nullptr) return VFW_E_NOT_CONNECTED;
    return in->Receive(sample);
}

HRESULT OutputPin::DeliverEndOfStream() {
    InputPin* in = ConnectedInput();
    return in == nullptr ? VFW_E_NOT_CONNECTED : in->EndOfStream();
}

HRESULT OutputPin::DeliverBeginFlush() {
    InputPin* in = ConnectedInput();
    return in == nullptr ? VFW_E_NOT_CONNECTED : in->BeginFlush();
}

HRESULT OutputPin::DeliverEndFlush() {
    InputPin* in = ConnectedInput();
    return in == nullptr ? VFW_E_NOT_CONNECTED : in->EndFlush();
}

HRESULT OutputPin::DeliverNewSegment(RefTime start, RefTime stop, double rate) {
    InputPin* in = ConnectedInput();
    return in == nullptr ? VFW_E_NOT_CONNECTED : in->NewSegment(start, stop, rate);
}

// ---- BaseFilter ----

BaseFilter::BaseFilter(const Guid& class_id) : class_id_(class_id) {}

BaseFilter::~BaseFilter() = default;

std::string BaseFilter::Name() const {
    std::lock_guard lock(data_mutex_);
    return name_;
}

std::vector<Pin*> BaseFilter::PinList() const {
    std::lock_guard lock(data_mutex_);
    std::vector<Pin*> list;
    list.reserve(pins_.size());
    for (const auto& p : pins_) list.push_back(p.get());
    return list;
}

std::shared_ptr<Pin> BaseFilter::SharedPin(Pin* pin) {
    if (pin == nullptr) return nullptr;
    auto self = weak_from_this().lock();
    if (!self) return nullptr;
    return std::shared_ptr<Pin>(self, pin);
}

std::vector<std::shared_ptr<Pin>> BaseFilter::Pins() {
    std::vector<std::shared_ptr<Pin>> out;
    for (Pin* p : PinList()) {
        if (auto s = SharedPin(p)) out.push_back(std::move(s));
    }
    return out;
}

std::shared_ptr<Pin> BaseFilter::FindPin(std::string_view name) {
    for (Pin* p : PinList()) {
        if (p->Name() == name) return SharedPin(p);
    }
    return nullptr;
}

std::shared_ptr<Pin> BaseFilter::PinByDirection(PinDirection direction, int index) {
    for (Pin* p : PinList()) {
        if (p->Direction() == direction && index-- == 0) return SharedPin(p);
    }
    return nullptr;
}

std::shared_ptr<Pin> BaseFilter::UnconnectedPin(PinDirection direction, int index) {
    for (Pin* p : PinList()) {
        if (p->Direction() == direction && !p->IsConnected() && index-- == 0) return SharedPin(p);
    }
    return nullptr;
}

Pin* BaseFilter::AddPin(std::unique_ptr<Pin> pin) {
    std::lock_guard lock(data_mutex_);
    pins_.push_back(std::move(pin));
    return pins_.back().get();
}

void BaseFilter::RetirePin(Pin* pin) {
    std::lock_guard lock(data_mutex_);
    auto it = std::find_if(pins_.begin(), pins_.end(), [pin](const auto& p) { return p.get() == pin; });
    if (it == pins_.end()) return;
    retired_.push_back(std::move(*it));
    pins_.erase(it);
}

HRESULT BaseFilter::Stop() {
    std::lock_guard lock(state_lock_);
    if (State() == FilterState::Stopped) return S_OK;
    state_.store(FilterState::Stopped, std::memory_order_release);
    HRESULT result = S_OK;
    for (Pin* p : PinList()) {
        HRESULT hr = p->Inactive();
        if (Failed(hr) && Succeeded(result)) result = hr;
    }
    return result;
}

HRESULT BaseFilter::Pause() {
    std::lock_guard lock(state_lock_);
    if (State() == FilterState::Stopped) {
        // Pins become active before the state is visible, so a streaming thread that sees the
        // new state finds its allocator committed.
        for (Pin* p : PinList()) {
            HRESULT hr = p->Active();
            if (Failed(hr)) {
                for (Pin* q : PinList()) q->Inactive();
                return hr;
            }
        }
    }
    state_.store(FilterState::Paused, std::memory_order_release);
    return S_OK;
}

HRESULT BaseFilter::Run(RefTime start) {
    if (State() == FilterState::Stopped) {
        HRESULT hr = Pause();
        if (Failed(hr)) return hr;
    }
    std::lock_guard lock(state_lock_);
    start_time_.store(start, std::memory_order_release);
    state_.store(FilterState::Running, std::memory_order_release);
    return S_OK;
}

HRESULT BaseFilter::GetState(platform::Clock::Duration, FilterState* state) {
    if (state == nullptr) return E_POINTER;
    *state = State();
    return S_OK;
}

HRESULT BaseFilter::SetSyncSource(std::shared_ptr<ReferenceClock> clock) {
    std::lock_guard lock(data_mutex_);
    clock_ = std::move(clock);
    return S_OK;
}

std::shared_ptr<ReferenceClock> BaseFilter::SyncSource() const {
    std::lock_guard lock(data_mutex_);
    return clock_;
}

HRESULT BaseFilter::JoinFilterGraph(GraphSite* site, std::string name) {
    std::lock_guard lock(data_mutex_);
    site_.store(site, std::memory_order_release);
    name_ = std::move(name);
    return S_OK;
}

void BaseFilter::NotifyEvent(std::int32_t code, std::intptr_t param1, std::intptr_t param2) {
    if (GraphSite* site = Graph()) site->NotifyEvent(code, param1, param2);
}

platform::Clock& BaseFilter::WaitClock() const {
    if (GraphSite* site = Graph()) return site->PlatformClock();
    return platform::SteadyClock::Instance();
}

}  // namespace media
