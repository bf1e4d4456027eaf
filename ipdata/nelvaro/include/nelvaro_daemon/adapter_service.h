#pragma once
// Routes control requests to the control device and keeps the network side in step with the
// adapter: after a MAC address request succeeds, the new current address is handed on.

#include <functional>

#include "nelvaro/control_device.h"
#include "nelvaro_daemon/control_server.h"

namespace nelvaro::daemon {

class AdapterService final : public RequestHandler {
public:
    using AddressChanged = std::function<void(const MacAddress&)>;

    AdapterService(ControlDevice& device, AddressChanged onAddressChanged)
        : device_(device), onAddressChanged_(std::move(onAddressChanged)) {}

    RequestResult Handle(std::uint32_t code, std::span<const std::uint8_t> input,
                         std::span<std::uint8_t> output) noexcept override;

private:
    ControlDevice& device_;
    AddressChanged onAddressChanged_;
};

}  // namespace nelvaro::daemon
