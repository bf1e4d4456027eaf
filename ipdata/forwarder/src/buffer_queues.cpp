#include "buffer_queues.h"

#include <new>

namespace lumeth {

BufferQueues::BufferQueues(std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        try {
            auto buffer = std::make_unique<PacketBuffer>();
            buffer->data = std::make_unique_for_overwrite<std::uint8_t[]>(kBufferBytes);
            buffers_.push_back(std::move(buffer));
        } catch (const std::bad_alloc&) {
            break;
        }
        returned_.push_back(buffers_.back().get());
    }
    // Ready for the grabber from the start, not only after the worker's first round.
    Recirculate();
}

PacketBuffer* BufferQueues::TakeFree() {
    std::lock_guard hold(mutex_);
    if (free_.empty() || stopping_) return nullptr;
    PacketBuffer* buffer = free_.front();
    free_.pop_front();
    return buffer;
}

void BufferQueues::Signal(PacketBuffer* buffer) {
    {
        std::lock_guard hold(mutex_);
        buffer->signalled = true;
    }
    filledOrStop_.notify_one();
}

void BufferQueues::Recirculate() {
    bool nowIdle = false;
    {
        std::lock_guard hold(mutex_);
        for (PacketBuffer* buffer : returned_) {
            free_.push_back(buffer);
            filled_.push_back(buffer);
        }
        returned_.clear();
        nowIdle = free_.size() == buffers_.size();
    }
    if (nowIdle) idle_.notify_all();
}

PacketBuffer* BufferQueues::WaitFilled() {
    std::unique_lock hold(mutex_);
    filledOrStop_.wait(hold, [this] {
        return stopping_ || (!filled_.empty() && filled_.front()->signalled);
    });
    if (stopping_) return nullptr;
    PacketBuffer* buffer = filled_.front();
    filled_.pop_front();
    buffer->signalled = false;
    return buffer;
}

void BufferQueues::Return(PacketBuffer* buffer) {
    std::lock_guard hold(mutex_);
    returned_.push_back(buffer);
}

void BufferQueues::Stop() {
    {
        std::lock_guard hold(mutex_);
        stopping_ = true;
    }
    filledOrStop_.notify_all();
    idle_.notify_all();
}

bool BufferQueues::WaitIdle(std::chrono::milliseconds timeout) {
    std::unique_lock hold(mutex_);
    return idle_.wait_for(hold, timeout, [this] {
        return stopping_ || free_.size() == buffers_.size();
    }) && !stopping_;
}

}  // namespace lumeth
