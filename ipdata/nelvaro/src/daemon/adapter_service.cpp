#include "nelvaro_daemon/adapter_service.h"

namespace nelvaro::daemon {

RequestResult AdapterService::Handle(std::uint32_t code, std::span<const std::uint8_t> input,
                                     std::span<std::uint8_t> output) noexcept {
    const RequestResult result = device_.HandleRequest(code, input, output);
    if (code == request::kMacAddress && result.status == Status::kSuccess && onAddressChanged_) {
        try {
            if (const Adapter* adapter = device_.Current()) {
                onAddressChanged_(adapter->Settings().currentAddress);
            }
        } catch (...) {
            // The adapter took the address; the interface keeps its old one.
        }
    }
    return result;
}

}  // namespace nelvaro::daemon
