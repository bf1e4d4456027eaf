// CI.plugin: loads Camvel, keeps its timer running, turns its events into the player's module
// flags and shows the module's dialogues on the player's UI port from a thread of its own, so
// Camvel's event thread never waits for the user.

#include "ciplugin/ci_plugin.h"

#include <dlfcn.h>

#include <array>
#include <filesystem>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "camvel/camvel.h"
#include "mmi_dialogue.h"
#include "platform/debug.h"
#include "platform/dynamic_library.h"
#include "platform/program_dir.h"
#include "platform/ui_port.h"

namespace ciplugin {
namespace {

// Resolved beside the plug-in's own folder through platform::ModulePath.
constexpr char kDriverName[] = "Camvel.dll";
constexpr auto kTimerPeriod = std::chrono::milliseconds(10);
constexpr int kClockEveryTicks = 100;  // the module's time is refreshed once a second
// Player callback codes.
constexpr uint16_t kModulePresent = 0, kNoModule = 1, kNotReady = 2, kReady = 3;

// The plug-in's own folder: Camvel lies beside it.
std::filesystem::path OwnDirectory() {
    // dladdr on one of the plug-in's own functions gives the path of the loaded plug-in file; if
    // that fails, the executable's folder is used instead.
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&OwnDirectory), &info) == 0 || info.dli_fname == nullptr) {
        return platform::ExecutableDirectory();
    }
    return std::filesystem::path(info.dli_fname).parent_path();
}

// The Camvel exports the plug-in calls.
struct Driver {
    std::unique_ptr<platform::DynamicLibrary> library;
    int (*initialize)(CiEventCallback, CiSecondCallback, uint32_t) = nullptr;
    int (*exit)() = nullptr;
    int (*enter_main_menu)(int) = nullptr;
    int (*enter_sub_menu)(int) = nullptr;
    int (*exit_menu)() = nullptr;
    int (*set_pin_code)(const char*, int) = nullptr;
    int (*set_all_pmt_prog_num)(const uint8_t*, int, const uint16_t*, int) = nullptr;
    int (*set_utc_time)(const uint32_t*) = nullptr;
    int (*timer_process)() = nullptr;

    bool Load() {
        std::string error;
        library = platform::DynamicLibrary::LoadFile(
            platform::ModulePath(kDriverName, OwnDirectory()), &error);
        if (!library) {
            platform::DebugPrintf("CI.plugin: %s\n", error.c_str());
            return false;
        }
        // Looks up each export by name with its exact pointer type; the && chain stops at the
        // first missing export and Load returns false, and Init then discards the driver.
        auto need = [this](auto& fn, const char* name) {
            fn = library->Function<std::remove_reference_t<decltype(fn)>>(name);
            return fn != nullptr;
        };
        return need(initialize, "CI_Initialize") && need(exit, "CI_ExitCI") &&
               need(enter_main_menu, "CI_EnterMainMenu") && need(enter_sub_menu, "CI_EnterSubMenu") &&
               need(exit_menu, "CI_ExitMenu") && need(set_pin_code, "CI_SetPinCode") &&
               need(set_all_pmt_prog_num, "CI_SetAllPMT_ProgNum") &&
               need(set_utc_time, "CI_SetUTC_time") && need(timer_process, "CI_TimerProcess");
    }
};

// The plug-in's one instance: the player loads it once.
class Plugin {
public:
    // A function-local static, built once on first use even when several threads call at the same
    // time.
    static Plugin& Instance() {
        static Plugin plugin;
        return plugin;
    }

    void SetLanguage(bool english) {
        std::lock_guard lock(mutex_);
        language_ = english ? Language::English : Language::Chinese;
    }

    bool Init(KvexPlayerCallback callback, platform::UiPort* ui) {
        // Stops any running instance first, so a second Init restarts the plug-in.
        Fini();
        auto driver = std::make_unique<Driver>();
        if (!driver->Load()) return false;
        {
            std::lock_guard lock(mutex_);
            callback_ = callback;
            ui_ = ui;
            driver_ = std::move(driver);
            running_ = true;
        }
        // Sets the player's flags to no module and not ready before the driver starts; OnEvent
        // changes them later.
        Report(kNoModule);
        Report(kNotReady);
        SetClock();
        // Called outside the lock with running_ already true, so events that arrive at once are
        // queued and later handled by the dialogue thread.
        driver_->initialize(&Plugin::OnEvent, &Plugin::OnSecond, 0);
        timer_ = std::thread([this] { TimerLoop(); });
        dialogue_ = std::thread([this] { DialogueLoop(); });
        return true;
    }

    // running_ is cleared under the lock and both threads are woken and joined before the driver
    // exits, so neither thread calls into the driver afterwards. Queued events are then dropped.
    void Fini() {
        {
            std::lock_guard lock(mutex_);
            if (!running_) return;
            running_ = false;
        }
        wake_.notify_all();
        if (timer_.joinable()) timer_.join();
        if (dialogue_.joinable()) dialogue_.join();
        driver_->exit();
        std::lock_guard lock(mutex_);
        events_.clear();
        driver_.reset();
        callback_ = nullptr;
        ui_ = nullptr;
    }

    // A non-null port replaces the stored one, and later dialogues use it too. Returns 0 with an
    // error box when not running; otherwise 1, with an information box when the main menu call
    // returns a negative value.
    int ShowConfig(platform::UiPort* ui) {
        std::unique_lock lock(mutex_);
        if (ui != nullptr) ui_ = ui;
        platform::UiPort* port = ui_;
        const Language language = language_;
        if (!running_) {
            lock.unlock();
            if (port != nullptr) {
                port->MessageBox(TextOf(language, Text::NotLoaded), TextOf(language, Text::Title),
                                 platform::MessageIcon::Error, platform::MessageButtons::Ok);
            }
            return 0;
        }
        // The function pointer is copied under the lock and called after unlocking, so the driver
        // can raise events while the menu opens.
        auto* enter = driver_->enter_main_menu;
        lock.unlock();
        if (enter(0) < 0 && port != nullptr) {
            port->MessageBox(TextOf(language, Text::NoModule), TextOf(language, Text::Title),
                             platform::MessageIcon::Information, platform::MessageButtons::Ok);
        }
        return 1;
    }

    // Returns -1 when not running or when either pointer is null.
    int SetPmt(const uint8_t* data, uint8_t count, const uint16_t* program_number, int priority) {
        std::unique_lock lock(mutex_);
        if (!running_ || data == nullptr || program_number == nullptr) return -1;
        auto* send = driver_->set_all_pmt_prog_num;
        lock.unlock();
        // Only the first programme number is passed, in a zeroed array of kMaxPmtRecords entries;
        // the remaining entries stay 0.
        std::array<uint16_t, camvel::kMaxPmtRecords> numbers{};
        numbers[0] = *program_number;
        return send(data, count, numbers.data(), priority);
    }

private:
    struct Event {
        int code;
        std::vector<uint8_t> data;
    };

    // Copies the event bytes, so the queued data outlives the driver's buffer; null data or a
    // non-positive length gives an empty vector.
    static int OnEvent(int event, void* data, int length) {
        auto* bytes = static_cast<const uint8_t*>(data);
        Instance().Dispatch(event, bytes != nullptr && length > 0
                                       ? std::vector<uint8_t>(bytes, bytes + length)
                                       : std::vector<uint8_t>{});
        return 0;
    }
    static void OnSecond(int code, int value) {
        platform::DebugPrintf("CI.plugin: module reply %d: %d\n", code, value);
    }

    // Reads the callback under the lock but calls it unlocked, so a callback that calls back into
    // the plug-in does not block on mutex_.
    void Report(uint16_t code) {
        KvexPlayerCallback callback = nullptr;
        {
            std::lock_guard lock(mutex_);
            callback = callback_;
        }
        if (callback != nullptr) callback(code);
    }

    // Three events become player flags at once; empty data counts as not 1, so a start event with
    // no data reports no module and not ready. Every other event is queued for the dialogue
    // thread.
    void Dispatch(int event, std::vector<uint8_t> data) {
        switch (event) {
            case camvel::kEventModuleStarted:
                if (!data.empty() && data[0] == 1) {
                    Report(kModulePresent);
                } else {
                    Report(kNoModule);
                    Report(kNotReady);
                }
                return;
            case camvel::kEventCaReady:
                Report(!data.empty() && data[0] == 1 ? kReady : kNotReady);
                return;
            case camvel::kEventSlotStatus:
                if (!data.empty()) Report(data[0] == 1 ? kModulePresent : kNoModule);
                return;
            default:
                break;
        }
        {
            std::lock_guard lock(mutex_);
            events_.push_back({event, std::move(data)});
        }
        wake_.notify_all();
    }

    // Handles queued events in order on its own thread. Each dialogue is built from the driver's
    // menu functions under the lock, then run unlocked so waiting for the user blocks neither the
    // driver's event thread nor Fini's signal. The loop stops once running_ is cleared and the
    // current dialogue returns.
    void DialogueLoop() {
        std::unique_lock lock(mutex_);
        while (running_) {
            wake_.wait(lock, [this] { return !running_ || !events_.empty(); });
            while (running_ && !events_.empty()) {
                Event e = std::move(events_.front());
                events_.pop_front();
                platform::UiPort* ui = ui_;
                MmiDialogue dialogue({driver_->enter_sub_menu, driver_->exit_menu, driver_->set_pin_code});
                dialogue.SetLanguage(language_);
                lock.unlock();
                dialogue.Handle(ui, e.code, e.data);
                lock.lock();
            }
        }
    }

    // Sends the seconds since the epoch, cut to 32 bits, followed by a zero word.
    void SetClock() {
        const auto now = std::chrono::system_clock::now();
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch());
        const uint32_t time[2] = {uint32_t(seconds.count()), 0};
        driver_->set_utc_time(time);
    }

    // Each pass waits 10 ms, or less if Fini wakes it, then runs the driver's timer unlocked.
    // Ticks 100, 200 and so on also refresh the clock.
    void TimerLoop() {
        int ticks = 0;
        std::unique_lock lock(mutex_);
        while (running_) {
            wake_.wait_for(lock, kTimerPeriod, [this] { return !running_; });
            if (!running_) break;
            lock.unlock();
            driver_->timer_process();
            if (++ticks % kClockEveryTicks == 0) SetClock();
            lock.lock();
        }
    }

    // mutex_ guards the settings, running_ and the event queue; wake_ is signalled both for new
    // events and for stopping.
    std::mutex mutex_;
    std::condition_variable wake_;
    Language language_ = Language::English;
    KvexPlayerCallback callback_ = nullptr;
    platform::UiPort* ui_ = nullptr;
    std::unique_ptr<Driver> driver_;
    bool running_ = false;
    std::deque<Event> events_;
    std::thread timer_;
    std::thread dialogue_;
};

}  // namespace
}  // namespace ciplugin

using ciplugin::Plugin;

extern "C" int KVEXSwitchLanguage(int english) {
    Plugin::Instance().SetLanguage(english != 0);
    return 1;
}

extern "C" int KVEXInitCIPlugin(KvexPlayerCallback callback, void* main_window, void* /*main_window2*/) {
    try {
        // Exceptions from Init, such as a failure to start a thread, are logged and reported as 0.
        return Plugin::Instance().Init(callback, static_cast<platform::UiPort*>(main_window)) ? 1 : 0;
    } catch (const std::exception& e) {
        platform::DebugPrintf("CI.plugin: %s\n", e.what());
        return 0;
    }
}

extern "C" int KVEXShowConfigDlg(void* main_window) {
    try {
        return Plugin::Instance().ShowConfig(static_cast<platform::UiPort*>(main_window));
    } catch (const std::exception& e) {
        platform::DebugPrintf("CI.plugin: %s\n", e.what());
        return 0;
    }
}

extern "C" int KVEXSetAllPMT_ProgNum(const uint8_t* data, uint8_t count,
                                     const uint16_t* program_number, int priority) {
    return Plugin::Instance().SetPmt(data, count, program_number, priority);
}

extern "C" int KVEXFiniCIPlugin(void) {
    Plugin::Instance().Fini();
    return 1;
}
