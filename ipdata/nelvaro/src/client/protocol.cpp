#include "nelvaro_client/protocol.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace nelvaro::wire {
namespace {

void PutLe32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::uint32_t GetLe32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
           (std::uint32_t{p[3]} << 24);
}

struct StatusName {
    Status status;
    const char* text;
};
// One name per value; kFailure shares its value with kUnsuccessful.
constexpr StatusName kStatusNames[] = {
    {Status::kSuccess, "success"},
    {Status::kUnsuccessful, "unsuccessful"},
    {Status::kInvalidParameter, "invalid parameter"},
    {Status::kInvalidDeviceRequest, "invalid device request"},
    {Status::kInsufficientResources, "insufficient resources"},
    {Status::kDeviceNotReady, "device not ready"},
    {Status::kNotSupported, "not supported"},
    {Status::kNotFound, "not found"},
    {Status::kMulticastFull, "multicast list full"},
    {Status::kInvalidLength, "invalid length"},
    {Status::kInvalidOid, "invalid OID"},
    {Status::kUnsupportedMedia, "unsupported media"},
    {kAccessDenied, "access denied"},
};

}  // namespace

std::filesystem::path DefaultSocketPath() {
    const char* env = std::getenv(kSocketPathVariable);
    return (env != nullptr && *env != '\0') ? std::filesystem::path(env)
                                            : std::filesystem::path(kDefaultSocketPath);
}

std::vector<std::uint8_t> EncodeRequest(std::uint32_t code, std::span<const std::uint8_t> input,
                                        std::uint32_t outputSize) {
    std::vector<std::uint8_t> message(kRequestHeaderBytes + input.size());
    PutLe32(&message[0], kRequestMagic);
    PutLe32(&message[4], code);
    PutLe32(&message[8], outputSize);
    std::copy(input.begin(), input.end(), message.begin() + kRequestHeaderBytes);
    return message;
}

std::size_t EncodeAnswer(Status status, std::span<const std::uint8_t> output,
                         std::span<std::uint8_t> buffer) {
    const std::size_t length = kAnswerHeaderBytes + output.size();
    if (buffer.size() < length) return 0;
    PutLe32(&buffer[0], kAnswerMagic);
    PutLe32(&buffer[4], static_cast<std::uint32_t>(status));
    PutLe32(&buffer[8], static_cast<std::uint32_t>(output.size()));
    std::copy(output.begin(), output.end(), buffer.begin() + kAnswerHeaderBytes);
    return length;
}

std::optional<Request> DecodeRequest(std::span<const std::uint8_t> message) {
    if (message.size() < kRequestHeaderBytes || message.size() > kMaxRequestBytes) {
        return std::nullopt;
    }
    if (GetLe32(&message[0]) != kRequestMagic) return std::nullopt;
    Request request;
    request.code = GetLe32(&message[4]);
    request.outputSize = GetLe32(&message[8]);
    if (request.outputSize > kMaxOutputBytes) return std::nullopt;
    request.input = message.subspan(kRequestHeaderBytes);
    return request;
}

std::optional<Answer> DecodeAnswer(std::span<const std::uint8_t> message) {
    if (message.size() < kAnswerHeaderBytes) return std::nullopt;
    if (GetLe32(&message[0]) != kAnswerMagic) return std::nullopt;
    const std::uint32_t length = GetLe32(&message[8]);
    if (length > message.size() - kAnswerHeaderBytes) return std::nullopt;
    return Answer{static_cast<Status>(GetLe32(&message[4])),
                  message.subspan(kAnswerHeaderBytes, length)};
}

std::string StatusText(Status status) {
    for (const StatusName& name : kStatusNames) {
        if (name.status == status) return name.text;
    }
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(status));
    return text;
}

}  // namespace nelvaro::wire
