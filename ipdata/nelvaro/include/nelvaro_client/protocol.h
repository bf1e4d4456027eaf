#pragma once
// The adapter's control channel on a local socket: an AF_UNIX SOCK_SEQPACKET socket (one request
// or answer per message, boundaries kept by the kernel) that carries the adapter's request codes
// and buffer formats unchanged. All numbers are little-endian.
//
//   request: magic "NVQ1" (4 bytes), request code (u32), output buffer size (u32), input bytes
//   answer:  magic "NVA1" (4 bytes), status (u32), bytes returned (u32), that many output bytes
//
// The server answers every request, malformed ones included, with exactly one answer. Input is
// bounded by the largest legal request (kMaxTransportPackets x 188 bytes), output by
// kMaxOutputBytes; larger requests are answered with kInvalidParameter and discarded unread.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "nelvaro/constants.h"

namespace nelvaro::wire {

inline constexpr std::uint32_t kRequestMagic = 0x3151564E;  // "NVQ1"
inline constexpr std::uint32_t kAnswerMagic = 0x3141564E;   // "NVA1"
inline constexpr std::size_t kRequestHeaderBytes = 12;
inline constexpr std::size_t kAnswerHeaderBytes = 12;

// Transport packets per request at most: one forwarding buffer's worth.
inline constexpr std::size_t kMaxTransportPackets = 512;
inline constexpr std::size_t kMaxInputBytes = kMaxTransportPackets * kTsPacketSize;
// Larger than any answer the adapter gives (64 per-PID counters, the OID list).
inline constexpr std::size_t kMaxOutputBytes = 4096;
inline constexpr std::size_t kMaxRequestBytes = kRequestHeaderBytes + kMaxInputBytes;
inline constexpr std::size_t kMaxAnswerBytes = kAnswerHeaderBytes + kMaxOutputBytes;

// Refused by the server: the peer is neither root nor a member of the adapter's group.
inline constexpr Status kAccessDenied = static_cast<Status>(0xC0000022);

// The socket that stands for the control device when nothing else is said: $NELVARO_SOCKET, else
// /run/nelvaro/7461Q.
inline constexpr const char* kDefaultSocketPath = "/run/nelvaro/7461Q";
inline constexpr const char* kSocketPathVariable = "NELVARO_SOCKET";
std::filesystem::path DefaultSocketPath();

struct Request {
    std::uint32_t code = 0;
    std::uint32_t outputSize = 0;
    std::span<const std::uint8_t> input;  // points into the parsed message
};

struct Answer {
    Status status = Status::kSuccess;
    std::span<const std::uint8_t> output;  // points into the parsed message
};

// Builds messages; the input and output sizes are not checked against the limits here.
std::vector<std::uint8_t> EncodeRequest(std::uint32_t code, std::span<const std::uint8_t> input,
                                        std::uint32_t outputSize);
// Writes an answer into `buffer` (at least kAnswerHeaderBytes + output.size() bytes); returns
// the message length.
std::size_t EncodeAnswer(Status status, std::span<const std::uint8_t> output,
                         std::span<std::uint8_t> buffer);

// nullopt when the message is shorter than its header, carries the wrong magic, or exceeds a
// limit.
std::optional<Request> DecodeRequest(std::span<const std::uint8_t> message);
// nullopt when the message is shorter than its header or than the bytes it announces, or carries
// the wrong magic.
std::optional<Answer> DecodeAnswer(std::span<const std::uint8_t> message);

// "success", "invalid parameter", ... or the code in hexadecimal.
std::string StatusText(Status status);

}  // namespace nelvaro::wire
