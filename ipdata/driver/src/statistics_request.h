#pragma once
// The statistics request: byte 0 of the input selects the query, the answer is written from
// byte 0 of the output. Input and output may be the same memory.

#include <cstdint>
#include <span>

#include "receive_context.h"

namespace nelvaro::detail {

RequestResult AnswerStatistics(ReceiveContext& context, std::span<const std::uint8_t> input,
                               std::span<std::uint8_t> output);

}  // namespace nelvaro::detail
