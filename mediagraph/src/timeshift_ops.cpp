// CGraph: the time-shift control operations, forwarded to the live graph's time-shift filter.

#include <algorithm>
#include <vector>

#include "graph_impl.h"
#include "platform/codepage.h"

namespace moxana {
namespace {
// The longest 8-bit path a time-shift filter hands back.
constexpr int kMaxPathBytes = 1024;
}  // namespace

// The filter's answer, or E_FAIL without a time-shift filter.
template <class Call>
HRESULT Forward(const std::shared_ptr<TimeShiftControl>& control, Call call) {
    return control ? call(*control) : media::E_FAIL;
}
#define ZT_FORWARD(expr) \
    return Forward(m_impl->m_pTimeShiftCtrl, [&](TimeShiftControl& c) { return c.expr; })

HRESULT CGraph::GetPosition(std::int32_t* position) { ZT_FORWARD(GetPosition(position)); }
HRESULT CGraph::SetPosition(std::int32_t position) { ZT_FORWARD(SetPosition(position)); }
HRESULT CGraph::GetTotal(std::int32_t* total) { ZT_FORWARD(GetTotal(total)); }
HRESULT CGraph::GetPackageSize(std::int32_t* size) { ZT_FORWARD(GetPackageSize(size)); }
HRESULT CGraph::GetBufferActualSize(std::uint32_t* size) { ZT_FORWARD(GetBufferActualSize(size)); }
HRESULT CGraph::GetPlayPos(std::uint32_t* position) { ZT_FORWARD(GetPlayPos(position)); }
HRESULT CGraph::SetPlayPos(std::uint32_t position) { ZT_FORWARD(SetPlayPos(position)); }
HRESULT CGraph::EnableTimeShift() { ZT_FORWARD(EnableTimeShift()); }
HRESULT CGraph::DisableTimeShift() { ZT_FORWARD(DisableTimeShift()); }
HRESULT CGraph::SetTimeShiftMaxBufTime(std::int32_t seconds) {
    ZT_FORWARD(SetTimeShiftMaxBufTime(seconds));
}
HRESULT CGraph::GetTimeShiftMaxBufTime(std::int32_t& seconds) {
    ZT_FORWARD(GetTimeShiftMaxBufTime(seconds));
}
HRESULT CGraph::PlayTimeshift(int on) { ZT_FORWARD(PlayTimeshift(on)); }

HRESULT CGraph::GetBufferSize(std::uint32_t* size) {
    if (size != nullptr) *size = 0;
    ZT_FORWARD(GetBufferSize(size));
}

HRESULT CGraph::SetBufferSize(std::uint32_t size) {
    m_impl->m_dwBufferSize = size;
    ZT_FORWARD(SetBufferSize(size));
}

HRESULT CGraph::SetPIDs(_PIDs pids) {
    pellora::_PIDs out;
    std::copy(std::begin(pids.wPIDs), std::end(pids.wPIDs), std::begin(out.wPIDs));
    out.nCount = pids.nCount;
    ZT_FORWARD(SetPIDs(out));
}

HRESULT CGraph::SetFileName(const char16_t* path) {
    if (path == nullptr) return media::E_POINTER;
    m_impl->m_strTimeShiftFile = path;
    const std::string bytes =
        platform::Utf8ToCodePage(platform::Utf16ToUtf8(path), platform::SystemCodePage());
    ZT_FORWARD(SetFileName(bytes.c_str()));
}

HRESULT CGraph::GetFileName(char16_t* buffer, int size) {
    auto& ctrl = m_impl->m_pTimeShiftCtrl;
    if (!ctrl) return media::E_FAIL;
    if (buffer == nullptr || size <= 0) return media::E_POINTER;
    std::vector<char> bytes(kMaxPathBytes + 1, '\0');
    HRESULT hr = ctrl->GetFileName(bytes.data(), kMaxPathBytes);
    if (media::Failed(hr)) return hr;
    const std::u16string wide = platform::Utf8ToUtf16(
        platform::CodePageToUtf8(bytes.data(), platform::SystemCodePage()));
    if (wide.size() >= static_cast<std::size_t>(size)) return media::E_FAIL;
    std::fill(buffer, buffer + size, u'\0');
    std::copy(wide.begin(), wide.end(), buffer);
    return hr;
}

#undef ZT_FORWARD

}  // namespace moxana
