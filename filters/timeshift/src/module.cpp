// The module's entry points: register and remove the time-shift filter class.

#include <memory>

#include "media/registry.h"
#include "time_shift_filter.h"

namespace {

media::FilterInfo TimeShiftInfo() {
    using media::PinDirection;
    // Both pins take any type: null major type and subtype.
    return media::FilterInfo{pellora::kClsidTimeShift,
                             pellora::kTimeShiftFilterName,
                             pellora::kTimeShiftMerit,
                             {{pellora::kInputPinName, PinDirection::Input, {{{}, {}}}},
                              {pellora::kOutputPinName, PinDirection::Output, {{{}, {}}}}}};
}

}  // namespace

extern "C" media::HRESULT MediaModuleRegister(media::FilterRegistry* registry) {
    if (registry == nullptr) return media::E_POINTER;
    try {
        return registry->RegisterFilter(
            TimeShiftInfo(), []() noexcept -> std::shared_ptr<media::BaseFilter> {
                // Nothing may leave the module: a filter that cannot be made is no filter.
                try {
                    return std::make_shared<pellora::TimeShiftFilter>();
                } catch (...) {
                    return nullptr;
                }
            });
    } catch (...) {
        return media::E_OUTOFMEMORY;
    }
}

extern "C" media::HRESULT MediaModuleUnregister(media::FilterRegistry* registry) {
    if (registry == nullptr) return media::E_POINTER;
    return registry->UnregisterFilter(pellora::kClsidTimeShift);
}
