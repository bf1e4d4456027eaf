#pragma once
// The simulated card's capture device: the transport stream of the transponder (or cable
// channel) the front end is locked to, as the card's transport-stream input delivers it.
//
// - No lock: no data (a read waits, returning 0 once stopped).
// - Control register 0x30 at 0 (or the input held): no data; a restart goes on at a packet
//   boundary where the stream left off.
// - USB variant with the PID filter not bypassed: only the packets of enabled PID slots.
// - A new lock switches to the new signal's stream.
// - The stream routed through the Common Interface module: packets of the PIDs it clears
//   (CaptureQuery::CamClearPids, looked up once per read) are descrambled with the sky's control
//   words and their scrambling control cleared. Then each packet passes the optional descrambler
//   hook.
//
// The stream is a stretch rendered once by tsgen into a cache directory (shared by every process
// and run) and looped, its continuity counters, PCRs and PES time stamps carried on across the
// seam. Rendering on the fly would encode audio and video for as long as the stream runs (some
// 8% of a core per transponder); the loop costs a copy and a few byte rewrites per packet.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>

#include "board_sim/sim_card.h"
#include "media/registry.h"
#include "media/status.h"
#include "media/ts_feed.h"

namespace platform {
class Clock;
}

namespace board_sim {

inline constexpr char kCaptureDeviceName[] = "RX5230 AVStream Capture";
inline constexpr std::size_t kCapturePacketSize = 188;

enum class CapturePace {
    BitRate,           // no packet before its time at the stream's mux rate, on the clock
    AsFastAsPossible,  // as quickly as it is read (tests, tools)
};

// Processes one packet in place just before it is delivered, on the reading thread. Must not
// block; may change the packet (clear scrambling bits) but not its length.
using PacketDescrambler = std::function<void(std::span<std::uint8_t, kCapturePacketSize>)>;

struct CaptureFeedOptions {
    CapturePace pace = CapturePace::BitRate;
    platform::Clock* clock = nullptr;  // nullptr: the card's clock, else the steady clock
    bool usb_variant = false;          // the card's setting, for feeds made on a CaptureQuery
    std::filesystem::path sky_dir;     // resolves stream ids; empty: the directory of the sky file
    std::filesystem::path cache_dir;   // rendered stretches; empty: <program dir>/cache/sky
    double stretch_seconds = 12;       // rendered length before the stream loops
    PacketDescrambler descrambler;     // optional, after the module (tests)
};

// A feed on `card`'s state. Reads hand out whole packets: a buffer under 188 bytes gets -1.
std::unique_ptr<media::TsFeed> CreateCaptureFeed(std::shared_ptr<const CaptureQuery> card,
                                                 CaptureFeedOptions options);

// A feed on a simulated card: its USB setting and clock (unless the options name one) apply.
std::unique_ptr<media::TsFeed> CreateCaptureFeed(std::shared_ptr<const SimCard> card,
                                                 CaptureFeedOptions options);

// Registers the capture device kCaptureDeviceName in `registry`. Binding it makes a capture
// source on a feed of ActiveSimCard(), the card of the "sim" board; binding fails while there
// is none. Programs call this at start-up (with media::SystemRegistry()) when the board is the
// simulated card.
media::HRESULT RegisterSimCaptureDevice(media::FilterRegistry& registry,
                                        CaptureFeedOptions options = {});

}  // namespace board_sim
