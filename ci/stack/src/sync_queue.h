#pragma once
// A small thread-safe queue between the layers; its lock is always the innermost one.

#include <deque>
#include <mutex>
#include <optional>

namespace camvel {

template <typename T>
class SyncQueue {
public:
    void Push(T item) {
        std::lock_guard lock(mutex_);
        items_.push_back(std::move(item));
    }
    std::optional<T> Pop() {
        std::lock_guard lock(mutex_);
        if (items_.empty()) return std::nullopt;
        T item = std::move(items_.front());
        items_.pop_front();
        return item;
    }
    bool Empty() const {
        std::lock_guard lock(mutex_);
        return items_.empty();
    }
    void Clear() {
        std::lock_guard lock(mutex_);
        items_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::deque<T> items_;
};

}  // namespace camvel
