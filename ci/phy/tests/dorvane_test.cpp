// The slot's physical layer on the simulated card: handle rules, controller set-up, access modes,
// stream routing, reset, and the access port's busy bit.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "board/backend.h"
#include "board/kessle.h"
#include "board_sim/cam_module.h"
#include "board_sim/sim_card.h"
#include "dorvane/dorvane.h"
#include "platform/clock.h"

namespace {

constexpr uint8_t kController = 0x80;

struct PhyFixture : ::testing::Test {
    platform::ManualClock clock;
    std::shared_ptr<board_sim::SimCard> card;
    std::shared_ptr<board_sim::SimCam> cam;

    void SetUp() override { Build({}); }
    void Build(board_sim::CamSettings settings) {
        board_sim::SimSettings s;
        s.clock = &clock;
        card = std::make_shared<board_sim::SimCard>(std::move(s));
        cam = std::make_shared<board_sim::SimCam>(std::move(settings), clock);
        card->PlugCam(cam);
        board::SelectBackend(board_sim::MakeSimBackend(card));
        OpenBoard();
        DorvaneSetClock(&clock);
    }
    void TearDown() override {
        DRV_Close(1);
        DRV_Close(2);
        DorvaneSetClock(nullptr);
        board::SelectBackend(nullptr);
    }
    int Control() {
        uint8_t v = 0;
        return card->I2cReadRegister(kController, 0x00, &v, 1) ? v : -1;
    }
};

TEST_F(PhyFixture, HandlesFollowTheOpenRules) {
    const struct {
        const char* step;
        int (*call)();
        int result;
    } steps[] = {
        {"first open", [] { return DRV_Open("0_physical"); }, 1},
        {"second open", [] { return DRV_Open("1_physical"); }, 2},
        {"third open", [] { return DRV_Open("2_physical"); }, -1},
        {"close 1", [] { return DRV_Close(1); }, 1},
        {"open again gives 1", [] { return DRV_Open("x"); }, 1},
        {"close 2", [] { return DRV_Close(2); }, 1},
        {"close 3", [] { return DRV_Close(3); }, -1},
        {"close 0", [] { return DRV_Close(0); }, -1},
        {"open gives 2 again", [] { return DRV_Open(nullptr); }, 2},
    };
    for (const auto& s : steps) EXPECT_EQ(s.call(), s.result) << s.step;
}

TEST_F(PhyFixture, TransfersNeedTheFirstHandle) {
    ASSERT_EQ(DRV_Open("0_physical"), 1);
    ASSERT_EQ(DRV_Open("1_physical"), 2);
    uint8_t byte = 0;
    uint8_t buffer[4] = {};
    DrvRegisterTransfer reg{1, &byte};
    DrvSelect sel{1, 0};
    EXPECT_EQ(DRV_Read(2, 4, buffer), -1);
    EXPECT_EQ(DRV_Write(2, 4, buffer), -1);
    EXPECT_EQ(DRV_Ioctl(2, DRV_IOCTL_READ_REGISTER, &reg), -1);
    EXPECT_EQ(DRV_Ioctl(2, DRV_IOCTL_STATUS, &sel), -1);
    EXPECT_EQ(DRV_Ioctl(1, 99, &sel), -1);
    for (uint16_t r : {4, 5, 200}) {
        DrvRegisterTransfer bad{r, &byte};
        EXPECT_EQ(DRV_Ioctl(1, DRV_IOCTL_READ_REGISTER, &bad), -1) << r;
        EXPECT_EQ(DRV_Ioctl(1, DRV_IOCTL_WRITE_REGISTER, &bad), -1) << r;
    }
    // Handle 0 writes nothing and reports the length.
    card->GetTrace().Clear();
    EXPECT_EQ(DRV_Write(0, 4, buffer), 4);
    EXPECT_TRUE(card->GetTrace().Entries().empty());
    DRV_Close(1);
    EXPECT_EQ(DRV_Read(1, 4, buffer), -1);  // closed
}

TEST_F(PhyFixture, ControllerSetUpWritesItsSequenceAndStopsAtAFailure) {
    card->GetTrace().Clear();
    EXPECT_EQ(DRV_SetupController(), 1);
    std::vector<std::vector<uint8_t>> writes;
    bool bridge_first = false;
    for (const auto& e : card->GetTrace().Entries()) {
        if (e.op == "WriteBridgeControl") bridge_first = writes.empty() && e.args == std::vector<uint32_t>{0x18, 0x90};
        if (e.op == "I2cWrite" && e.device == kController) writes.push_back(e.written);
    }
    EXPECT_TRUE(bridge_first);
    const std::vector<std::vector<uint8_t>> expected = {
        {0x1F, 0x80}, {0x1F, 0x00}, {0x18, 0xC0}, {0x17, 0x02}, {0x1C, 0x03}, {0x1E, 0x03},
        {0x1D, 0x00}, {0x12, 0x80}, {0x01, 0x00}, {0x02, 0x1C}, {0x03, 0x00}, {0x04, 0x04},
        {0x1F, 0x01}, {0x18, 0x01}};
    EXPECT_EQ(writes, expected);

    card->SetRefused(kController, true);
    card->GetTrace().Clear();
    EXPECT_EQ(DRV_SetupController(), 0);
    int attempts = 0;
    for (const auto& e : card->GetTrace().Entries()) attempts += e.op == "I2cWrite" ? 1 : 0;
    EXPECT_EQ(attempts, 1);
}

TEST_F(PhyFixture, AccessModesSwitchOnDemand) {
    ASSERT_EQ(DRV_Open("0_physical"), 1);
    const std::vector<uint8_t> cis = cam->Cis();
    std::vector<uint8_t> buffer(16, 0);
    DrvAttributeTransfer t{0, 16, buffer.data(), 0};
    EXPECT_EQ(DRV_Ioctl(1, DRV_IOCTL_READ_ATTRIBUTE, &t), 16);
    EXPECT_EQ(t.done, 16);
    EXPECT_EQ(buffer, std::vector<uint8_t>(cis.begin(), cis.begin() + 16));
    EXPECT_EQ(Control() & 0x0C, 0x00);

    uint8_t index = board_sim::SimCam::kConfigIndex;
    DrvAttributeTransfer w{board_sim::SimCam::kConfigBase, 1, &index, 0};
    EXPECT_EQ(DRV_Ioctl(1, DRV_IOCTL_WRITE_ATTRIBUTE, &w), 1);
    EXPECT_TRUE(cam->Observations().configured);

    uint8_t command = 0x04;  // size read
    DrvRegisterTransfer reg{1, &command};
    EXPECT_EQ(DRV_Ioctl(1, DRV_IOCTL_WRITE_REGISTER, &reg), 1);
    EXPECT_EQ(Control() & 0x0C, 0x04);
    uint8_t size[2] = {};
    EXPECT_EQ(DRV_Read(1, 2, size), 2);
    EXPECT_EQ(size[0] << 8 | size[1], 1024);
}

TEST_F(PhyFixture, StatusRoutingAndReset) {
    ASSERT_EQ(DRV_Open("0_physical"), 1);
    DrvSelect present{1, 0}, ready{2, 0};
    EXPECT_EQ(DRV_Ioctl(1, DRV_IOCTL_STATUS, &present), 1);
    EXPECT_EQ(present.value, 1);
    EXPECT_EQ(DRV_Ioctl(1, DRV_IOCTL_STATUS, &ready), 1);
    EXPECT_EQ(ready.value, 1);

    const struct {
        DrvSelect select;
        int mask;
        int bits;
    } controls[] = {
        {{0, 0}, 0x60, 0x60},  // through the module
        {{0, 1}, 0x60, 0x00},  // bypass
        {{2, 1}, 0x80, 0x80},  // reset asserted
        {{2, 0}, 0x80, 0x00},  // released
    };
    for (const auto& c : controls) {
        DrvSelect s = c.select;
        EXPECT_EQ(DRV_Ioctl(1, DRV_IOCTL_CONTROL, &s), 1);
        EXPECT_EQ(Control() & c.mask, c.bits) << int(c.select.selector) << "/" << int(c.select.value);
    }
    EXPECT_EQ(cam->Observations().resets, 1);

    card->UnplugCam();
    EXPECT_EQ(DRV_Ioctl(1, DRV_IOCTL_STATUS, &present), 1);
    EXPECT_EQ(present.value, 0);
}

TEST_F(PhyFixture, BusyPortWaitsInStepsAndGivesUp) {
    TearDown();
    board_sim::CamSettings s;
    s.port_busy_reads = 3;
    Build(s);
    ASSERT_EQ(DRV_Open("0_physical"), 1);
    uint8_t value = 0;
    DrvRegisterTransfer reg{1, &value};
    auto start = clock.Now();
    EXPECT_EQ(DRV_Ioctl(1, DRV_IOCTL_READ_REGISTER, &reg), 1);
    EXPECT_EQ(clock.Now() - start, std::chrono::milliseconds(3 * dorvane::kBusyPollIntervalMs));

    cam->SetPortBusyReads(1000000);
    start = clock.Now();
    EXPECT_EQ(DRV_Ioctl(1, DRV_IOCTL_READ_REGISTER, &reg), -1);
    const auto waited = clock.Now() - start;
    EXPECT_LE(waited, std::chrono::milliseconds(dorvane::kBusyPollLimit * dorvane::kBusyPollIntervalMs));
    EXPECT_GE(waited, std::chrono::milliseconds((dorvane::kBusyPollLimit - 1) * dorvane::kBusyPollIntervalMs));
}

}  // namespace
