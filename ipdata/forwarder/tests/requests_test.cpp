// Request buffers byte for byte, and answers that are refused or too short never read as data.

#include <gtest/gtest.h>

#include <vector>

#include "requests.h"

namespace lumeth {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(Requests, BuffersHoldTheFieldsInTheirOrder) {
    const auto pid = PidRequestBytes(0x1234, 2);
    EXPECT_EQ(Bytes(pid.begin(), pid.end()), (Bytes{0x34, 0x12, 0x02, 0x00}));

    const std::uint8_t address[4] = {10, 0, 0, 5};
    EXPECT_EQ(AddressValue(address), 0x0A000005u);
    const auto ip = UnicastIpBytes(AddressValue(address));
    EXPECT_EQ(Bytes(ip.begin(), ip.end()), (Bytes{0x05, 0x00, 0x00, 0x0A}));

    const std::uint16_t pids[] = {0x0321, 0x1FFE};
    const Bytes query = PidBytesQuery(pids);
    EXPECT_EQ(query, (Bytes{0x02, 0x21, 0x03, 0xFE, 0x1F, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

// Answers with a fixed status and a fixed number of bytes (a pattern), recording each buffer.
class ScriptedChannel final : public ControlChannel {
public:
    ScriptedChannel(bool ok, std::size_t answerBytes) : ok_(ok), answerBytes_(answerBytes) {}
    DeviceResult Call(std::uint32_t code, std::span<const std::uint8_t> input,
                      std::span<std::uint8_t> output) override {
        codes.push_back(code);
        inputs.emplace_back(input.begin(), input.end());
        outputSizes.push_back(output.size());
        const std::size_t n = std::min(answerBytes_, output.size());
        for (std::size_t i = 0; i < n; ++i) output[i] = static_cast<std::uint8_t>(i + 1);
        return {ok_, n};
    }
    std::vector<std::uint32_t> codes;
    std::vector<Bytes> inputs;
    std::vector<std::size_t> outputSizes;

private:
    bool ok_;
    std::size_t answerBytes_;
};

TEST(Requests, StatisticsQueriesSendTheirBuffersAndReadFullAnswers) {
    ScriptedChannel device(true, 64);
    const auto unicast = QueryUnicast(device);
    ASSERT_TRUE(unicast);
    EXPECT_EQ(unicast->bytes, 0x0807060504030201u);
    EXPECT_EQ(unicast->lastAddress, 0x0C0B0A09u);
    const auto multicast = QueryMulticast(device);
    ASSERT_TRUE(multicast);
    EXPECT_EQ(multicast->first, 0x0807060504030201u);
    const auto frames = QueryFrames(device);
    ASSERT_TRUE(frames);
    EXPECT_EQ(frames->frames, 0x04030201u);
    EXPECT_EQ(frames->lost, 0x08070605u);
    EXPECT_TRUE(ResetStatistics(device));
    const std::uint16_t pids[] = {0x100, 0x200};
    const auto counters = QueryPidBytes(device, pids);
    ASSERT_TRUE(counters);
    EXPECT_EQ((*counters)[1], 0x100F0E0D0C0B0A09u);

    const struct {
        std::uint8_t query;
        std::size_t size;
    } expected[] = {{0, 12}, {1, 12}, {6, 12}, {5, 12}, {2, 20}};
    ASSERT_EQ(device.inputs.size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_EQ(device.codes[i], nelvaro::request::kStatistics);
        EXPECT_EQ(device.inputs[i][0], expected[i].query) << i;
        EXPECT_EQ(device.inputs[i].size(), expected[i].size) << i;
        EXPECT_EQ(device.outputSizes[i], expected[i].size) << i;
    }
    // The reset and counter buffers carry nothing but the query.
    for (std::size_t i : {std::size_t{2}, std::size_t{3}}) {
        EXPECT_EQ(Bytes(device.inputs[i].begin() + 1, device.inputs[i].end()), Bytes(11, 0));
    }
}

TEST(Requests, RefusedOrShortAnswersFail) {
    const std::uint16_t pids[] = {0x100, 0x200};
    const struct {
        const char* name;
        bool ok;
        std::size_t bytes;
    } cases[] = {{"refused", false, 64}, {"short", true, 7}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedChannel device(c.ok, c.bytes);
        EXPECT_FALSE(QueryUnicast(device));
        EXPECT_FALSE(QueryMulticast(device));
        EXPECT_FALSE(QueryFrames(device));
        EXPECT_FALSE(QueryPidBytes(device, pids));
    }
    ScriptedChannel none(true, 0);
    EXPECT_FALSE(QueryPidBytes(none, {}));
    EXPECT_TRUE(none.inputs.empty()) << "an empty PID list is refused before any request";
}

}  // namespace
}  // namespace lumeth
