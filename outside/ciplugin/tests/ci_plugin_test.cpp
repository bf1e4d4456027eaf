// CI.plugin loaded by name as the player loads it, over Camvel on the simulated card with a
// simulated module. Camvel's workers run on the steady clock here: the checks wait for what the
// module does, with a generous bound.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>

#include "board/backend.h"
#include "board/kessle.h"
#include "board_sim/cam_module.h"
#include "board_sim/sim_card.h"
#include "pmt_builder.h"
#include "platform/clock.h"
#include "platform/dynamic_library.h"
#include "platform/ui_port.h"

namespace {

std::atomic<bool> g_no_module{false};
std::atomic<bool> g_ready{false};
std::atomic<int> g_reports{0};

uint16_t PlayerCallback(uint16_t code) {
    ++g_reports;
    if (code == 0) g_no_module = false;
    if (code == 1) g_no_module = true;
    if (code == 2) g_ready = false;
    if (code == 3) g_ready = true;
    return code;
}

bool WaitFor(const std::function<bool()>& done) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done()) {
        if (std::chrono::steady_clock::now() > limit) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

struct PluginFixture : ::testing::Test {
    std::shared_ptr<board_sim::SimCard> card;
    std::shared_ptr<board_sim::SimCam> cam;
    std::unique_ptr<platform::DynamicLibrary> plugin;
    platform::ScriptedUi ui;

    int (*switch_language)(int) = nullptr;
    int (*init)(uint16_t (*)(uint16_t), void*, void*) = nullptr;
    int (*show)(void*) = nullptr;
    int (*set_pmt)(const uint8_t*, uint8_t, const uint16_t*, int) = nullptr;
    int (*fini)() = nullptr;

    void SetUp() override {
        board_sim::SimSettings settings;
        card = std::make_shared<board_sim::SimCard>(std::move(settings));
        cam = std::make_shared<board_sim::SimCam>(board_sim::CamSettings{},
                                                  platform::SteadyClock::Instance());
        card->PlugCam(cam);
        board::SelectBackend(board_sim::MakeSimBackend(card));
        OpenBoard();
        std::string error;
        plugin = platform::DynamicLibrary::LoadFile(std::filesystem::path(ZT_BIN_DIR) / "CI.plugin",
                                                    &error);
        ASSERT_TRUE(plugin) << error;
        switch_language = plugin->Function<decltype(switch_language)>("KVEXSwitchLanguage");
        init = plugin->Function<decltype(init)>("KVEXInitCIPlugin");
        show = plugin->Function<decltype(show)>("KVEXShowConfigDlg");
        set_pmt = plugin->Function<decltype(set_pmt)>("KVEXSetAllPMT_ProgNum");
        fini = plugin->Function<decltype(fini)>("KVEXFiniCIPlugin");
        ASSERT_TRUE(switch_language && init && show && set_pmt && fini);
    }
    void TearDown() override {
        if (fini) fini();
        plugin.reset();
        board::SelectBackend(nullptr);
    }
};

TEST_F(PluginFixture, ReportsTheModuleAndRunsItsMenu) {
    switch_language(1);
    ASSERT_EQ(init(&PlayerCallback, &ui, &ui), 1);
    ASSERT_TRUE(WaitFor([] { return !g_no_module && g_ready; }));

    ui.QueueInput(std::string("2"));     // Check PIN
    ui.QueueInput(std::string("1234"));  // the hidden answer
    // then the menu comes back and the empty queue cancels it: the dialogue closes
    ASSERT_EQ(show(&ui), 1);
    ASSERT_TRUE(WaitFor([&] { return cam->Observations().menu_answers.size() >= 2; }));
    const auto seen = cam->Observations();
    ASSERT_EQ(seen.answers.size(), 1u);
    EXPECT_EQ(seen.answers[0], (std::vector<uint8_t>{0x01, '1', '2', '3', '4'}));
    EXPECT_EQ(seen.menu_answers.front(), 2);
    EXPECT_EQ(seen.menu_answers.back(), 0);
    bool told = false;
    for (const auto& shown : ui.History()) told |= shown.text == "PIN correct";
    EXPECT_TRUE(told);
}

TEST_F(PluginFixture, HandsCaPmtsToTheModule) {
    ASSERT_EQ(init(&PlayerCallback, &ui, &ui), 1);
    ASSERT_TRUE(WaitFor([] { return g_ready.load(); }));
    std::vector<uint8_t> record(1024, 0xFF);
    const auto section = camvel::test::Pmt(
        0x0123, camvel::test::CaDescriptor(0x4900, 0x1FF0), {{2, 0x401, {}}, {3, 0x402, {}}});
    std::copy(section.begin(), section.end(), record.begin());
    const uint16_t program = 0x0123;
    EXPECT_EQ(set_pmt(record.data(), 1, &program, 1), 0);
    ASSERT_TRUE(WaitFor([&] { return !cam->Services().empty(); }));
    EXPECT_EQ(cam->Services().begin()->first, 0x0123);
}

TEST_F(PluginFixture, RemovalIsReportedAndNoModuleIsSaid) {
    ASSERT_EQ(init(&PlayerCallback, &ui, &ui), 1);
    ASSERT_TRUE(WaitFor([] { return g_ready.load(); }));
    card->UnplugCam();
    ASSERT_TRUE(WaitFor([] { return g_no_module && !g_ready; }));
    EXPECT_EQ(show(&ui), 1);
    ASSERT_EQ(ui.History().size(), 1u);
    EXPECT_EQ(ui.History()[0].text, "No module in the slot.");
}

}  // namespace
