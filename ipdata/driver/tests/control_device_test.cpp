// The control device: which adapter a request reaches, and requests with no adapter.

#include <gtest/gtest.h>

#include "nelvaro/control_device.h"
#include "stream_fixture.h"

namespace nelvaro_test {
namespace {

const Bytes kFramesQuery = {static_cast<std::uint8_t>(StatsQuery::kFramesAndLost), 0, 0, 0, 0, 0, 0, 0};

TEST(ControlDevice, WithoutAdapterOpenFailsAndRequestsDoNothing) {
    ControlDevice device;
    EXPECT_EQ(device.Open(), Status::kUnsuccessful);
    Bytes buffer = kFramesQuery;
    const RequestResult r = device.HandleRequest(request::kStatistics, buffer, buffer);
    EXPECT_EQ(r.status, Status::kDeviceNotReady);
    EXPECT_EQ(r.bytesReturned, 0u);
    EXPECT_EQ(buffer, kFramesQuery);
    Bytes area(16, 0x11);
    EXPECT_EQ(device.Read(area), 0u);
    EXPECT_EQ(device.Write(area), 0u);
}

TEST(ControlDevice, RequestsReachTheFirstAdapterUntilItHalts) {
    CollectingSink first;
    CollectingSink second;
    ControlDevice device;
    Adapter& a = device.AddAdapter(std::make_unique<Adapter>(first, AdapterConfig{}));
    Adapter& b = device.AddAdapter(std::make_unique<Adapter>(second, AdapterConfig{}));
    EXPECT_EQ(device.Open(), Status::kSuccess);
    EXPECT_EQ(device.Current(), &a);

    const std::uint8_t open[4] = {static_cast<std::uint8_t>(kMpePid), static_cast<std::uint8_t>(kMpePid >> 8), 0, 0};
    ASSERT_EQ(device.HandleRequest(request::kPid, open, {}).status, Status::kSuccess);
    EXPECT_EQ(a.Channels().size(), 1u);
    EXPECT_EQ(b.Channels().size(), 0u);

    device.HaltAdapter(a);
    EXPECT_EQ(device.AdapterCount(), 1u);
    EXPECT_EQ(device.Current(), &b);
    const SectionStream s = MakeStream({200});
    ASSERT_EQ(device.HandleRequest(request::kPid, open, {}).status, Status::kSuccess);
    ASSERT_EQ(device.HandleRequest(request::kTransportPackets, s.packets, {}).status, Status::kSuccess);
    EXPECT_EQ(first.frames.size(), 0u);
    EXPECT_EQ(second.frames.size(), 1u);

    device.HaltAdapter(b);
    EXPECT_EQ(device.Current(), nullptr);
    EXPECT_EQ(device.Open(), Status::kUnsuccessful);
}

TEST(ControlDevice, ReceiveAreaKeepsWhatWasWrittenUpToItsSize) {
    CollectingSink sink;
    ControlDevice device;
    device.AddAdapter(std::make_unique<Adapter>(sink, AdapterConfig{}));
    Bytes written(kReceiveAreaBytes + 100);
    for (std::size_t i = 0; i < written.size(); ++i) written[i] = static_cast<std::uint8_t>(i * 7);
    EXPECT_EQ(device.Write(written), kReceiveAreaBytes);
    Bytes read(kReceiveAreaBytes + 100, 0);
    EXPECT_EQ(device.Read(read), kReceiveAreaBytes);
    EXPECT_TRUE(std::equal(read.begin(), read.begin() + kReceiveAreaBytes, written.begin()));
    EXPECT_EQ(read[kReceiveAreaBytes], 0);
}

}  // namespace
}  // namespace nelvaro_test
