// The board operations: ordinal tables, the null board, choosing and switching boards, the remote
// callback and concurrent use.

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "board/backend.h"
#include "board/kessle.h"
#include "board/wirel.h"

namespace board {
namespace {

// Calls that reached a test board, with the arguments as the board saw them.
struct Call {
    std::string op;
    std::vector<uint32_t> args;
    // The defaulted equality compares op and every argument, so the tests can EXPECT_EQ whole
    // calls.
    bool operator==(const Call&) const = default;
};

// Test board that records each call into a log shared with the fixture and answers 7, so a result
// from it cannot be mistaken for the null board's 1. It keeps the callback it is given so that
// Press can raise events the way hardware would.
class RecordingBackend final : public Backend {
public:
    // The log is shared, but the mutex is only borrowed, so the fixture's log_mutex_ must outlive
    // every call into this board.
    explicit RecordingBackend(std::shared_ptr<std::vector<Call>> log, std::mutex* mutex)
        : log_(std::move(log)), mutex_(mutex) {}

    std::string_view Name() const override { return "recording"; }
    int32_t I2cWrite(uint8_t a, const uint8_t* bytes, uint32_t n) override {
        std::vector<uint32_t> args{a, n};
        // Logs the address, the count and then each byte, so a write of {0x18, 0x01} to 0x80 logs
        // {0x80, 2, 0x18, 0x01}.
        for (uint32_t i = 0; i < n; ++i) args.push_back(bytes[i]);
        return Log("I2cWrite", args);
    }
    int32_t I2cRead(uint8_t a, uint8_t* buffer, uint32_t n) override {
        // I2cRead fills with 0x42 and I2cReadRegister with 0x43, so a test can tell from the
        // buffer which read wrote it last.
        std::fill(buffer, buffer + n, 0x42);
        return Log("I2cRead", {a, n});
    }
    int32_t I2cReadRegister(uint8_t a, uint8_t r, uint8_t* buffer, uint32_t n) override {
        std::fill(buffer, buffer + n, 0x43);
        return Log("I2cReadRegister", {a, r, n});
    }
    int32_t OpenBoard() override { return Log("OpenBoard", {}); }
    int32_t CloseBoard() override { return Log("CloseBoard", {}); }
    int32_t ReadHardwareAddress(uint8_t* address) override {
        // Writes 1, 2, 3, … so each byte position is distinguishable.
        for (int i = 0; i < kHardwareAddressBytes; ++i) address[i] = static_cast<uint8_t>(i + 1);
        return Log("ReadHardwareAddress", {});
    }
    // A bool argument is logged as 0 or 1.
    int32_t SetPidFilterBypass(bool b) override { return Log("SetPidFilterBypass", {b}); }
    int32_t SelectLnbVoltage(uint8_t v) override { return Log("SelectLnbVoltage", {v}); }
    int32_t SetLnbPower(uint8_t v) override { return Log("SetLnbPower", {v}); }
    int32_t SetPidSlot(uint16_t pid, uint8_t slot, bool on) override {
        return Log("SetPidSlot", {pid, slot, on});
    }
    int32_t RegisterRemoteCallback(KessleRemoteCallback cb) override {
        // The stored callback is whatever the exports pass, namely RemoteSlot::Dispatch, not the
        // test's own function.
        callback_ = cb;
        return Log("RegisterRemoteCallback", {});
    }
    int32_t UnregisterRemoteCallback() override {
        callback_ = nullptr;
        return Log("UnregisterRemoteCallback", {});
    }
    int32_t WriteBridgeControl(uint32_t r, uint32_t v) override {
        return Log("WriteBridgeControl", {r, v});
    }
    int32_t WriteBridgeRegister(uint32_t r, uint32_t v) override {
        return Log("WriteBridgeRegister", {r, v});
    }
    int32_t ReadBridgeRegister(uint32_t r, uint32_t* v) override {
        *v = 0xCAFE;
        return Log("ReadBridgeRegister", {r});
    }
    int32_t PrepareStreamCapture() override { return Log("PrepareStreamCapture", {}); }
    int32_t BeginTableCapture() override { return Log("BeginTableCapture", {}); }
    int32_t EndTableCapture() override { return Log("EndTableCapture", {}); }
    int32_t AfterGraphRelease() override { return Log("AfterGraphRelease", {}); }

    // What a real board does when a remote key is pressed.
    void Press(uint8_t event, int32_t data) {
        // Calls the stored callback directly, as a board raising an event would, and does nothing
        // once it has been cleared.
        if (callback_ != nullptr) callback_(event, data);
    }

private:
    int32_t Log(const char* op, std::vector<uint32_t> args) {
        // Every logged operation answers 7.
        std::lock_guard lock(*mutex_);
        log_->push_back({op, std::move(args)});
        return 7;
    }
    std::shared_ptr<std::vector<Call>> log_;
    std::mutex* mutex_;
    KessleRemoteCallback callback_ = nullptr;
};

class BoardTest : public ::testing::Test {
protected:
    // Each test starts with no environment choice, no program preference, no remote callback and
    // the null board selected. TearDown repeats this so no test leaves its board, callback or
    // environment to the next one.
    void SetUp() override {
        ::unsetenv(kBoardEnvVar);
        SetPreferredBackend("");
        // The callback is dropped before the null board is selected, so switching boards has no
        // callback to move.
        UnregisterRemoteCallback();
        SelectBackend(MakeNullBackend());
    }
    void TearDown() override { SetUp(); }

    // Selects a recording board and returns a raw pointer to it (owned by the library).
    RecordingBackend* SelectRecording() {
        auto backend = std::make_unique<RecordingBackend>(log_, &log_mutex_);
        RecordingBackend* raw = backend.get();
        SelectBackend(std::move(backend));
        return raw;
    }
    std::vector<Call> Log() {
        // Returns a copy taken under the lock, so a caller can inspect it while boards keep
        // logging.
        std::lock_guard lock(log_mutex_);
        return *log_;
    }

    std::shared_ptr<std::vector<Call>> log_ = std::make_shared<std::vector<Call>>();
    std::mutex log_mutex_;
};

// Each ordinal table must list the operations in this order, with these ordinals and names. It
// also checks that dlsym, searching the whole process, resolves each name to the very function
// declared here, so the functions must be exported dynamically from the test binary.
TEST(BoardOrdinals, TablesListEveryOperationOnceUnderItsExportedName) {
    struct Expected {
        int ordinal;
        const char* name;
        void* function;
    };
    const Expected kessle[] = {
        {1, "OpenBoard", reinterpret_cast<void*>(&::OpenBoard)},
        {2, "CloseBoard", reinterpret_cast<void*>(&::CloseBoard)},
        {4, "ReadHardwareAddress", reinterpret_cast<void*>(&::ReadHardwareAddress)},
        {5, "SetPidFilterBypass", reinterpret_cast<void*>(&::SetPidFilterBypass)},
        {9, "SelectLnbVoltage", reinterpret_cast<void*>(&::SelectLnbVoltage)},
        {10, "SetLnbPower", reinterpret_cast<void*>(&::SetLnbPower)},
        {13, "SetPidSlot", reinterpret_cast<void*>(&::SetPidSlot)},
        {15, "RegisterRemoteCallback", reinterpret_cast<void*>(&::RegisterRemoteCallback)},
        {16, "UnregisterRemoteCallback", reinterpret_cast<void*>(&::UnregisterRemoteCallback)},
        {22, "WriteBridgeControl", reinterpret_cast<void*>(&::WriteBridgeControl)},
        {26, "WriteBridgeRegister", reinterpret_cast<void*>(&::WriteBridgeRegister)},
        {27, "ReadBridgeRegister", reinterpret_cast<void*>(&::ReadBridgeRegister)},
        {29, "PrepareStreamCapture", reinterpret_cast<void*>(&::PrepareStreamCapture)},
        {31, "BeginTableCapture", reinterpret_cast<void*>(&::BeginTableCapture)},
        {32, "EndTableCapture", reinterpret_cast<void*>(&::EndTableCapture)},
        {33, "AfterGraphRelease", reinterpret_cast<void*>(&::AfterGraphRelease)},
    };
    const Expected wirel[] = {
        {1, "I2cWrite", reinterpret_cast<void*>(&::I2cWrite)},
        {2, "I2cRead", reinterpret_cast<void*>(&::I2cRead)},
        {3, "I2cReadRegister", reinterpret_cast<void*>(&::I2cReadRegister)},
    };
    auto check = [](const auto& table, const auto& expected) {
        // ASSERT inside the lambda only leaves the lambda, so a size mismatch skips the per-entry
        // checks for that table.
        ASSERT_EQ(std::size(table), std::size(expected));
        for (size_t i = 0; i < std::size(expected); ++i) {
            SCOPED_TRACE(expected[i].name);
            EXPECT_EQ(table[i].ordinal, expected[i].ordinal);
            EXPECT_STREQ(table[i].name, expected[i].name);
            // Bound by name the way a module would bind it.
            EXPECT_EQ(::dlsym(RTLD_DEFAULT, table[i].name), expected[i].function);
        }
    };
    check(kKessleOperations, kessle);
    check(kWirelOperations, wirel);
}

TEST_F(BoardTest, NullBoardOpensAcknowledgesAndReadsZeroes) {
    uint8_t bytes[4] = {0x1F, 0x80, 0, 0};
    EXPECT_EQ(OpenBoard(), 1);
    struct Op {
        const char* name;
        int32_t result;
    };
    // Starts as all ones so the check below proves ReadBridgeRegister wrote 0.
    uint32_t reg = 0xFFFFFFFF;
    // Braced initialisers run in the order written, so the calls reach the board in this order,
    // opening first and closing last.
    const Op ops[] = {
        {"I2cWrite", I2cWrite(0x80, bytes, 2)},
        {"I2cWrite probe", I2cWrite(0xC0, bytes, 1)},
        {"SetPidFilterBypass", SetPidFilterBypass(1)},
        {"SelectLnbVoltage", SelectLnbVoltage(1)},
        {"SetLnbPower", SetLnbPower(0)},
        {"SetPidSlot", SetPidSlot(0x1FFF, 31, 0)},
        {"WriteBridgeControl", WriteBridgeControl(0x18, 0x90)},
        {"WriteBridgeRegister", WriteBridgeRegister(0x1C, 0x12345678)},
        {"ReadBridgeRegister", ReadBridgeRegister(0x1C, &reg)},
        {"PrepareStreamCapture", PrepareStreamCapture()},
        {"BeginTableCapture", BeginTableCapture()},
        {"EndTableCapture", EndTableCapture()},
        {"AfterGraphRelease", AfterGraphRelease()},
        {"CloseBoard", CloseBoard()},
    };
    for (const Op& op : ops) EXPECT_NE(op.result, 0) << op.name;
    EXPECT_EQ(reg, 0u);

    uint8_t buffer[8];
    // The 0xAA fill shows that a read of 3 bytes leaves bytes 3 to 7 untouched.
    std::memset(buffer, 0xAA, sizeof buffer);
    EXPECT_NE(I2cRead(0xC1, buffer, 3), 0);
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 8),
              (std::vector<uint8_t>{0, 0, 0, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA}));
    std::memset(buffer, 0xAA, sizeof buffer);
    EXPECT_NE(I2cReadRegister(0xD0, 0x1D, buffer, 2), 0);
    EXPECT_EQ(buffer[0], 0);
    EXPECT_EQ(buffer[1], 0);
    EXPECT_EQ(buffer[2], 0xAA);

    uint8_t mac[kHardwareAddressBufferBytes];
    // Bytes beyond kHardwareAddressBytes must still hold 0xAA after the read.
    std::memset(mac, 0xAA, sizeof mac);
    EXPECT_NE(ReadHardwareAddress(mac), 0);
    for (int i = 0; i < kHardwareAddressBufferBytes; ++i) {
        EXPECT_EQ(mac[i], i < kHardwareAddressBytes ? 0 : 0xAA) << "byte " << i;
    }
}

TEST_F(BoardTest, NullBuffersAreRefusedBeforeAnyBoardSeesThem) {
    SelectRecording();
    EXPECT_EQ(I2cWrite(0x80, nullptr, 2), 0);
    EXPECT_EQ(I2cRead(0x80, nullptr, 1), 0);
    EXPECT_EQ(I2cReadRegister(0x80, 0, nullptr, 1), 0);
    EXPECT_EQ(ReadHardwareAddress(nullptr), 0);
    EXPECT_EQ(ReadBridgeRegister(0x1C, nullptr), 0);
    EXPECT_EQ(RegisterRemoteCallback(nullptr, 0, 0), 0);
    // An empty log proves each null argument, including the null callback, was refused before any
    // board call.
    EXPECT_TRUE(Log().empty());
}

TEST_F(BoardTest, ArgumentsReachTheBoardNarrowedToTheirWidths) {
    SelectRecording();
    const uint8_t bytes[] = {0x18, 0x01};
    uint8_t buffer[2];
    uint32_t value = 0;
    struct Case {
        int32_t result;
        Call call;
    };
    // Each call runs while the array is built, in order, so log[i] is the call of cases[i]. Worked
    // cases: 0xABCD80→0x80, 0x1C1→0xC1, 0xFFFFFF01→1, 0x12345600→0, 0x51FFF→0x1FFF and 0x116→0x16.
    const Case cases[] = {
        {I2cWrite(0xABCD80, bytes, 2), {"I2cWrite", {0x80, 2, 0x18, 0x01}}},
        {I2cRead(0x1C1, buffer, 1), {"I2cRead", {0xC1, 1}}},
        {I2cReadRegister(0xD0, 0x31D, buffer, 2), {"I2cReadRegister", {0xD0, 0x1D, 2}}},
        {SetPidFilterBypass(1), {"SetPidFilterBypass", {1}}},
        {SelectLnbVoltage(0xFFFFFF01), {"SelectLnbVoltage", {1}}},
        {SetLnbPower(0x12345600), {"SetLnbPower", {0}}},
        {SetPidSlot(0x51FFF, 0x116, 1), {"SetPidSlot", {0x1FFF, 0x16, 1}}},
        {WriteBridgeControl(0x30, 1), {"WriteBridgeControl", {0x30, 1}}},
        {WriteBridgeRegister(0x1C, 0xDEADBEEF), {"WriteBridgeRegister", {0x1C, 0xDEADBEEF}}},
        {ReadBridgeRegister(8, &value), {"ReadBridgeRegister", {8}}},
        {OpenBoard(), {"OpenBoard", {}}},
        {AfterGraphRelease(), {"AfterGraphRelease", {}}},
    };
    const auto log = Log();
    ASSERT_EQ(log.size(), std::size(cases));
    for (size_t i = 0; i < log.size(); ++i) {
        // A 7 shows the board's result came back unchanged.
        EXPECT_EQ(cases[i].result, 7) << cases[i].call.op;
        EXPECT_EQ(log[i], cases[i].call) << cases[i].call.op;
    }
    EXPECT_EQ(value, 0xCAFEu);
    EXPECT_EQ(buffer[0], 0x43);
}

// The callbacks are free functions, so they report what they saw through these globals.
std::atomic<int> g_events{0};
std::atomic<int> g_last_data{0};
void CountEvent(uint8_t event, int32_t data) {
    // Adds the event code, so presses with events 2 and then 4 give a total of 6.
    g_events += event;
    g_last_data = data;
}
void UnregisterFromInside(uint8_t, int32_t) {
    ++g_events;
    // Unregistering from inside the callback clears the board's stored callback, so a second press
    // finds none.
    UnregisterRemoteCallback();
}

TEST_F(BoardTest, SwitchingBoardsMovesCallsAndTheRemoteCallback) {
    g_events = 0;
    RecordingBackend* first = SelectRecording();
    ASSERT_NE(RegisterRemoteCallback(&CountEvent, 0, 0), 0);
    first->Press(2, -5);
    EXPECT_EQ(g_events, 2);
    EXPECT_EQ(g_last_data, -5);

    // While a callback is installed, selecting a new board must end with the old board's
    // UnregisterRemoteCallback followed by the new board's RegisterRemoteCallback. Both boards
    // write to the same log.
    RecordingBackend* second = SelectRecording();  // the first board is gone now
    EXPECT_EQ(ActiveBackendName(), "recording");
    const auto switched = Log();
    ASSERT_GE(switched.size(), 2u);
    EXPECT_EQ(switched[switched.size() - 2].op, "UnregisterRemoteCallback") << "old board";
    EXPECT_EQ(switched.back().op, "RegisterRemoteCallback") << "new board";
    const size_t before = switched.size();
    second->Press(4, 9);
    EXPECT_EQ(g_events, 6);
    EXPECT_EQ(g_last_data, 9);
    // The log grows by exactly one entry and the result is 7, so only the selected board answered.
    EXPECT_EQ(OpenBoard(), 7);
    EXPECT_EQ(Log().size(), before + 1);

    UnregisterRemoteCallback();
    // After unregistering, the board holds no callback, so the count stays at 6.
    second->Press(5, 0);
    EXPECT_EQ(g_events, 6) << "no event after unregistering";

    SelectBackend(MakeNullBackend());
    EXPECT_EQ(ActiveBackendName(), kNullBackendName);
    const size_t after = Log().size();
    EXPECT_EQ(OpenBoard(), 1);
    // The size is unchanged because the null board answered 1 and logs nothing.
    EXPECT_EQ(Log().size(), after) << "the null board answered, not the recording one";
}

TEST_F(BoardTest, CallbackMayUnregisterItself) {
    g_events = 0;
    RecordingBackend* board = SelectRecording();
    ASSERT_NE(RegisterRemoteCallback(&UnregisterFromInside, 0, 0), 0);
    board->Press(1, 0);
    board->Press(1, 0);
    EXPECT_EQ(g_events, 1);
}

TEST_F(BoardTest, RegistryChoosesByProgramSettingThenEnvironmentThenDefault) {
    ASSERT_TRUE(RegisterBackend("fake", [] { return MakeNullBackend(); }));
    // A taken name and an empty name are both refused.
    EXPECT_FALSE(RegisterBackend("fake", [] { return MakeNullBackend(); })) << "name taken";
    EXPECT_FALSE(RegisterBackend("", [] { return MakeNullBackend(); }));
    const auto names = RegisteredBackends();
    EXPECT_NE(std::find(names.begin(), names.end(), "null"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), "fake"), names.end());

    // Unknown names, including a path-like one, produce no backend, and a failed selection keeps
    // the current board.
    EXPECT_EQ(CreateBackend("nosuch"), nullptr);
    EXPECT_EQ(CreateBackend("../../etc/x"), nullptr);
    EXPECT_FALSE(SelectBackendByName("nosuch"));
    EXPECT_EQ(ActiveBackendName(), kNullBackendName) << "a failed choice keeps the board";

    struct Case {
        const char* what;
        const char* preferred;
        const char* env;  // nullptr: unset
        const char* chosen;
    };
    // Precedence: the program setting, then the environment variable, then the null board while no
    // simulated card is registered.
    const Case cases[] = {
        {"nothing set: null without a simulated card", "", nullptr, "null"},
        {"environment", "", "fake", "fake"},
        {"program setting wins over the environment", "null", "fake", "null"},
        {"program setting alone", "fake", nullptr, "fake"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetPreferredBackend(c.preferred);
        if (c.env != nullptr) ::setenv(kBoardEnvVar, c.env, 1);
        else ::unsetenv(kBoardEnvVar);
        EXPECT_EQ(ChosenBackendName(), c.chosen);
    }

    // An unknown name in the environment falls back to the default board at the first call.
    SetPreferredBackend("");
    ::setenv(kBoardEnvVar, "nosuch", 1);
    // Clearing the board makes the next call choose again; the environment names an unknown board,
    // so the choice falls back to null and OpenBoard answers 1.
    SelectBackend(nullptr);
    EXPECT_EQ(ActiveBackendName(), kNullBackendName);
    EXPECT_EQ(OpenBoard(), 1);

    // Once a simulated card registers itself it becomes the default.
    ::unsetenv(kBoardEnvVar);
    // Function-local statics are built the first time control reaches them, so the simulated card
    // registers here and stays registered for the rest of the process.
    static std::atomic<int> sim_created{0};
    static BackendRegistrar registrar{kSimBackendName, [] {
                                          ++sim_created;
                                          return MakeNullBackend();
                                      }};
    // ChosenBackendName only reports the choice; sim_created ending at 1 after OpenBoard shows
    // that the factory ran once, for the board actually built.
    EXPECT_EQ(ChosenBackendName(), kSimBackendName);
    SelectBackend(nullptr);
    EXPECT_EQ(OpenBoard(), 1);
    EXPECT_EQ(sim_created, 1);
}

// Counts the calls that reach it; many of them run at once.
class CountingBackend final : public Backend {
public:
    // Every instance shares one atomic counter, so the total does not depend on which board
    // answered.
    explicit CountingBackend(std::shared_ptr<std::atomic<int>> calls) : calls_(std::move(calls)) {}
    std::string_view Name() const override { return "counting"; }
    int32_t I2cWrite(uint8_t, const uint8_t*, uint32_t) override { return Count(); }
    int32_t I2cRead(uint8_t, uint8_t*, uint32_t) override { return Count(); }
    int32_t I2cReadRegister(uint8_t, uint8_t, uint8_t*, uint32_t) override { return Count(); }
    int32_t OpenBoard() override { return Count(); }
    int32_t CloseBoard() override { return Count(); }
    int32_t ReadHardwareAddress(uint8_t*) override { return Count(); }
    int32_t SetPidFilterBypass(bool) override { return Count(); }
    int32_t SelectLnbVoltage(uint8_t) override { return Count(); }
    int32_t SetLnbPower(uint8_t) override { return Count(); }
    int32_t SetPidSlot(uint16_t, uint8_t, bool) override { return Count(); }
    // The callback operations are not counted, so only the threads' calls make up the total.
    int32_t RegisterRemoteCallback(KessleRemoteCallback) override { return 1; }
    int32_t UnregisterRemoteCallback() override { return 1; }
    int32_t WriteBridgeControl(uint32_t, uint32_t) override { return Count(); }
    int32_t WriteBridgeRegister(uint32_t, uint32_t) override { return Count(); }
    int32_t ReadBridgeRegister(uint32_t, uint32_t*) override { return Count(); }
    int32_t PrepareStreamCapture() override { return Count(); }
    int32_t BeginTableCapture() override { return Count(); }
    int32_t EndTableCapture() override { return Count(); }
    int32_t AfterGraphRelease() override { return Count(); }

private:
    int32_t Count() {
        ++*calls_;
        return 1;
    }
    std::shared_ptr<std::atomic<int>> calls_;
};

// Four threads make 2000 calls each while the main thread replaces the board 200 times. Every call
// must succeed and the shared counter must reach exactly 8000, so no call is lost or refused
// during a switch.
TEST_F(BoardTest, ConcurrentCallsWhileBoardsAreSwitchedAllArrive) {
    auto calls = std::make_shared<std::atomic<int>>(0);
    SelectBackend(std::make_unique<CountingBackend>(calls));
    constexpr int kThreads = 4;
    constexpr int kCallsPerThread = 2000;
    std::atomic<int> failed{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&failed, t] {
            uint8_t bytes[2] = {0x1F, static_cast<uint8_t>(t)};
            uint32_t value = 0;
            for (int i = 0; i < kCallsPerThread; ++i) {
                // Rotates through three operations, each with a non-null buffer so none is refused
                // at the export boundary; i stays below 2000, so the pid survives narrowing to 16
                // bits.
                const int32_t r = (i % 3 == 0)   ? I2cWrite(0x80, bytes, 2)
                                  : (i % 3 == 1) ? ReadBridgeRegister(0x1C, &value)
                                                 : SetPidSlot(i, t, 1);
                if (r == 0) ++failed;
            }
        });
    }
    for (int i = 0; i < 200; ++i) SelectBackend(std::make_unique<CountingBackend>(calls));
    for (auto& th : threads) th.join();
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(*calls, kThreads * kCallsPerThread);
}

}  // namespace
}  // namespace board
