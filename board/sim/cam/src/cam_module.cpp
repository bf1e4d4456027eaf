#include "board_sim/cam_module.h"

#include <algorithm>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

#include "cam_wire.h"
#include "platform/clock.h"

namespace board_sim {

namespace {

using cam_wire::Put16;
using cam_wire::Put32;
using cam_wire::PutLength;
using cam_wire::Reader;
using Bytes = std::vector<uint8_t>;

// Status and command bits of I/O register 1.
constexpr uint8_t kStatusDataAvailable = 0x80, kStatusFree = 0x40, kStatusWriteError = 0x02,
                  kStatusReadError = 0x01;
constexpr uint8_t kCommandHostControl = 0x01, kCommandSizeWrite = 0x02, kCommandSizeRead = 0x04,
                  kCommandReset = 0x08;
constexpr uint8_t kLinkMore = 0x80;

// Transport tags.
constexpr uint8_t kTagStatus = 0x80, kTagReceive = 0x81, kTagCreate = 0x82, kTagCreateReply = 0x83,
                  kTagDelete = 0x84, kTagDeleteReply = 0x85, kTagDataLast = 0xA0,
                  kTagDataMore = 0xA1;
// Session tags.
constexpr uint8_t kSpduSessionNumber = 0x90, kSpduOpenRequest = 0x91, kSpduOpenResponse = 0x92,
                  kSpduCloseRequest = 0x95, kSpduCloseResponse = 0x96;

// Resources.
constexpr uint32_t kResourceManager = 0x00010041, kApplicationInfo = 0x00020041,
                   kCaSupport = 0x00030041, kDateTime = 0x00240041, kMmi = 0x00400041;

// Application object tags.
enum : uint32_t {
    kProfileEnq = 0x9F8010, kProfile = 0x9F8011, kProfileChange = 0x9F8012,
    kAppInfoEnq = 0x9F8020, kAppInfo = 0x9F8021, kEnterMenu = 0x9F8022,
    kCaInfoEnq = 0x9F8030, kCaInfo = 0x9F8031, kCaPmt = 0x9F8032, kCaPmtReply = 0x9F8033,
    kDateTimeEnq = 0x9F8440, kDateTimeTag = 0x9F8441,
    kCloseMmi = 0x9F8800, kDisplayReply = 0x9F8802, kTextLast = 0x9F8803, kEnq = 0x9F8807,
    kAnsw = 0x9F8808, kMenuLast = 0x9F8809, kMenuAnsw = 0x9F880B, kListLast = 0x9F880C,
};

enum class MenuState { None, Main, List, PinEnquiry, RatingEnquiry };

// The module's dialogue texts.
constexpr const char* kMainTitle = "Zentavo CAM";
constexpr const char* kMainSubtitle = "Main menu";
constexpr const char* kMainBottom = "Press OK to select";
constexpr const char* kMainItems[] = {"Smart card status", "Check PIN", "Maturity rating",
                                      "Messages"};
constexpr const char* kCardItems[] = {"Card number 0123 4567 89", "Provider Zentavo",
                                      "Valid until 2031-12-31"};

Bytes BuildCis(bool broken) {
    Bytes cis = {0x1D, 0x04, 0x00, 0xDB, 0x08, 0xFF,  // device (attribute memory)
                 0x1C, 0x03, 0x00, 0x08, 0xFF};        // other-conditions device
    const std::string v1 = std::string("\x05\x00", 2) + "Zentavo" + '\0' + "Sim CAM" + '\0';
    cis.push_back(0x15);
    cis.push_back(uint8_t(v1.size() + 1));
    cis.insert(cis.end(), v1.begin(), v1.end());
    cis.push_back(0xFF);
    for (uint8_t b : {0x20, 0x04, 0x5A, 0x54, 0x01, 0x00}) cis.push_back(b);  // manufacturer id
    if (!broken) {
        // Configuration: 2-byte register base, 1-byte mask, interface id 0x0241 and its string.
        const std::string cif = "DVB_CI_V1.00";
        Bytes body = {0x01, SimCam::kConfigIndex, uint8_t(SimCam::kConfigBase & 0xFF),
                      uint8_t(SimCam::kConfigBase >> 8), 0x03, 0xC0, uint8_t(cif.size() + 2),
                      0x41, 0x02};
        body.insert(body.end(), cif.begin(), cif.end());
        cis.push_back(0x1A);
        cis.push_back(uint8_t(body.size()));
        cis.insert(cis.end(), body.begin(), body.end());
    }
    // Configuration-table entry: default entry with interface, then the two DVB sub-tuples.
    Bytes entry = {uint8_t(0xC0 | SimCam::kConfigIndex), 0x04, 0x01, 0x19};
    for (const char* s : {"DVB_HOST", "DVB_CI_MODULE"}) {
        const std::string text = s;
        entry.push_back(text == "DVB_HOST" ? 0xC0 : 0xC1);
        entry.push_back(uint8_t(text.size() + 1));
        entry.insert(entry.end(), text.begin(), text.end());
        entry.push_back(0);
    }
    cis.push_back(0x1B);
    cis.push_back(uint8_t(entry.size()));
    cis.insert(cis.end(), entry.begin(), entry.end());
    cis.push_back(0x14);  // no link
    cis.push_back(0x00);
    cis.push_back(0xFF);
    return cis;
}

void PutTag(Bytes& out, uint32_t tag) {
    out.push_back(uint8_t(tag >> 16));
    Put16(out, uint16_t(tag));
}

void PutText(Bytes& out, const std::string& text) {
    PutTag(out, kTextLast);
    PutLength(out, text.size());
    out.insert(out.end(), text.begin(), text.end());
}

}  // namespace

struct SimCam::Impl {
    Impl(CamSettings s, platform::Clock& c)
        : settings(std::move(s)), clock(c), fault(settings.fault), reset_at(c.Now()) {}

    // --- state ---
    CamSettings settings;
    platform::Clock& clock;
    mutable std::mutex mutex;
    CamObservations obs;
    CamFault fault;
    platform::Clock::TimePoint reset_at;
    int port_busy_reads = 0;

    // link
    uint8_t command = 0;
    uint16_t in_expected = 0;
    Bytes in_packet;
    std::deque<Bytes> out_packets;
    size_t out_pos = 0;
    bool write_error = false, read_error = false;
    int status_busy_left = 0;
    Bytes tpdu_in;

    // transport
    bool connected = false;
    std::deque<Bytes> spdu_out;
    Bytes data_more;

    // sessions and applications
    std::map<uint16_t, uint32_t> sessions;
    bool apps_started = false;
    MenuState menu = MenuState::None;
    bool menu_pending = false;
    std::map<uint16_t, std::set<uint16_t>> services;

    void ClearProtocol() {
        command = 0;
        in_expected = 0;
        in_packet.clear();
        out_packets.clear();
        out_pos = 0;
        write_error = read_error = false;
        status_busy_left = 0;
        tpdu_in.clear();
        connected = false;
        spdu_out.clear();
        data_more.clear();
        sessions.clear();
        apps_started = false;
        menu = MenuState::None;
        menu_pending = false;
    }

    bool Active() const { return obs.configured && fault != CamFault::Silent; }

    // --- link layer ---
    uint8_t Status() {
        if (!Active()) return 0;
        if (fault == CamFault::Mute) return kStatusFree;
        uint8_t status = 0;
        if (!out_packets.empty()) status |= kStatusDataAvailable;
        if (status_busy_left > 0) {
            --status_busy_left;
        } else {
            status |= kStatusFree;
        }
        if (write_error) status |= kStatusWriteError;
        if (read_error) status |= kStatusReadError;
        write_error = read_error = false;
        return status;
    }

    uint16_t OutSize() const {
        if (fault == CamFault::OversizedPacket && !out_packets.empty()) return 0x0400;
        return out_packets.empty() ? 0 : uint16_t(out_packets.front().size());
    }

    uint8_t ReadData() {
        if (!Active() || out_packets.empty()) {
            read_error = true;
            ++obs.link_errors;
            return 0;
        }
        const uint8_t b = out_packets.front()[out_pos++];
        if (out_pos == out_packets.front().size()) {
            out_packets.pop_front();
            out_pos = 0;
        }
        return b;
    }

    void WriteCommand(uint8_t value) {
        const uint8_t rising = value & ~command;
        command = value;
        if (rising & kCommandReset) {
            const bool cfg = obs.configured;
            const uint16_t negotiated = obs.negotiated_size;
            ClearProtocol();
            obs.configured = cfg;
            obs.negotiated_size = negotiated;
            command = value;
        }
        if (rising & kCommandSizeRead) {
            out_packets.clear();
            out_pos = 0;
            Bytes size;
            Put16(size, settings.buffer_size);
            out_packets.push_back(size);
        }
    }

    void WriteData(uint8_t value) {
        if ((command & (kCommandHostControl | kCommandSizeWrite)) == 0 ||
            in_packet.size() >= in_expected) {
            write_error = true;
            ++obs.link_errors;
            return;
        }
        in_packet.push_back(value);
        if (in_packet.size() < in_expected) return;
        Bytes packet;
        packet.swap(in_packet);
        status_busy_left = settings.status_busy_reads;
        if (command & kCommandSizeWrite) {
            if (packet.size() == 2) obs.negotiated_size = uint16_t(packet[0] << 8 | packet[1]);
            return;
        }
        if (fault == CamFault::Mute) return;
        LinkPacket(packet);
    }

    void LinkPacket(const Bytes& packet) {
        if (packet.size() < 2 || packet[0] != kTransportId) {
            ++obs.link_errors;
            return;
        }
        tpdu_in.insert(tpdu_in.end(), packet.begin() + 2, packet.end());
        if (packet[1] & kLinkMore) return;
        Bytes tpdu;
        tpdu.swap(tpdu_in);
        Transport(tpdu);
    }

    void SendLink(const Bytes& bytes) {
        const size_t limit = std::max<size_t>(obs.negotiated_size ? obs.negotiated_size : 16, 16);
        const size_t chunk = limit - 2;
        size_t pos = 0;
        do {
            const size_t n = std::min(chunk, bytes.size() - pos);
            Bytes p = {kTransportId, uint8_t(pos + n < bytes.size() ? kLinkMore : 0)};
            p.insert(p.end(), bytes.begin() + long(pos), bytes.begin() + long(pos + n));
            out_packets.push_back(std::move(p));
            pos += n;
        } while (pos < bytes.size());
    }

    // --- transport layer ---
    void Transport(const Bytes& tpdu) {
        Reader r(tpdu);
        const uint8_t tag = r.U8();
        const size_t length = r.Length();
        auto body = r.Bytes(length);
        if (!r.ok() || body.empty() || body[0] != kTransportId) {
            ++obs.link_errors;
            return;
        }
        auto payload = body.subspan(1);
        Bytes reply;
        switch (tag) {
            case kTagCreate:
                connected = true;
                reply = {kTagCreateReply, 1, kTransportId};
                OpenSession(kResourceManager);
                break;
            case kTagDelete:
                ClearSessionsAndApps();
                connected = false;
                SendLink({kTagDeleteReply, 1, kTransportId});
                return;
            case kTagDataLast:
            case kTagDataMore:
                if (!connected) return;
                if (payload.empty() && tag == kTagDataLast && data_more.empty()) {
                    ++obs.polls;
                    break;
                }
                data_more.insert(data_more.end(), payload.begin(), payload.end());
                if (tag == kTagDataLast) {
                    Bytes spdu;
                    spdu.swap(data_more);
                    Session(spdu);
                }
                break;
            case kTagReceive:
                if (!connected) return;
                if (!spdu_out.empty()) {
                    Bytes spdu = std::move(spdu_out.front());
                    spdu_out.pop_front();
                    reply.push_back(kTagDataLast);
                    if (fault == CamFault::BadTpduLength) {
                        reply.insert(reply.end(), {0x82, 0x10, 0x00});
                    } else {
                        PutLength(reply, spdu.size() + 1);
                    }
                    reply.push_back(kTransportId);
                    reply.insert(reply.end(), spdu.begin(), spdu.end());
                }
                break;
            default:
                ++obs.link_errors;
                break;
        }
        if (!connected) return;
        reply.insert(reply.end(), {kTagStatus, 2, kTransportId,
                                   uint8_t(spdu_out.empty() ? 0x00 : 0x80)});
        SendLink(reply);
    }

    void ClearSessionsAndApps() {
        sessions.clear();
        spdu_out.clear();
        apps_started = false;
        menu = MenuState::None;
        menu_pending = false;
    }

    // --- session layer ---
    void OpenSession(uint32_t resource) {
        Bytes s = {kSpduOpenRequest, 4};
        Put32(s, resource);
        spdu_out.push_back(std::move(s));
    }

    void CloseSession(uint16_t ssnb) {
        Bytes s = {kSpduCloseRequest, 2};
        Put16(s, ssnb);
        spdu_out.push_back(std::move(s));
    }

    void Session(const Bytes& spdu) {
        Reader r(spdu);
        const uint8_t tag = r.U8();
        const size_t length = r.Length();
        Reader body(r.Bytes(length));
        if (!r.ok()) {
            ++obs.link_errors;
            return;
        }
        switch (tag) {
            case kSpduOpenResponse: {
                const uint8_t status = body.U8();
                const uint32_t resource = body.U32();
                const uint16_t ssnb = body.U16();
                if (!body.ok()) break;
                if (status != 0) {
                    obs.refused_resources.push_back(resource);
                    break;
                }
                sessions[ssnb] = resource;
                obs.opened_resources.push_back(resource);
                SessionOpened(ssnb, resource);
                break;
            }
            case kSpduSessionNumber: {
                const uint16_t ssnb = body.U16();
                if (!body.ok() || !sessions.count(ssnb)) {
                    ++obs.link_errors;
                    break;
                }
                Application(ssnb, r.Rest());
                break;
            }
            case kSpduCloseRequest: {
                const uint16_t ssnb = body.U16();
                if (!body.ok()) break;
                if (sessions[ssnb] == kMmi) menu = MenuState::None;
                sessions.erase(ssnb);
                Bytes s = {kSpduCloseResponse, 3, 0};
                Put16(s, ssnb);
                spdu_out.push_back(std::move(s));
                break;
            }
            case kSpduCloseResponse: {
                body.U8();
                sessions.erase(body.U16());
                break;
            }
            default:
                ++obs.link_errors;
                break;
        }
    }

    void SendApdu(uint16_t ssnb, uint32_t tag, const Bytes& body) {
        Bytes apdu;
        PutTag(apdu, tag);
        if (fault == CamFault::BadApdu) {
            apdu.insert(apdu.end(), {0x82, 0x40, 0x00});
        } else {
            PutLength(apdu, body.size());
        }
        apdu.insert(apdu.end(), body.begin(), body.end());
        Bytes s = {kSpduSessionNumber, uint8_t(fault == CamFault::BadSpdu ? 0x7F : 2)};
        Put16(s, ssnb);
        s.insert(s.end(), apdu.begin(), apdu.end());
        spdu_out.push_back(std::move(s));
    }

    std::optional<uint16_t> SessionOf(uint32_t resource) const {
        for (const auto& [ssnb, res] : sessions) {
            if (res == resource) return ssnb;
        }
        return std::nullopt;
    }

    void SessionOpened(uint16_t ssnb, uint32_t resource) {
        if (resource == kResourceManager) {
            SendApdu(ssnb, kProfileEnq, {});
        } else if (resource == kDateTime) {
            SendApdu(ssnb, kDateTimeEnq, {settings.date_time_interval});
        } else if (resource == kMmi && menu_pending) {
            menu_pending = false;
            SendMainMenu(ssnb);
        }
    }

    void StartApplications() {
        if (apps_started) return;
        apps_started = true;
        std::vector<uint32_t> wanted = {kApplicationInfo, kCaSupport, kDateTime};
        if (settings.open_all_resources) {
            for (uint32_t res : obs.host_resources) {
                if (res != kResourceManager &&
                    std::find(wanted.begin(), wanted.end(), res) == wanted.end()) {
                    wanted.push_back(res);
                }
            }
        }
        for (uint32_t res : wanted) OpenSession(res);
    }

    // --- application layer ---
    void Application(uint16_t ssnb, std::span<const uint8_t> apdu) {
        Reader r(apdu);
        const uint32_t tag = r.U24();
        const size_t length = r.Length();
        const auto body = r.Bytes(length);
        if (!r.ok()) {
            ++obs.link_errors;
            return;
        }
        const Bytes data(body.begin(), body.end());
        switch (tag) {
            case kProfileEnq:
                SendApdu(ssnb, kProfile, {});
                break;
            case kProfile: {
                obs.host_resources.clear();
                Reader ids(body);
                while (ids.left() >= 4) obs.host_resources.push_back(ids.U32());
                StartApplications();
                break;
            }
            case kProfileChange:
                SendApdu(ssnb, kProfileEnq, {});
                break;
            case kAppInfoEnq: {
                ++obs.application_info_enquiries;
                Bytes info = {0x01};
                Put16(info, settings.manufacturer);
                Put16(info, 0x0001);
                PutLength(info, settings.menu_name.size());
                info.insert(info.end(), settings.menu_name.begin(), settings.menu_name.end());
                SendApdu(ssnb, kAppInfo, info);
                break;
            }
            case kEnterMenu:
                ++obs.enter_menus;
                menu = MenuState::Main;
                if (auto mmi = SessionOf(kMmi)) {
                    SendMainMenu(*mmi);
                } else {
                    menu_pending = true;
                    OpenSession(kMmi);
                }
                break;
            case kCaInfoEnq: {
                ++obs.ca_info_enquiries;
                Bytes ids;
                for (uint16_t id : settings.ca_system_ids) Put16(ids, id);
                SendApdu(ssnb, kCaInfo, ids);
                break;
            }
            case kCaPmt:
                obs.ca_pmts.push_back(data);
                CaPmt(ssnb, body);
                break;
            case kDateTimeTag:
                obs.date_times.push_back(data);
                break;
            case kCloseMmi:
                ++obs.host_close_mmis;
                menu = MenuState::None;
                CloseSession(ssnb);
                break;
            case kDisplayReply:
                break;
            case kMenuAnsw:
                if (!data.empty()) {
                    obs.menu_answers.push_back(data[0]);
                    MenuAnswer(ssnb, data[0]);
                }
                break;
            case kAnsw:
                obs.answers.push_back(data);
                Answer(ssnb, data);
                break;
            default:
                break;
        }
    }

    void SendMenuObject(uint16_t ssnb, uint32_t tag, const std::string& title,
                        const std::string& subtitle, const std::string& bottom,
                        const std::vector<std::string>& items) {
        Bytes body = {uint8_t(items.size())};
        if (fault == CamFault::BadTextLength) {
            PutTag(body, kTextLast);
            body.insert(body.end(), {0x82, 0x7F, 0xF0});
        } else {
            PutText(body, title);
        }
        PutText(body, subtitle);
        PutText(body, bottom);
        for (const auto& item : items) PutText(body, item);
        SendApdu(ssnb, tag, body);
    }

    void SendMainMenu(uint16_t ssnb) {
        menu = MenuState::Main;
        SendMenuObject(ssnb, kMenuLast, kMainTitle, kMainSubtitle, kMainBottom,
                       {std::begin(kMainItems), std::end(kMainItems)});
    }

    void SendText(uint16_t ssnb, const std::string& text) {
        Bytes body(text.begin(), text.end());
        SendApdu(ssnb, kTextLast, body);
    }

    void SendEnquiry(uint16_t ssnb, bool blind, uint8_t answer_length, const std::string& text) {
        Bytes body = {uint8_t(blind ? 1 : 0), answer_length};
        body.insert(body.end(), text.begin(), text.end());
        SendApdu(ssnb, kEnq, body);
    }

    void MenuAnswer(uint16_t ssnb, uint8_t choice) {
        if (menu != MenuState::Main) {  // leaving a list or an enquiry goes back to the menu
            SendMainMenu(ssnb);
            return;
        }
        switch (choice) {
            case 0:
                menu = MenuState::None;
                SendApdu(ssnb, kCloseMmi, {0x00});
                CloseSession(ssnb);
                break;
            case 1:
                menu = MenuState::List;
                SendMenuObject(ssnb, kListLast, "Smart card", "Subscription", "Press OK",
                               {std::begin(kCardItems), std::end(kCardItems)});
                break;
            case 2:
                menu = MenuState::PinEnquiry;
                SendEnquiry(ssnb, true, uint8_t(settings.pin.size()), "Enter PIN");
                break;
            case 3:
                menu = MenuState::RatingEnquiry;
                SendEnquiry(ssnb, false, 2, "Maturity rating (0-18)");
                break;
            case 4:
                menu = MenuState::List;
                SendMenuObject(ssnb, kListLast, "Messages", "No messages", "Press OK", {});
                break;
            default:
                SendMainMenu(ssnb);
                break;
        }
    }

    void Answer(uint16_t ssnb, const Bytes& data) {
        const bool given = !data.empty() && data[0] == 0x01;
        const std::string text = given ? std::string(data.begin() + 1, data.end()) : std::string();
        if (given && menu == MenuState::PinEnquiry) {
            SendText(ssnb, text == settings.pin ? "PIN correct" : "Wrong PIN");
        } else if (given && menu == MenuState::RatingEnquiry) {
            SendText(ssnb, "Maturity rating set to " + text);
        }
        SendMainMenu(ssnb);
    }

    void CaPmt(uint16_t ssnb, std::span<const uint8_t> body) {
        Reader r(body);
        const uint8_t list_management = r.U8();
        const uint16_t program = r.U16();
        const uint8_t version = r.U8();
        const size_t program_info_length = r.U16() & 0x0FFF;
        Reader program_info(r.Bytes(program_info_length));
        if (!r.ok()) {
            ++obs.link_errors;
            return;
        }
        auto scan = [this](Reader& info) {  // command id, then CA descriptors of our systems
            if (info.left() == 0) return std::pair<uint8_t, bool>{0, false};
            const uint8_t cmd = info.U8();
            bool ours = false;
            while (info.left() >= 2) {
                const uint8_t tag = info.U8();
                Reader d(info.Bytes(info.U8()));
                if (tag == 0x09 && d.left() >= 2) {
                    const uint16_t id = d.U16();
                    ours |= std::find(settings.ca_system_ids.begin(), settings.ca_system_ids.end(),
                                      id) != settings.ca_system_ids.end();
                }
            }
            return std::pair<uint8_t, bool>{cmd, ours};
        };
        const auto [program_cmd, program_ours] = scan(program_info);
        std::set<uint16_t> pids;
        while (r.left() >= 5) {
            r.U8();
            const uint16_t pid = r.U16() & 0x1FFF;
            Reader es(r.Bytes(r.U16() & 0x0FFF));
            if (!r.ok()) break;
            const bool has_info = es.left() > 0;
            const auto [cmd, ours] = scan(es);
            const bool clear = has_info ? (ours && (cmd == 1 || cmd == 2))
                                        : (program_ours && (program_cmd == 1 || program_cmd == 2));
            if (clear) pids.insert(pid);
        }
        if (list_management == 0x01 || list_management == 0x03) services.clear();
        if (pids.empty()) {
            services.erase(program);
        } else {
            services[program] = pids;
        }
        Bytes reply;
        Put16(reply, program);
        reply.push_back(version);
        reply.push_back(uint8_t(pids.empty() ? 0x71 : 0x81));
        SendApdu(ssnb, kCaPmtReply, reply);
    }
};

SimCam::SimCam(CamSettings settings, platform::Clock& clock)
    : impl_(std::make_unique<Impl>(std::move(settings), clock)) {
    impl_->port_busy_reads = impl_->settings.port_busy_reads;
}

SimCam::~SimCam() = default;

void SimCam::Reset() {
    std::lock_guard lock(impl_->mutex);
    impl_->ClearProtocol();
    impl_->obs.resets++;
    impl_->obs.configured = false;
    impl_->obs.negotiated_size = 0;
    impl_->services.clear();
    if (impl_->fault != CamFault::BrokenCis) impl_->fault = CamFault::None;
    impl_->reset_at = impl_->clock.Now();
}

bool SimCam::Ready() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->clock.Now() - impl_->reset_at >=
           std::chrono::milliseconds(impl_->settings.ready_delay_ms);
}

std::vector<uint8_t> SimCam::Cis() const {
    std::lock_guard lock(impl_->mutex);
    return BuildCis(impl_->fault == CamFault::BrokenCis);
}

uint8_t SimCam::ReadAttribute(uint16_t address) {
    const std::vector<uint8_t> cis = Cis();
    if (address % 2 == 0 && address / 2 < cis.size()) return cis[address / 2];
    return 0xFF;
}

void SimCam::WriteAttribute(uint16_t address, uint8_t value) {
    std::lock_guard lock(impl_->mutex);
    if (address == kConfigBase) impl_->obs.configured = (value & 0x3F) == kConfigIndex;
}

uint8_t SimCam::ReadIo(uint8_t reg) {
    std::lock_guard lock(impl_->mutex);
    Impl& m = *impl_;
    if (!m.Active()) return 0;
    switch (reg & 0x03) {
        case 0: return m.ReadData();
        case 1: return m.Status();
        case 2: return uint8_t(m.OutSize());
        default: return uint8_t(m.OutSize() >> 8);
    }
}

void SimCam::WriteIo(uint8_t reg, uint8_t value) {
    std::lock_guard lock(impl_->mutex);
    Impl& m = *impl_;
    if (!m.Active()) return;
    switch (reg & 0x03) {
        case 0:
            m.WriteData(value);
            break;
        case 1:
            m.WriteCommand(value);
            break;
        case 2:
            m.in_expected = uint16_t((m.in_expected & 0xFF00) | value);
            m.in_packet.clear();
            break;
        default:
            m.in_expected = uint16_t((m.in_expected & 0x00FF) | value << 8);
            m.in_packet.clear();
            break;
    }
}

int SimCam::PortBusyReads() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->port_busy_reads;
}

std::vector<uint16_t> SimCam::DescrambledPids() const {
    std::lock_guard lock(impl_->mutex);
    std::set<uint16_t> all;
    for (const auto& [program, pids] : impl_->services) all.insert(pids.begin(), pids.end());
    return {all.begin(), all.end()};
}

std::map<uint16_t, std::set<uint16_t>> SimCam::Services() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->services;
}

CamObservations SimCam::Observations() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->obs;
}

void SimCam::SetFault(CamFault fault) {
    std::lock_guard lock(impl_->mutex);
    impl_->fault = fault;
}

void SimCam::SetStatusBusyReads(int reads) {
    std::lock_guard lock(impl_->mutex);
    impl_->settings.status_busy_reads = reads;
}

void SimCam::SetPortBusyReads(int reads) {
    std::lock_guard lock(impl_->mutex);
    impl_->port_busy_reads = reads;
}

}  // namespace board_sim
