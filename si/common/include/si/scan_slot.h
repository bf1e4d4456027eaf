#pragma once
// The process-wide slot of a scanner: at most one scan at a time. The slot owns the scan object
// and its worker thread; the worker's last act empties the slot, and the thread is joined by the
// next start or when the slot goes away.

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

namespace si {

template <class Scan>
class ScanSlot {
public:
    ScanSlot() = default;
    ScanSlot(const ScanSlot&) = delete;
    ScanSlot& operator=(const ScanSlot&) = delete;
    // A scan still running at process end is stopped and waited for.
    ~ScanSlot() {
        WithScan([](Scan& s) { s.RequestStop(); });
        WaitIdle();
        JoinFinished();
    }

    // Makes a scan with `make` and runs `work(scan)` on a new worker, unless a scan is there:
    // false then, and nothing is made. Exceptions from `make` or the thread start pass through
    // and leave the slot empty.
    bool TryStart(const std::function<std::unique_ptr<Scan>()>& make, std::function<void(Scan&)> work) {
        JoinFinished();
        std::lock_guard lock(mutex_);
        if (busy_) return false;
        auto scan = make();
        Scan* raw = scan.get();
        std::thread worker([this, raw, work = std::move(work)] {
            work(*raw);
            Finish();  // waits for the lock until this start is through
        });
        scan_ = std::move(scan);
        busy_ = true;
        worker_ = std::move(worker);
        return true;
    }

    // Calls fn(scan) under the slot's lock when a scan is there; false when none is.
    template <class Fn>
    bool WithScan(Fn&& fn) {
        std::lock_guard lock(mutex_);
        if (!scan_) return false;
        fn(*scan_);
        return true;
    }

    // Blocks until no scan is in the slot.
    void WaitIdle() {
        std::unique_lock lock(mutex_);
        idle_.wait(lock, [this] { return !busy_; });
    }

private:
    void Finish() {
        std::unique_ptr<Scan> done;
        {
            std::lock_guard lock(mutex_);
            done = std::move(scan_);
        }
        done.reset();  // destroyed outside the lock: its demultiplexer joins its own thread
        std::lock_guard lock(mutex_);
        busy_ = false;
        finished_ = std::move(worker_);
        idle_.notify_all();
    }
    void JoinFinished() {
        std::thread t;
        {
            std::lock_guard lock(mutex_);
            if (busy_) return;  // the worker of a running scan is not finished
            t = std::move(finished_);
        }
        if (t.joinable()) t.join();
    }

    std::mutex mutex_;
    std::condition_variable idle_;
    std::unique_ptr<Scan> scan_;  // null once the worker has taken it back to destroy it
    bool busy_ = false;           // from TryStart until the scan is destroyed
    std::thread worker_;
    std::thread finished_;
};

}  // namespace si
