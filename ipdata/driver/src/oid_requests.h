#pragma once
// The network information requests (query and set by OID).

#include <cstdint>
#include <span>

#include "receive_context.h"

namespace nelvaro::detail {

OidResult QueryOid(const ReceiveContext& context, std::uint32_t oid, std::span<std::uint8_t> output);
OidResult SetOid(ReceiveContext& context, std::uint32_t oid, std::span<const std::uint8_t> input);

}  // namespace nelvaro::detail
