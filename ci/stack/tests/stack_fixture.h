#pragma once
// The host stack on the simulated card with a simulated module, on a manual clock, driven round
// by round without worker threads.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "board/backend.h"
#include "board/kessle.h"
#include "board_sim/cam_module.h"
#include "board_sim/sim_card.h"
#include "dorvane/dorvane.h"
#include "platform/clock.h"
#include "stack.h"

namespace camvel::test {

struct Recorded {
    int event;
    Bytes data;
};

// The callbacks are plain functions: they record into one process-wide list.
class EventLog {
public:
    static EventLog& Instance() {
        static EventLog log;
        return log;
    }
    static int OnEvent(int event, void* data, int length) {
        auto* bytes = static_cast<uint8_t*>(data);
        Instance().Add({event, bytes ? Bytes(bytes, bytes + length) : Bytes{}});
        return 0;
    }
    static void OnSecond(int code, int value) { Instance().Add({1000 + code, {uint8_t(value)}}); }
    void Add(Recorded r) {
        std::lock_guard lock(mutex_);
        events_.push_back(std::move(r));
    }
    std::vector<Recorded> Events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    std::vector<Recorded> Of(int event) const {
        std::vector<Recorded> out;
        for (const auto& e : Events()) {
            if (e.event == event) out.push_back(e);
        }
        return out;
    }
    std::vector<int> Codes() const {
        std::vector<int> out;
        for (const auto& e : Events()) out.push_back(e.event);
        return out;
    }
    void Clear() {
        std::lock_guard lock(mutex_);
        events_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<Recorded> events_;
};

inline std::string StringAt(const Bytes& data, size_t offset) {
    if (offset >= data.size()) return {};
    return std::string(reinterpret_cast<const char*>(data.data() + offset));
}

struct StackFixture {
    platform::ManualClock clock;
    std::shared_ptr<board_sim::SimCard> card;
    std::shared_ptr<board_sim::SimCam> cam;
    std::unique_ptr<Stack> stack;

    explicit StackFixture(board_sim::CamSettings settings = {}, bool inserted = true) {
        EventLog::Instance().Clear();
        board_sim::SimSettings s;
        s.clock = &clock;
        card = std::make_shared<board_sim::SimCard>(std::move(s));
        cam = std::make_shared<board_sim::SimCam>(std::move(settings), clock);
        if (inserted) card->PlugCam(cam);
        board::SelectBackend(board_sim::MakeSimBackend(card));
        OpenBoard();
        DorvaneSetClock(&clock);
        stack = std::make_unique<Stack>(clock, &EventLog::OnEvent, &EventLog::OnSecond, 0);
        stack->Open();
    }
    ~StackFixture() {
        stack.reset();
        DorvaneSetClock(nullptr);
        board::SelectBackend(nullptr);
    }

    // Runs rounds until `done` holds; false when it did not within `rounds`.
    bool RunUntil(const std::function<bool()>& done, int rounds = 3000) {
        for (int i = 0; i < rounds; ++i) {
            if (done()) return true;
            stack->RunRound();
        }
        return done();
    }
    void Run(int rounds) {
        for (int i = 0; i < rounds; ++i) stack->RunRound();
    }
    bool Started() { return stack->SlotAt(0).HasModule() && stack->SlotAt(0).CaReady(); }
    bool StartUp() { return RunUntil([this] { return Started(); }); }
    bool HasEvent(int event) const { return !EventLog::Instance().Of(event).empty(); }
    bool WaitEvent(int event, int rounds = 1000) {
        return RunUntil([&] { return HasEvent(event); }, rounds);
    }
    board_sim::CamObservations Seen() const { return cam->Observations(); }
};

}  // namespace camvel::test
