#pragma once
// The buffers between the grabber and the worker. Each buffer circulates: free (ready for the
// grabber) -> filled by the grabber and signalled -> cut by the worker -> returned -> free again.
// The filled queue lists the buffers in the order the grabber takes them from the free queue, so
// the worker only ever waits on its head. One lock guards the queues; it is held for queue
// operations only, never while data is copied or cut.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "constants.h"

namespace lumeth {

struct PacketBuffer {
    std::unique_ptr<std::uint8_t[]> data;  // kBufferBytes
    std::size_t length = 0;
    bool signalled = false;  // the grabber has filled it (auto-reset: cleared when taken)

    std::span<const std::uint8_t> Bytes() const { return {data.get(), length}; }
};

class BufferQueues {
public:
    // Creates up to `count` buffers, all free; fewer when memory runs out.
    explicit BufferQueues(std::size_t count = kBufferCount);

    std::size_t Count() const { return buffers_.size(); }

    // Grabber side. The free queue's head (taken off it), or nullptr when every buffer is in
    // flight. Never waits beyond the queue lock.
    PacketBuffer* TakeFree();
    // The buffer holds its data: wakes the worker.
    void Signal(PacketBuffer* buffer);

    // Worker side. Moves every returned buffer to the tail of the free and the filled queue.
    void Recirculate();
    // Waits until the filled queue's head is signalled and takes it; nullptr once Stop is called.
    PacketBuffer* WaitFilled();
    // A buffer the worker is done with goes to the returned queue.
    void Return(PacketBuffer* buffer);

    void Stop();
    // True once every buffer is free again (nothing queued or being cut), within `timeout`.
    bool WaitIdle(std::chrono::milliseconds timeout);

private:
    std::vector<std::unique_ptr<PacketBuffer>> buffers_;

    std::mutex mutex_;  // guards the queues, the flags and stopping_
    std::condition_variable filledOrStop_;
    std::condition_variable idle_;
    std::deque<PacketBuffer*> free_;
    std::deque<PacketBuffer*> filled_;
    std::deque<PacketBuffer*> returned_;
    bool stopping_ = false;
};

}  // namespace lumeth
