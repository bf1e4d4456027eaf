#include "grabber_slots.h"

#include <array>
#include <atomic>

namespace moxana {
namespace {

// Slots are single pointers read and written whole: the streaming thread never takes a lock.
// A slot cleared while a call through it is under way lets that call finish.
std::array<std::atomic<TsCallback>, kGrabberSlotCount> g_slots{};
std::atomic<RecorderFeed> g_recorder{nullptr};

// Conditional access is called before the Common Interface.
constexpr std::array<int, kGrabberSlotCount> kDeliveryOrder = {
    kGrabberIPData, kGrabberPSI,      kGrabberEPG, kGrabberTeletext,
    kGrabberSubtitle, kGrabberCA, kGrabberCI};

}  // namespace

void SetGrabberSlot(std::int32_t id, TsCallback callback) {
    const int slot = id & 0xFF;
    if (slot >= kGrabberSlotCount) return;
    g_slots[static_cast<std::size_t>(slot)].store(callback, std::memory_order_release);
}

TsCallback GrabberSlot(std::int32_t id) {
    const int slot = id & 0xFF;
    if (slot >= kGrabberSlotCount) return nullptr;
    return g_slots[static_cast<std::size_t>(slot)].load(std::memory_order_acquire);
}

void SetRecorderFeed(RecorderFeed feed) { g_recorder.store(feed, std::memory_order_release); }

int FanOut(std::uint8_t* data, std::int32_t length) {
    for (int slot : kDeliveryOrder) {
        if (auto cb = g_slots[static_cast<std::size_t>(slot)].load(std::memory_order_acquire)) {
            cb(data, length);
        }
    }
    if (auto feed = g_recorder.load(std::memory_order_acquire)) feed(data, length);
    return 0;
}

}  // namespace moxana
