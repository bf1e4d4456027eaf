#include "grabber_router.h"

#include <algorithm>
#include <array>
#include <mutex>

#include "mediagraph/graph.h"

namespace sifta {

namespace {

// Constant-initialised, so it outlives every scanner object that is destroyed at exit.
struct Router {
    static constexpr std::size_t kMaxSinks = 32;
    std::mutex mutex;
    std::array<StreamSink*, kMaxSinks> sinks{};
    std::array<moxana::CGraph*, kMaxSinks> graphs{};
    std::size_t count = 0;
};
constinit Router g_router;

std::int32_t Route(std::uint8_t* data, std::int32_t length) {
    if (!data || length <= 0) return 0;
    std::lock_guard lock(g_router.mutex);
    for (std::size_t i = 0; i < g_router.count; ++i) g_router.sinks[i]->OnTransportStream(data, length);
    return 0;
}

void RemoveLocked(StreamSink& sink) {
    auto& r = g_router;
    for (std::size_t i = 0; i < r.count; ++i) {
        if (r.sinks[i] != &sink) continue;
        moxana::CGraph* graph = r.graphs[i];
        for (std::size_t j = i + 1; j < r.count; ++j) {
            r.sinks[j - 1] = r.sinks[j];
            r.graphs[j - 1] = r.graphs[j];
        }
        --r.count;
        if (r.count == 0) graph->UnregisterTsGrabberCallBackFunc(moxana::kGrabberPSI);
        return;
    }
}

}  // namespace

bool AttachToGraph(StreamSink& sink, moxana::CGraph& graph) {
    std::lock_guard lock(g_router.mutex);
    RemoveLocked(sink);
    if (g_router.count == g_router.kMaxSinks) return false;
    if (g_router.count == 0) graph.RegisterTsGrabberCallBackFunc(&Route, moxana::kGrabberPSI);
    g_router.sinks[g_router.count] = &sink;
    g_router.graphs[g_router.count] = &graph;
    ++g_router.count;
    return true;
}

void DetachFromGraph(StreamSink& sink) {
    std::lock_guard lock(g_router.mutex);
    RemoveLocked(sink);
}

}  // namespace sifta
