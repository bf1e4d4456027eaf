// The simulated module's card information structure, configuration and link interface, driven
// through the card's CI controller and access port as the physical layer drives them.

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "board_sim/cam_module.h"
#include "board_sim/sim_card.h"
#include "platform/clock.h"

namespace board_sim {
namespace {

constexpr uint8_t kController = 0x80;
constexpr uint32_t kPort = 0x1C;

struct SlotFixture {
    platform::ManualClock clock;
    std::shared_ptr<SimCard> card;
    std::shared_ptr<SimCam> cam;

    explicit SlotFixture(CamSettings settings = {}) {
        SimSettings s;
        s.clock = &clock;
        card = std::make_shared<SimCard>(std::move(s));
        cam = std::make_shared<SimCam>(std::move(settings), clock);
        card->PlugCam(cam);
    }
    int Reg(uint8_t reg) {
        uint8_t v = 0;
        return card->I2cReadRegister(kController, reg, &v, 1) ? v : -1;
    }
    void SetReg(uint8_t reg, uint8_t value) {
        const uint8_t b[2] = {reg, value};
        card->I2cWrite(kController, b, 2);
    }
    void Mode(bool io) { SetReg(0x00, uint8_t((Reg(0x00) & ~0x0C) | (io ? 0x04 : 0x00))); }
    uint8_t Read(uint16_t address) {
        card->WriteBridgeRegister(kPort, 0x03000000u | uint32_t(address) << 8);
        uint32_t v = 0;
        do {
            card->ReadBridgeRegister(kPort, &v);
        } while (v & 0x80000000u);
        return uint8_t(v);
    }
    void Write(uint16_t address, uint8_t value) {
        card->WriteBridgeRegister(kPort, 0x02000000u | uint32_t(address) << 8 | value);
    }
};

TEST(SimCam, AttributeMemoryHoldsTheCisAtEvenAddresses) {
    SlotFixture f;
    f.Mode(false);
    const std::vector<uint8_t> cis = f.cam->Cis();
    ASSERT_GT(cis.size(), 20u);
    ASSERT_LE(cis.size(), 128u);
    for (size_t i = 0; i < cis.size(); ++i) EXPECT_EQ(f.Read(uint16_t(2 * i)), cis[i]) << i;
    EXPECT_EQ(f.Read(1), 0xFF);  // odd addresses carry nothing
    EXPECT_EQ(cis.back(), 0xFF);
}

TEST(SimCam, IoAnswersOnlyOnceConfigured) {
    SlotFixture f;
    f.Mode(true);
    f.Write(1, 0x04);  // size read before configuration: ignored
    EXPECT_EQ(f.Read(1) & 0xC0, 0);
    f.Mode(false);
    f.Write(SimCam::kConfigBase, SimCam::kConfigIndex);
    EXPECT_TRUE(f.cam->Observations().configured);
    f.Mode(true);
    f.Write(1, 0x04);
    EXPECT_EQ(f.Read(1) & 0x80, 0x80);  // the buffer size waits
    EXPECT_EQ(f.Read(2), 2);
    EXPECT_EQ(f.Read(3), 0);
    EXPECT_EQ(f.Read(0), 0x04);  // 1024 offered
    EXPECT_EQ(f.Read(0), 0x00);
    EXPECT_EQ(f.Read(1) & 0x80, 0);
}

TEST(SimCam, ResetLineAndReadyFollowTheModuleClock) {
    CamSettings s;
    s.ready_delay_ms = 100;
    SlotFixture f(s);
    EXPECT_EQ(f.Reg(0x00) & 1, 1);  // present
    f.SetReg(0x00, 0x80);
    f.SetReg(0x00, 0x00);
    EXPECT_EQ(f.cam->Observations().resets, 1);
    EXPECT_NE(f.Reg(0x1A) & 0x04, 0);  // not ready yet
    f.clock.Advance(std::chrono::milliseconds(100));
    EXPECT_EQ(f.Reg(0x1A) & 0x04, 0);
    f.card->UnplugCam();
    EXPECT_EQ(f.Reg(0x00) & 1, 0);
}

TEST(SimCam, BusyPortAndRoutingAreVisibleOnTheCard) {
    CamSettings s;
    s.port_busy_reads = 2;
    SlotFixture f(s);
    f.card->WriteBridgeRegister(kPort, 0x03000000u);
    uint32_t v = 0;
    int busy = 0;
    for (int i = 0; i < 4; ++i) {
        f.card->ReadBridgeRegister(kPort, &v);
        busy += (v & 0x80000000u) ? 1 : 0;
    }
    EXPECT_EQ(busy, 2);
    EXPECT_TRUE(f.card->CamClearPids().empty());
}

}  // namespace
}  // namespace board_sim

namespace board_sim {
namespace {

TEST(SimCam, TheCardFromTheEnvironmentCarriesAModuleUnlessTold) {
    const struct {
        const char* value;  // nullptr: unset
        bool present;
    } cases[] = {{nullptr, true}, {"1", true}, {"0", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "unset");
        if (c.value != nullptr) {
            setenv("ZENTAVO_SIM_CAM", c.value, 1);
        } else {
            unsetenv("ZENTAVO_SIM_CAM");
        }
        SimSettings s = SettingsFromEnvironment();
        EXPECT_EQ(s.cam, c.present);
        SimCard card(std::move(s));
        uint8_t control = 0;
        ASSERT_NE(card.I2cReadRegister(kController, 0x00, &control, 1), 0);
        EXPECT_EQ(control & 1, c.present ? 1 : 0);
        EXPECT_EQ(card.PluggedCam() != nullptr, c.present);
    }
    unsetenv("ZENTAVO_SIM_CAM");
}

}  // namespace
}  // namespace board_sim
