#include "nelvaro/control_device.h"

#include <algorithm>
#include <mutex>

namespace nelvaro {

Adapter& ControlDevice::AddAdapter(std::unique_ptr<Adapter> adapter) {
    std::unique_lock hold(mutex_);
    adapters_.push_back(std::move(adapter));
    if (current_ == nullptr) current_ = adapters_.back().get();
    return *adapters_.back();
}

void ControlDevice::HaltAdapter(const Adapter& adapter) {
    std::unique_ptr<Adapter> halted;  // destroyed after the lock is released
    {
        std::unique_lock hold(mutex_);
        const auto it = std::find_if(adapters_.begin(), adapters_.end(),
                                     [&](const std::unique_ptr<Adapter>& a) { return a.get() == &adapter; });
        if (it == adapters_.end()) return;
        halted = std::move(*it);
        adapters_.erase(it);
        if (current_ == &adapter) current_ = adapters_.empty() ? nullptr : adapters_.front().get();
    }
}

Status ControlDevice::Open() const {
    std::shared_lock hold(mutex_);
    return current_ != nullptr ? Status::kSuccess : Status::kUnsuccessful;
}

RequestResult ControlDevice::HandleRequest(std::uint32_t code, std::span<const std::uint8_t> input,
                                           std::span<std::uint8_t> output) noexcept {
    std::shared_lock hold(mutex_);
    if (current_ == nullptr) return {Status::kDeviceNotReady, 0};
    return current_->HandleRequest(code, input, output);
}

std::size_t ControlDevice::Read(std::span<std::uint8_t> output) const noexcept {
    std::shared_lock hold(mutex_);
    return current_ != nullptr ? current_->ReadReceiveArea(output) : 0;
}

std::size_t ControlDevice::Write(std::span<const std::uint8_t> input) noexcept {
    std::shared_lock hold(mutex_);
    return current_ != nullptr ? current_->WriteReceiveArea(input) : 0;
}

std::size_t ControlDevice::AdapterCount() const {
    std::shared_lock hold(mutex_);
    return adapters_.size();
}

Adapter* ControlDevice::Current() const {
    std::shared_lock hold(mutex_);
    return current_;
}

}  // namespace nelvaro
