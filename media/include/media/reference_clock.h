#pragma once
// The reference clock that times a running graph. The graph's default one reads the platform
// clock, so tests drive stream time with a manual clock.

#include <atomic>

#include "media/guid.h"
#include "media/media_type.h"
#include "media/object.h"
#include "platform/clock.h"

namespace media {

class ReferenceClock : public Object {
public:
    static constexpr Guid kIid = Guid::From("56A86897-0AD4-11CE-B03A-0020AF0BA770");
    // The current reference time in 100 ns units; never goes backwards.
    virtual RefTime GetTime() = 0;
    void* Query(const Guid& iid) override { return QueryAmong<ReferenceClock>(this, iid); }
};

class PlatformReferenceClock final : public ReferenceClock {
public:
    explicit PlatformReferenceClock(platform::Clock& clock) : clock_(clock) {}
    RefTime GetTime() override;

private:
    platform::Clock& clock_;
    std::atomic<RefTime> last_{0};
};

}  // namespace media
