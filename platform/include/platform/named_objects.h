#pragma once
// Named cross-process mutex and event. They live as files in the per-user runtime directory and
// are held through file locks, so the kernel releases them when their owner dies: no lock and no
// instance marker survives a crash.

#include <chrono>
#include <memory>
#include <string>

namespace platform {

// A mutex shared by every process and thread that opens the same name; recursive for the owning
// thread, like the Windows mutex it stands for.
class NamedMutex {
public:
    // Opens (creating when needed) the mutex `name`. Throws std::system_error when the runtime
    // directory cannot be used.
    explicit NamedMutex(const std::string& name);
    ~NamedMutex();
    NamedMutex(const NamedMutex&) = delete;
    NamedMutex& operator=(const NamedMutex&) = delete;

    void lock();
    bool try_lock();
    // Waits at most `timeout`; false when the mutex was not obtained.
    bool try_lock_for(std::chrono::milliseconds timeout);
    void unlock();

private:
    struct State;
    std::unique_ptr<State> state_;
};

// A named event. Creating it marks the name as present until the creator (and every other opener)
// has closed it or died; Exists() is how a second instance of a program finds the first. Set,
// Reset and Wait work across processes.
class NamedEvent {
public:
    enum class Reset { Auto, Manual };

    // Creates the event or opens it when it exists already (then `reset` and `initially_set` are
    // ignored, as on Windows). Throws std::system_error when the runtime directory cannot be used.
    static std::unique_ptr<NamedEvent> Create(const std::string& name, Reset reset,
                                              bool initially_set);
    // Opens an existing event; nullptr when no live process holds it.
    static std::unique_ptr<NamedEvent> Open(const std::string& name);
    // True when some live process holds an event of that name.
    static bool Exists(const std::string& name);

    ~NamedEvent();
    NamedEvent(const NamedEvent&) = delete;
    NamedEvent& operator=(const NamedEvent&) = delete;

    void Set();
    void ResetEvent();
    // Waits until set; an auto-reset event is cleared by the wait that sees it. False on timeout.
    bool Wait(std::chrono::milliseconds timeout);
    bool WasCreatedHere() const { return created_; }

    struct Shared;  // the state in the shared mapping; opaque

private:
    NamedEvent(int fd, Shared* shared, bool created);
    int fd_;
    Shared* shared_;
    bool created_;
};

}  // namespace platform
