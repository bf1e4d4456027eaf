#include "database/records.h"

#include <algorithm>
#include <cstring>

#include "platform/codepage.h"

namespace database {

namespace {

std::string CString(const std::array<char, kNameSize>& buffer) {
    const auto end = std::find(buffer.begin(), buffer.end(), '\0');
    return std::string(buffer.begin(), end);
}

void SetCString(std::array<char, kNameSize>& buffer, std::string_view bytes) {
    buffer.fill('\0');
    // Stop at an embedded NUL as a C string copy would; keep room for the terminator.
    bytes = bytes.substr(0, std::min(bytes.find('\0'), kNameSize - 1));
    std::copy(bytes.begin(), bytes.end(), buffer.begin());
}

template <typename T, typename IdOf>
T* FindById(std::list<T>& list, int32_t id, IdOf id_of) {
    if (id < 0) return nullptr;
    for (T& item : list) {
        if (id_of(item) == id) return &item;
    }
    return nullptr;
}

template <typename T, typename IdOf>
int32_t NextId(const std::list<T>& list, IdOf id_of) {
    std::vector<int32_t> ids;
    ids.reserve(list.size());
    for (const T& item : list) ids.push_back(id_of(item));
    return LowestFreeId(std::move(ids));
}

template <typename T, typename IdOf>
bool RemoveById(std::list<T>& list, int32_t id, IdOf id_of) {
    if (id < 0) return false;
    for (auto it = list.begin(); it != list.end(); ++it) {
        if (id_of(*it) == id) {
            list.erase(it);
            return true;
        }
    }
    return false;
}

const auto kSatelliteId = [](const CSatelliteAttr& s) { return s.m_nSatelliteId; };
const auto kTransponderId = [](const CTransponderAttr& t) { return t.m_nTransponderId; };
const auto kProgramId = [](const CProgramAttr& p) { return p.m_nProgramId; };

}  // namespace

int32_t LowestFreeId(std::vector<int32_t> ids) {
    // Negative and repeated ids only come from damaged or foreign files; skipping them keeps the
    // new id distinct from every sibling.
    std::erase_if(ids, [](int32_t id) { return id < 0; });
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    int32_t k = 0;
    for (int32_t id : ids) {
        if (id != k) return k;
        ++k;
    }
    return k;
}

std::string CProgramAttr::Name() const { return CString(m_szName); }
std::string CProgramAttr::SecondName() const { return CString(m_szSecondName); }
void CProgramAttr::SetName(std::string_view bytes) { SetCString(m_szName, bytes); }
void CProgramAttr::SetSecondName(std::string_view bytes) { SetCString(m_szSecondName, bytes); }

void CProgramAttr::CopyContentFrom(const CProgramAttr& other) {
    m_wServiceId = other.m_wServiceId;
    m_szName = other.m_szName;
    m_szSecondName = other.m_szSecondName;
    m_byTVFlag = other.m_byTVFlag;
    m_byScrambled = other.m_byScrambled;
    m_wPmtPid = other.m_wPmtPid;
    m_wPcrPid = other.m_wPcrPid;
    m_wAudioPid1 = other.m_wAudioPid1;
    m_wAudioPid2 = other.m_wAudioPid2;
    m_wVideoPid = other.m_wVideoPid;
    m_Teletext = other.m_Teletext;
    m_byTeletextCount = other.m_byTeletextCount;
    m_wSubtitlePid = other.m_wSubtitlePid;
    m_Subtitle = other.m_Subtitle;
    m_bySubtitleCount = other.m_bySubtitleCount;
    m_dwFavoriteMask = other.m_dwFavoriteMask;
}

CSatelliteAttr* CReceiverAttr::FindSatellite(int32_t satellite_id) {
    return FindById(m_Satellites, satellite_id, kSatelliteId);
}

CTransponderAttr* CReceiverAttr::FindTransponder(int32_t satellite_id, int32_t transponder_id) {
    CSatelliteAttr* satellite = FindSatellite(satellite_id);
    return satellite ? FindById(satellite->m_Transponders, transponder_id, kTransponderId)
                     : nullptr;
}

CProgramAttr* CReceiverAttr::FindProgram(int32_t satellite_id, int32_t transponder_id,
                                         int32_t program_id) {
    CTransponderAttr* transponder = FindTransponder(satellite_id, transponder_id);
    return transponder ? FindById(transponder->m_Programs, program_id, kProgramId) : nullptr;
}

const CSatelliteAttr* CReceiverAttr::FindSatellite(int32_t satellite_id) const {
    return const_cast<CReceiverAttr*>(this)->FindSatellite(satellite_id);
}

const CTransponderAttr* CReceiverAttr::FindTransponder(int32_t satellite_id,
                                                       int32_t transponder_id) const {
    return const_cast<CReceiverAttr*>(this)->FindTransponder(satellite_id, transponder_id);
}

const CProgramAttr* CReceiverAttr::FindProgram(int32_t satellite_id, int32_t transponder_id,
                                               int32_t program_id) const {
    return const_cast<CReceiverAttr*>(this)->FindProgram(satellite_id, transponder_id, program_id);
}

int32_t CReceiverAttr::AddSatellite(const CSatelliteAttr& satellite) {
    CSatelliteAttr copy;
    copy.m_byDiSEqCPort = satellite.m_byDiSEqCPort;
    copy.m_byLNBType = satellite.m_byLNBType;
    copy.m_by22kTone = satellite.m_by22kTone;
    copy.m_byToneBurst = satellite.m_byToneBurst;
    copy.m_wSpare = satellite.m_wSpare;
    copy.m_bySpare = satellite.m_bySpare;
    copy.m_dwHighOscillator = satellite.m_dwHighOscillator;
    copy.m_dwLowOscillator = satellite.m_dwLowOscillator;
    copy.m_strName = satellite.m_strName;
    copy.m_nSatelliteId = NextId(m_Satellites, kSatelliteId);
    copy.m_dwTransponderCount = 0;
    m_Satellites.push_back(std::move(copy));
    ++m_dwSatelliteCount;
    return m_Satellites.back().m_nSatelliteId;
}

int32_t CReceiverAttr::AddTransponder(int32_t satellite_id, const CTransponderAttr& transponder) {
    CSatelliteAttr* satellite = FindSatellite(satellite_id);
    if (!satellite) return -1;
    CTransponderAttr copy;
    copy.m_dwFrequency = transponder.m_dwFrequency;
    copy.m_dwSymbolRate = transponder.m_dwSymbolRate;
    copy.m_byPolarization = transponder.m_byPolarization;
    copy.m_strName = transponder.m_strName;
    copy.m_nTransponderId = NextId(satellite->m_Transponders, kTransponderId);
    copy.m_nSatelliteId = satellite_id;
    copy.m_dwProgramCount = 0;
    satellite->m_Transponders.push_back(std::move(copy));
    ++satellite->m_dwTransponderCount;
    return satellite->m_Transponders.back().m_nTransponderId;
}

int32_t CReceiverAttr::AddProgram(int32_t satellite_id, int32_t transponder_id,
                                  const CProgramAttr& program) {
    CTransponderAttr* transponder = FindTransponder(satellite_id, transponder_id);
    if (!transponder) return -1;
    CProgramAttr copy;
    copy.CopyContentFrom(program);
    copy.m_nProgramId = NextId(transponder->m_Programs, kProgramId);
    copy.m_nTransponderId = transponder_id;
    copy.m_nSatelliteId = satellite_id;
    transponder->m_Programs.push_back(copy);
    ++transponder->m_dwProgramCount;
    return copy.m_nProgramId;
}

int CReceiverAttr::UpdateSatellite(int32_t satellite_id, const CSatelliteAttr& satellite) {
    CSatelliteAttr* target = FindSatellite(satellite_id);
    if (!target) return 0;
    target->m_byDiSEqCPort = satellite.m_byDiSEqCPort;
    target->m_byLNBType = satellite.m_byLNBType;
    target->m_by22kTone = satellite.m_by22kTone;
    target->m_byToneBurst = satellite.m_byToneBurst;
    target->m_bySpare = satellite.m_bySpare;
    target->m_dwHighOscillator = satellite.m_dwHighOscillator;
    target->m_dwLowOscillator = satellite.m_dwLowOscillator;
    target->m_strName = satellite.m_strName;
    target->m_wSpare = satellite.m_wSpare;
    return 1;
}

int CReceiverAttr::UpdateTransponder(int32_t satellite_id, int32_t transponder_id,
                                     const CTransponderAttr& transponder) {
    CTransponderAttr* target = FindTransponder(satellite_id, transponder_id);
    if (!target) return 0;
    target->m_byPolarization = transponder.m_byPolarization;
    target->m_dwFrequency = transponder.m_dwFrequency;
    target->m_dwSymbolRate = transponder.m_dwSymbolRate;
    target->m_strName = transponder.m_strName;
    return 1;
}

int CReceiverAttr::UpdateProgram(int32_t satellite_id, int32_t transponder_id, int32_t program_id,
                                 const CProgramAttr& program) {
    CProgramAttr* target = FindProgram(satellite_id, transponder_id, program_id);
    if (!target) return 0;
    target->CopyContentFrom(program);
    return 1;
}

int CReceiverAttr::RemoveSatellite(int32_t satellite_id) {
    if (!RemoveById(m_Satellites, satellite_id, kSatelliteId)) return 0;
    if (m_dwSatelliteCount > 0) --m_dwSatelliteCount;
    return 1;
}

int CReceiverAttr::RemoveTransponder(int32_t satellite_id, int32_t transponder_id) {
    CSatelliteAttr* satellite = FindSatellite(satellite_id);
    if (!satellite || !RemoveById(satellite->m_Transponders, transponder_id, kTransponderId)) {
        return 0;
    }
    if (satellite->m_dwTransponderCount > 0) --satellite->m_dwTransponderCount;
    return 1;
}

int CReceiverAttr::RemoveProgram(int32_t satellite_id, int32_t transponder_id, int32_t program_id) {
    CTransponderAttr* transponder = FindTransponder(satellite_id, transponder_id);
    if (!transponder || !RemoveById(transponder->m_Programs, program_id, kProgramId)) return 0;
    if (transponder->m_dwProgramCount > 0) --transponder->m_dwProgramCount;
    return 1;
}

int CReceiverAttr::ClearPrograms(int32_t satellite_id, int32_t transponder_id) {
    CTransponderAttr* transponder = FindTransponder(satellite_id, transponder_id);
    if (!transponder) return 0;
    transponder->m_Programs.clear();
    transponder->m_dwProgramCount = 0;
    return 1;
}

uint32_t CReceiverAttr::GetTransponderCount(int32_t satellite_id) const {
    const CSatelliteAttr* satellite = FindSatellite(satellite_id);
    return satellite ? satellite->m_dwTransponderCount : 0;
}

uint32_t CReceiverAttr::GetProgramCount(int32_t satellite_id, int32_t transponder_id) const {
    const CTransponderAttr* transponder = FindTransponder(satellite_id, transponder_id);
    return transponder ? transponder->m_dwProgramCount : 0;
}

std::array<uint8_t, kPasswordSize> CReceiverAttr::PasswordBytes(std::string_view text) {
    const std::string bytes = platform::Utf8ToCodePage(text, platform::SystemCodePage());
    std::array<uint8_t, kPasswordSize> out{};
    std::memcpy(out.data(), bytes.data(), std::min(bytes.size(), out.size()));
    return out;
}

int CReceiverAttr::CheckParentalPassword(std::string_view text) const {
    return PasswordBytes(text) == m_abyPassword ? 1 : 0;
}

void CReceiverAttr::SetParentalPassword(std::string_view text) {
    m_abyPassword = PasswordBytes(text);
}

}  // namespace database
