#pragma once
// What both renderers share: presentation at a sample's time stamp on the graph's reference clock
// (or at once), and the counters.

#include <atomic>

#include "media/av/renderer_interfaces.h"
#include "media/sink.h"

namespace media::av::detail {

class RendererBase : public SinkFilter, public RendererControl {
public:
    RendererBase(const Guid& class_id, Presentation presentation)
        : SinkFilter(class_id, "In", true), presentation_(presentation) {}

    void* Query(const Guid& iid) override {
        if (auto p = QueryAmong<RendererControl>(this, iid)) return p;
        return SinkFilter::Query(iid);
    }

    void SetPresentation(Presentation mode) override { presentation_.store(mode); }
    Presentation GetPresentation() const override { return presentation_.load(); }
    std::int64_t Rendered() const override { return rendered_.load(); }
    std::int64_t Late() const override { return late_.load(); }

protected:
    // Waits (in short steps of the graph's platform clock) until the sample's start time has come
    // on the reference clock. False when the wait was cut short by a stop or a flush: the sample
    // is then not to be rendered. Samples without a time, or without a clock, go at once.
    bool WaitForPresentationTime(const MediaSample& sample);
    void CountRendered(std::int64_t n) { rendered_ += n; }

private:
    std::atomic<Presentation> presentation_;
    std::atomic<std::int64_t> rendered_{0};
    std::atomic<std::int64_t> late_{0};
};

}  // namespace media::av::detail
