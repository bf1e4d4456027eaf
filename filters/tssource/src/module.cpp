// The module's entry points: register and remove the transport stream source filter class.

#include <memory>

#include "media/registry.h"
#include "ts_source_filter.h"

namespace {

media::FilterInfo TsSourceInfo() {
    // The output registers any type (null major type and subtype); it offers only transport.
    return media::FilterInfo{bexilo::kClsidTsSource,
                             bexilo::kTsSourceFilterName,
                             bexilo::kTsSourceMerit,
                             {{bexilo::kOutputPinName, media::PinDirection::Output, {{{}, {}}}}}};
}

}  // namespace

extern "C" media::HRESULT MediaModuleRegister(media::FilterRegistry* registry) {
    if (registry == nullptr) return media::E_POINTER;
    try {
        return registry->RegisterFilter(
            TsSourceInfo(), []() noexcept -> std::shared_ptr<media::BaseFilter> {
                // Nothing may leave the module: a filter that cannot be made is no filter.
                try {
                    return std::make_shared<bexilo::TsSourceFilter>();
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
    return registry->UnregisterFilter(bexilo::kClsidTsSource);
}
