// CGraph: file playback. Not built yet: each operation reports E_NOTIMPL and changes nothing.

#include "graph_impl.h"
#include "playback_state.h"

namespace moxana {

void ForgetPlaybackFile() {}
void ReleaseFileSource() {}


HRESULT CGraph::PlayMediaFile(const char16_t* path) {
    if (path == nullptr) return media::E_POINTER;
    return media::E_NOTIMPL;
}
HRESULT CGraph::SwitchAudioForFile() { return media::E_NOTIMPL; }
HRESULT CGraph::GetStreamPosition(std::int64_t*, std::int64_t*) { return media::E_NOTIMPL; }
HRESULT CGraph::SetStreamCurentPos(std::int64_t*) { return media::E_NOTIMPL; }

}  // namespace moxana
