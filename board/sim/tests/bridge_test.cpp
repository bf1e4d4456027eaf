// The bridge chip: stream input, hold bit, PID slots, LNB supply, hardware address, remote
// control, the CI slot and the backend registration.

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "board/backend.h"
#include "board/kessle.h"
#include "remote_listener.h"
#include "sim_fixture.h"

namespace board_sim::test {
namespace {

TEST(SimBridge, StreamRunsWithControl30SetAndNoHold) {
    CardFixture f;
    EXPECT_FALSE(f.card->StreamRunning());
    f.card->WriteBridgeControl(0x30, 1);
    EXPECT_TRUE(f.card->StreamRunning());
    f.card->WriteBridgeRegister(8, 0xFFFFFFFF);
    EXPECT_EQ(f.card->BridgeRegister(8), 0x3FFFFu) << "18 bits wide";
    EXPECT_FALSE(f.card->StreamRunning()) << "held";
    f.card->WriteBridgeRegister(8, 0x3FFFE);
    EXPECT_TRUE(f.card->StreamRunning());
    f.card->WriteBridgeControl(0x30, 0);
    EXPECT_FALSE(f.card->StreamRunning());
}

TEST(SimBridge, PidSlotsAndBypass) {
    CardFixture f;
    const auto initial = f.card->PidSlots();
    ASSERT_EQ(initial.size(), size_t(kPidSlots));
    EXPECT_EQ(initial[0], (PidSlot{0x1FFF, false}));
    EXPECT_EQ(f.card->SetPidSlot(0x0100, 2, true), 1);
    EXPECT_EQ(f.card->SetPidSlot(0x0101, 63, true), 1);
    EXPECT_EQ(f.card->SetPidSlot(0x0102, 64, true), 0) << "no such slot";
    const auto slots = f.card->PidSlots();
    EXPECT_EQ(slots[2], (PidSlot{0x0100, true}));
    EXPECT_EQ(slots[63], (PidSlot{0x0101, true}));
    EXPECT_FALSE(f.card->PidFilterBypassed());
    f.card->SetPidFilterBypass(true);
    EXPECT_TRUE(f.card->PidFilterBypassed());
}

TEST(SimBridge, OpenHardwareAddressAndLnb) {
    SimSettings s;
    s.faults.no_card = true;
    CardFixture missing(s);
    EXPECT_EQ(missing.card->OpenBoard(), 0);
    CardFixture f;
    EXPECT_EQ(f.card->OpenBoard(), 1);
    EXPECT_TRUE(f.card->IsOpen());
    uint8_t address[16] = {};
    f.card->ReadHardwareAddress(address);
    EXPECT_EQ(std::vector<uint8_t>(address, address + 6),
              std::vector<uint8_t>(f.card->Settings().hardware_address.begin(),
                                   f.card->Settings().hardware_address.end()));
    f.card->SetLnbPower(1);
    f.card->SelectLnbVoltage(1);
    EXPECT_TRUE(f.card->Lnb().power);
    EXPECT_TRUE(f.card->Lnb().high_voltage);
}

class FakeCam final : public CamModel {
public:
    void Reset() override { ++resets; }
    bool Ready() const override { return true; }
    uint8_t ReadAttribute(uint16_t a) override { return uint8_t(a * 3); }
    void WriteAttribute(uint16_t a, uint8_t v) override { last = {a, v}; }
    uint8_t ReadIo(uint8_t r) override { return uint8_t(0x40 + r); }
    void WriteIo(uint8_t r, uint8_t v) override { last = {r, v}; }
    int resets = 0;
    std::pair<uint16_t, uint8_t> last{};
};

TEST(SimBridge, CiSlotReadsEmptyUntilAModuleIsPlugged) {
    CardFixture f;
    uint32_t port = 0;
    EXPECT_EQ(f.Reg(0x80, 0x00) & 1, 0);
    EXPECT_EQ(f.Reg(0x80, 0x1A) & 4, 4) << "not ready";
    f.card->WriteBridgeRegister(0x1C, 0x03000000 | 0x10 << 8);
    f.card->ReadBridgeRegister(0x1C, &port);
    EXPECT_EQ(port, 0xFFu);

    auto cam = std::make_shared<FakeCam>();
    f.card->PlugCam(cam);
    EXPECT_EQ(f.Reg(0x80, 0x00) & 1, 1);
    EXPECT_EQ(f.Reg(0x80, 0x1A) & 4, 0);
    f.card->WriteBridgeRegister(0x1C, 0x03000000 | 0x10 << 8);
    f.card->ReadBridgeRegister(0x1C, &port);
    EXPECT_EQ(port, 0x30u) << "attribute memory";
    f.Write(0x80, {0x00, 0x04});  // I/O mode
    f.card->WriteBridgeRegister(0x1C, 0x03000000 | 0x01 << 8);
    f.card->ReadBridgeRegister(0x1C, &port);
    EXPECT_EQ(port, 0x41u);
    f.card->WriteBridgeRegister(0x1C, 0x02000000 | 0x00 << 8 | 0x9F);
    EXPECT_EQ(cam->last, (std::pair<uint16_t, uint8_t>{0, 0x9F}));
    f.Write(0x80, {0x00, 0x80});
    EXPECT_EQ(cam->resets, 1);
}

std::atomic<int> g_events{0};
std::atomic<int32_t> g_last_data{0};
void CountEvent(uint8_t event, int32_t data) {
    g_events += event;
    g_last_data = data;
}

TEST(SimBridge, RemoteEventsReachTheCallbackOnlyWhileRegistered) {
    CardFixture f;
    g_events = 0;
    f.card->InjectRemoteEvent(5, 1);
    EXPECT_EQ(g_events, 0);
    f.card->RegisterRemoteCallback(&CountEvent);
    f.card->InjectRemoteEvent(5, -7);
    EXPECT_EQ(g_events, 5);
    EXPECT_EQ(g_last_data, -7);
    f.card->UnregisterRemoteCallback();
    f.card->InjectRemoteEvent(5, 1);
    EXPECT_EQ(g_events, 5);
}

TEST(SimBridge, RemoteSocketLinesAreParsed) {
    struct Case {
        const char* text;
        bool ok;
        uint8_t event;
        int32_t data;
    };
    const Case cases[] = {
        {"3 12", true, 3, 12}, {"0x10 -1\n", true, 16, -1}, {"255 2147483647", true, 255, 2147483647},
        {"256 1", false, 0, 0}, {"3", false, 0, 0}, {"3 4 5", false, 0, 0}, {"", false, 0, 0},
        {"a b", false, 0, 0},
    };
    for (const Case& c : cases) {
        uint8_t event = 0;
        int32_t data = 0;
        EXPECT_EQ(RemoteListener::Parse(c.text, event, data), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(event, c.event) << c.text;
            EXPECT_EQ(data, c.data) << c.text;
        }
    }
}

TEST(SimBridge, RemoteSocketDeliversToTheCallback) {
    SimSettings s;
    s.remote_socket = true;
    CardFixture f(s);
    g_events = 0;
    f.card->RegisterRemoteCallback(&CountEvent);
    const std::string path = f.card->RemoteSocketPath();
    ASSERT_FALSE(path.empty());
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    const char message[] = "9 42";
    ASSERT_EQ(::sendto(fd, message, sizeof message - 1, 0, reinterpret_cast<sockaddr*>(&addr), sizeof addr),
              ssize_t(sizeof message - 1));
    ::close(fd);
    // Delivery is asynchronous: wait for the event itself, not for a time.
    for (int i = 0; i < 2000 && g_events == 0; ++i) std::this_thread::yield(), usleep(1000);
    EXPECT_EQ(g_events, 9);
    EXPECT_EQ(g_last_data, 42);
}

TEST(SimBridge, SimIsRegisteredAsABoard) {
    const auto names = board::RegisteredBackends();
    EXPECT_NE(std::find(names.begin(), names.end(), "sim"), names.end());
    auto card = std::make_shared<SimCard>(Card("sat-kind1-c0"));
    board::SelectBackend(MakeSimBackend(card));
    EXPECT_EQ(ActiveSimCard(), card);
    EXPECT_EQ(SetLnbPower(1), 1);
    EXPECT_TRUE(card->Lnb().power);
    board::SelectBackend(nullptr);
}

}  // namespace
}  // namespace board_sim::test
