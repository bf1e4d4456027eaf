// The control channel's messages: round trips and what the decoders refuse.

#include <gtest/gtest.h>

#include "nelvaro_client/protocol.h"

namespace {

using namespace nelvaro;
using Bytes = std::vector<std::uint8_t>;

TEST(WireFormat, RequestRoundTrip) {
    struct Case {
        const char* name;
        std::uint32_t code;
        Bytes input;
        std::uint32_t outputSize;
    };
    const Case kCases[] = {
        {"no input", request::kStatistics, {}, 12},
        {"PID request", request::kPid, {0x23, 0x01, 0, 0}, 0},
        {"largest input, largest output", request::kTransportPackets,
         Bytes(wire::kMaxInputBytes, 0x47), static_cast<std::uint32_t>(wire::kMaxOutputBytes)},
    };
    for (const Case& c : kCases) {
        const Bytes message = wire::EncodeRequest(c.code, c.input, c.outputSize);
        ASSERT_EQ(message.size(), wire::kRequestHeaderBytes + c.input.size()) << c.name;
        const auto decoded = wire::DecodeRequest(message);
        ASSERT_TRUE(decoded) << c.name;
        EXPECT_EQ(decoded->code, c.code) << c.name;
        EXPECT_EQ(decoded->outputSize, c.outputSize) << c.name;
        EXPECT_EQ(Bytes(decoded->input.begin(), decoded->input.end()), c.input) << c.name;
    }
}

TEST(WireFormat, RequestHeaderIsLittleEndian) {
    const Bytes message = wire::EncodeRequest(0x002220D1, Bytes{0xAA}, 0x0102);
    const Bytes expected = {'N', 'V', 'Q', '1', 0xD1, 0x20, 0x22, 0x00, 0x02, 0x01, 0, 0, 0xAA};
    EXPECT_EQ(message, expected);
}

TEST(WireFormat, DecoderRefusesMalformedRequests) {
    Bytes wrongMagic = wire::EncodeRequest(request::kPid, {}, 0);
    wrongMagic[3] = '2';
    struct Case {
        const char* name;
        Bytes message;
    };
    const Case kCases[] = {
        {"empty", {}},
        {"header cut short", Bytes(wire::kRequestHeaderBytes - 1, 0)},
        {"wrong magic", wrongMagic},
        {"output too large",
         wire::EncodeRequest(request::kStatistics, {}, wire::kMaxOutputBytes + 1)},
        {"input too large", wire::EncodeRequest(request::kTransportPackets,
                                                Bytes(wire::kMaxInputBytes + 1, 0), 0)},
    };
    for (const Case& c : kCases) EXPECT_FALSE(wire::DecodeRequest(c.message)) << c.name;
}

TEST(WireFormat, AnswerRoundTripAndRefusals) {
    Bytes buffer(wire::kMaxAnswerBytes);
    const Bytes output = {1, 2, 3, 4, 5};
    const std::size_t n = wire::EncodeAnswer(Status::kInvalidLength, output, buffer);
    ASSERT_EQ(n, wire::kAnswerHeaderBytes + output.size());
    const auto decoded = wire::DecodeAnswer(std::span(buffer).first(n));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->status, Status::kInvalidLength);
    EXPECT_EQ(Bytes(decoded->output.begin(), decoded->output.end()), output);

    // Announcing more bytes than the message holds, or the wrong magic.
    EXPECT_FALSE(wire::DecodeAnswer(std::span(buffer).first(n - 1)));
    buffer[0] = 'X';
    EXPECT_FALSE(wire::DecodeAnswer(std::span(buffer).first(n)));
    // A buffer too small for the answer is not written.
    Bytes small(wire::kAnswerHeaderBytes + 2);
    EXPECT_EQ(wire::EncodeAnswer(Status::kSuccess, output, small), 0u);
}

TEST(WireFormat, StatusTexts) {
    EXPECT_EQ(wire::StatusText(Status::kSuccess), "success");
    EXPECT_EQ(wire::StatusText(Status::kInvalidParameter), "invalid parameter");
    EXPECT_EQ(wire::StatusText(wire::kAccessDenied), "access denied");
    EXPECT_EQ(wire::StatusText(static_cast<Status>(0xC0001234)), "0xC0001234");
}

}  // namespace
