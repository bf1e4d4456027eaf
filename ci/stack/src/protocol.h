#pragma once
// The host's parse and build of every unit exchanged with the module: the card information
// structure, transport units, session units, application objects, MMI objects and ca_pmt. Pure
// functions: every length is checked before use; a unit that does not parse gives nullopt and a
// reason.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "camvel/camvel.h"
#include "wire.h"

namespace camvel {

// --- card information structure ---
struct CisInfo {
    uint16_t config_base = 0;
    uint8_t config_index = 0;
    std::string product;  // the version-1 tuple's manufacturer and product strings
};
std::optional<CisInfo> ParseCis(std::span<const uint8_t> cis, std::string* why);

// --- transport ---
enum TpduTag : uint8_t {
    kTpduStatus = 0x80, kTpduReceive = 0x81, kTpduCreate = 0x82, kTpduCreateReply = 0x83,
    kTpduDelete = 0x84, kTpduDeleteReply = 0x85, kTpduRequest = 0x86, kTpduNew = 0x87,
    kTpduError = 0x88, kTpduDataLast = 0xA0, kTpduDataMore = 0xA1, kTpduEmptyData = 0xA2,
};
struct Tpdu {
    uint8_t tag = 0;
    Bytes payload;  // after the connection identifier
};
// A host unit: 0x81-0x86 with the id only; 0x87/0x88 with one further byte; data with payload;
// 0xA2 (empty data) goes as 0xA0 with the id only.
Bytes BuildTpdu(uint8_t tag, uint8_t tcid, std::span<const uint8_t> payload = {});
// The module's units in one reassembled link message, in order.
std::optional<std::vector<Tpdu>> ParseTpdus(std::span<const uint8_t> bytes, uint8_t tcid,
                                            std::string* why);

// --- sessions ---
enum SpduTag : uint8_t {
    kSpduSessionNumber = 0x90, kSpduOpenRequest = 0x91, kSpduOpenResponse = 0x92,
    kSpduCreate = 0x93, kSpduCreateResponse = 0x94, kSpduCloseRequest = 0x95,
    kSpduCloseResponse = 0x96,
};
struct Spdu {
    uint8_t tag = 0;
    Bytes body;  // the unit's own fields
    Bytes apdu;  // what follows a session-number unit
};
std::optional<Spdu> ParseSpdu(std::span<const uint8_t> bytes, std::string* why);
Bytes BuildOpenSessionResponse(uint8_t status, uint32_t resource, uint16_t ssnb);
Bytes BuildCloseSessionRequest(uint16_t ssnb);
Bytes BuildCloseSessionResponse(uint8_t status, uint16_t ssnb);
Bytes BuildSessionData(uint16_t ssnb, std::span<const uint8_t> apdu);

// --- application objects ---
enum ApduTag : uint32_t {
    kProfileEnq = 0x9F8010, kProfile = 0x9F8011, kProfileChange = 0x9F8012,
    kAppInfoEnq = 0x9F8020, kAppInfo = 0x9F8021, kEnterMenu = 0x9F8022,
    kCaInfoEnq = 0x9F8030, kCaInfo = 0x9F8031, kCaPmt = 0x9F8032, kCaPmtReply = 0x9F8033,
    kDateTimeEnq = 0x9F8440, kDateTime = 0x9F8441,
    kCloseMmi = 0x9F8800, kDisplayControl = 0x9F8801, kDisplayReply = 0x9F8802,
    kTextLast = 0x9F8803, kTextMore = 0x9F8804, kEnq = 0x9F8807, kAnsw = 0x9F8808,
    kMenuLast = 0x9F8809, kMenuMore = 0x9F880A, kMenuAnsw = 0x9F880B, kListLast = 0x9F880C,
    kListMore = 0x9F880D,
};
struct Apdu {
    uint32_t tag = 0;
    Bytes body;
};
std::optional<Apdu> ParseApdu(std::span<const uint8_t> bytes, std::string* why);
Bytes BuildApdu(uint32_t tag, std::span<const uint8_t> body = {});

// Resources the host announces, in its profile reply.
inline constexpr uint32_t kResourceManager = 0x00010041, kApplicationInfo = 0x00020041,
                          kCaSupport = 0x00030041, kHostControl = 0x00200041,
                          kDateTimeResource = 0x00240041, kMmi = 0x00400041;
inline constexpr std::array<uint32_t, 14> kHostResources = {
    kResourceManager, kApplicationInfo, kCaSupport, 0x00100041, kHostControl, kDateTimeResource,
    kMmi, 0x00601241, 0x00601641, 0x00601A41, 0x00602241, 0x00602641, 0x00602A41, 0x00600A41,
};

// application_info: the menu string.
std::optional<std::string> ParseApplicationInfo(std::span<const uint8_t> body, std::string* why);
// ca_info: the CA system identifiers.
std::optional<std::vector<uint16_t>> ParseCaInfo(std::span<const uint8_t> body, std::string* why);

// --- MMI ---
using MmiBlock = std::array<uint8_t, kMmiBlockBytes>;
using TextRecord = std::array<uint8_t, kTextRecordBytes>;
// A menu or list body: choice count, title, subtitle, bottom and item texts. Items beyond 15 are
// left out. `subtitle_length` receives the subtitle's kept length.
std::optional<MmiBlock> ParseMenu(std::span<const uint8_t> body, int* subtitle_length,
                                  std::string* why);
// An enquiry: first byte the expected answer length, then the prompt; `blind` tells hidden input.
std::optional<TextRecord> ParseEnquiry(std::span<const uint8_t> body, bool* blind, std::string* why);
// A lone text object's body: first byte its kept length, then the text.
TextRecord TextRecordOf(std::span<const uint8_t> chars);
// Skips leading characters below 0x20 and cuts at kMaxTextChars.
std::string CleanText(std::span<const uint8_t> chars);

Bytes BuildMenuAnswer(uint8_t choice);
Bytes BuildCloseMmi();
// answ_id 1 with the text, or answ_id 0 (cancel) for an empty text.
Bytes BuildAnswer(std::span<const uint8_t> text);

// --- date and time ---
// UTC seconds since 1970 and a local offset in minutes as a date_time body.
Bytes BuildDateTimeBody(uint32_t utc_seconds, int32_t offset_minutes);

// --- ca_pmt ---
// The ca_pmt object body of one programme map section (cut at kPmtSectionLimit). CA system ids
// of programme-level descriptors are appended to `ca_ids` (at most kMaxCaIds in all).
inline constexpr size_t kMaxCaIds = 11;
inline constexpr uint8_t kListOnly = 0x03, kListFirst = 0x01, kListMoreObjects = 0x00,
                          kListLastObject = 0x02;
std::optional<Bytes> BuildCaPmt(std::span<const uint8_t> section, uint8_t list_management,
                                std::vector<uint16_t>* ca_ids, std::string* why);
// The programme number of a section, when it is long enough to carry one.
std::optional<uint16_t> SectionProgramNumber(std::span<const uint8_t> section);

}  // namespace camvel
