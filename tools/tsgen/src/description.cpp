#include "tsgen/description.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>

#include "json_node.h"
#include "tsgen/dvb_time.h"

namespace tsgen {
namespace {

using nlohmann::json;

constexpr uint64_t kMaxPid = 0x1FFE;
constexpr uintmax_t kMaxPcapBytes = 256u << 20;
// Fixed default start of the stream clock: 2024-01-01 12:00:00 UTC.
constexpr int64_t kDefaultClockStart = 1704110400;
uint64_t Fnv1a(std::string_view s, uint64_t h = 0xcbf29ce484222325ull) {
    for (unsigned char c : s) {
        h ^= c;
        h *= 0x100000001b3ull;
    }
    return h;
}

Bytes ToBytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Text given as "key" (plain) or "key_hex" (raw bytes).
std::optional<Bytes> TextField(const JsonNode& n, std::string_view key) {
    std::string hex_key = std::string(key) + "_hex";
    if (n.Has(hex_key)) return n.At(hex_key).Hex();
    if (n.Has(key)) return ToBytes(n.At(key).String());
    return std::nullopt;
}

// What a person sees of DVB text bytes: printable ASCII, control and table bytes dropped.
std::string Printable(const Bytes& b) {
    std::string s;
    for (uint8_t c : b)
        if (c >= 0x20 && c < 0x7F) s.push_back(static_cast<char>(c));
    return s;
}

std::string Language(const JsonNode& n, std::string_view key, std::string def) {
    auto v = n.Get(key);
    if (!v) return def;
    std::string s = v->String();
    if (s.size() != 3) v->Fail("expected a three-letter language code");
    return s;
}

int64_t Time(const JsonNode& n) {
    auto t = ParseUtc(n.String());
    if (!t) n.Fail("expected a UTC time like 2024-01-01T12:00:00Z");
    return *t;
}

uint32_t Duration(const JsonNode& n) {
    if (n.IsString()) {
        auto d = ParseClockDuration(n.String());
        if (!d) n.Fail("expected seconds or HH:MM:SS");
        return *d;
    }
    return static_cast<uint32_t>(n.Uint(99 * 3600 + 59 * 60 + 59));
}

MacAddress Mac(const JsonNode& n) {
    Bytes b = n.Hex();
    if (b.size() != 6) n.Fail("expected a MAC address like 01:00:5e:01:02:03");
    MacAddress m;
    std::copy(b.begin(), b.end(), m.begin());
    return m;
}

uint16_t Pid(const JsonNode& n) { return static_cast<uint16_t>(n.Uint(kMaxPid)); }

template <class T>
T Choice(const JsonNode& n, std::initializer_list<std::pair<std::string_view, T>> table) {
    std::string s = n.String();
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    std::string names;
    for (const auto& [name, value] : table) {
        if (s == name) return value;
        names += (names.empty() ? "" : ", ") + std::string(name);
    }
    n.Fail("expected one of " + names);
}

uint8_t Fec(const JsonNode& n) {
    return Choice<uint8_t>(n, {{"1/2", 1}, {"2/3", 2}, {"3/4", 3}, {"5/6", 4}, {"7/8", 5}, {"8/9", 6},
                               {"3/5", 7}, {"4/5", 8}, {"9/10", 9}, {"none", 15}});
}

void ParseVideo(const JsonNode& n, VideoSettings& v) {
    n.OnlyKeys({"width", "height", "frame_rate", "bit_rate", "gop", "b_frames"});
    v.width = static_cast<int>(n.Uint("width", 1920, static_cast<uint64_t>(v.width)));
    v.height = static_cast<int>(n.Uint("height", 1152, static_cast<uint64_t>(v.height)));
    if (v.width < 32 || v.width % 16 != 0) n.At("width").Fail("must be a multiple of 16, at least 32");
    if (v.height < 32 || v.height % 16 != 0) n.At("height").Fail("must be a multiple of 16, at least 32");
    v.frame_rate = static_cast<int>(n.Uint("frame_rate", 60, static_cast<uint64_t>(v.frame_rate)));
    if (v.frame_rate != 25 && v.frame_rate != 50 && v.frame_rate != 30 && v.frame_rate != 24 &&
        v.frame_rate != 60)
        n.At("frame_rate").Fail("expected 24, 25, 30, 50 or 60");
    v.bit_rate = static_cast<int>(n.Uint("bit_rate", 15'000'000, static_cast<uint64_t>(v.bit_rate)));
    if (v.bit_rate < 100'000) n.At("bit_rate").Fail("must be at least 100000");
    v.gop = static_cast<int>(n.Uint("gop", 60, static_cast<uint64_t>(v.gop)));
    if (v.gop < 1) n.At("gop").Fail("must be at least 1");
    v.b_frames = static_cast<int>(n.Uint("b_frames", 2, static_cast<uint64_t>(v.b_frames)));
}

void ParseAudio(const JsonNode& n, AudioSettings& a) {
    n.OnlyKeys({"bit_rate", "tone_hz", "channels"});
    a.bit_rate = static_cast<int>(n.Uint("bit_rate", 448'000, static_cast<uint64_t>(a.bit_rate)));
    if (a.bit_rate < 32'000) n.At("bit_rate").Fail("must be at least 32000");
    a.tone_hz = n.Number("tone_hz", 20, 20000, a.tone_hz);
    a.channels = static_cast<int>(n.Uint("channels", 2, static_cast<uint64_t>(a.channels)));
    if (a.channels < 1) n.At("channels").Fail("must be 1 or 2");
}

std::vector<CaEntry> ParseCa(const JsonNode& n, std::string_view pid_key) {
    std::vector<CaEntry> out;
    for (size_t i = 0; i < n.Size(); ++i) {
        JsonNode e = n.Item(i);
        e.OnlyKeys({"system_id", pid_key, "private_hex"});
        CaEntry c;
        c.system_id = static_cast<uint16_t>(e.At("system_id").Uint(0xFFFF));
        c.pid = Pid(e.At(pid_key));
        if (auto p = e.Get("private_hex")) c.private_data = p->Hex();
        out.push_back(std::move(c));
    }
    return out;
}

std::vector<MpeDatagramSpec> DatagramsOf(const JsonNode& n, const std::optional<MacAddress>& mac,
                                         const std::vector<Bytes>& ips) {
    std::vector<MpeDatagramSpec> out;
    for (const Bytes& ip : ips) {
        if (ip.size() > kMaxMpeDatagram) continue;
        uint32_t dst = ip.size() >= 20 ? static_cast<uint32_t>(ip[16] << 24 | ip[17] << 16 | ip[18] << 8 | ip[19])
                                       : 0;
        MpeDatagramSpec d;
        if ((dst >> 28) == 0xE) {
            d.mac = mac ? *mac : MulticastMac(dst);
        } else if (mac) {
            d.mac = *mac;
        } else {
            n.Fail("mac: needed for unicast datagrams");
        }
        d.datagram = ip;
        out.push_back(std::move(d));
    }
    return out;
}

MpeSettings ParseMpe(const JsonNode& n, const std::filesystem::path& base_dir, std::string& hash_input) {
    n.OnlyKeys({"interval_ms", "repeat", "mac", "datagrams", "pcap"});
    MpeSettings m;
    m.interval_ms = static_cast<uint32_t>(n.Uint("interval_ms", 60000, 100));
    if (m.interval_ms == 0) n.At("interval_ms").Fail("must be at least 1");
    m.repeat = n.Bool("repeat", true);
    std::optional<MacAddress> mac;
    if (auto v = n.Get("mac")) mac = Mac(*v);
    if (auto list = n.Get("datagrams")) {
        for (size_t i = 0; i < list->Size(); ++i) {
            JsonNode e = list->Item(i);
            e.OnlyKeys({"mac", "src", "dst", "src_port", "dst_port", "ttl", "payload", "payload_hex"});
            UdpDatagram d;
            d.src_ip = e.Has("src") ? e.At("src").Ipv4() : 0x0A000001;
            d.dst_ip = e.At("dst").Ipv4();
            d.src_port = static_cast<uint16_t>(e.Uint("src_port", 0xFFFF, 4000));
            d.dst_port = static_cast<uint16_t>(e.Uint("dst_port", 0xFFFF, 5000));
            d.ttl = static_cast<uint8_t>(e.Uint("ttl", 255, 64));
            d.identification = static_cast<uint16_t>(i);
            if (auto p = TextField(e, "payload")) d.payload = *p;
            if (d.payload.size() + 28 > kMaxMpeDatagram) e.Fail("payload too large for one section");
            std::optional<MacAddress> own = mac;
            if (auto v = e.Get("mac")) own = Mac(*v);
            auto one = DatagramsOf(e, own, {BuildIpv4Udp(d)});
            m.datagrams.insert(m.datagrams.end(), one.begin(), one.end());
        }
    }
    if (auto p = n.Get("pcap")) {
        std::filesystem::path file = p->String();
        if (file.is_relative()) file = base_dir / file;
        std::error_code ec;
        if (!std::filesystem::is_regular_file(file, ec) || std::filesystem::file_size(file, ec) > kMaxPcapBytes)
            p->Fail("cannot read " + file.string() + " (not a regular file of at most 256 MB)");
        std::ifstream in(file, std::ios::binary);
        if (!in) p->Fail("cannot read " + file.string());
        Bytes data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        hash_input.append(data.begin(), data.end());
        PcapDatagrams cap = ReadPcapIpv4(data);
        if (!cap.ok) p->Fail(file.string() + ": " + cap.error);
        auto list = DatagramsOf(n, mac, cap.datagrams);
        m.datagrams.insert(m.datagrams.end(), list.begin(), list.end());
    }
    if (m.datagrams.empty()) n.Fail("no datagrams (give datagrams or pcap)");
    return m;
}

std::vector<TeletextPage> DefaultPages(const std::vector<TeletextEntry>& entries) {
    std::set<uint16_t> numbers{100, 101, 200};
    for (const auto& e : entries) numbers.insert(e.page);
    std::vector<TeletextPage> pages;
    for (uint16_t n : numbers) pages.push_back(TeletextPage{n, 0, {}, {}, false});
    return pages;
}

StreamSpec ParseStream(const JsonNode& n, const Description& d, size_t service_index,
                       const VideoSettings& video_defaults, const AudioSettings& audio_defaults,
                       const std::filesystem::path& base_dir, std::string& hash_input) {
    n.OnlyKeys({"type", "pid", "language", "audio_type", "ac3", "ca", "teletext", "pages",
                "subtitling", "video", "audio", "mpe", "data_broadcast_id", "component_tag",
                "descriptors_hex"});
    StreamSpec s;
    s.stream_type = static_cast<uint8_t>(n.At("type").Uint(0xFF));
    s.pid = Pid(n.At("pid"));
    if (s.pid < 0x10) n.At("pid").Fail("PIDs below 0x10 are reserved for tables");
    s.language = Language(n, "language", "");
    s.audio_type = static_cast<uint8_t>(n.Uint("audio_type", 0xFF, 0));
    s.ac3_descriptor = n.Bool("ac3", false);
    if (auto ca = n.Get("ca")) s.ca = ParseCa(*ca, "ecm_pid");
    s.video = video_defaults;
    s.audio = audio_defaults;
    s.audio.tone_hz = 330.0 + 110.0 * static_cast<double>(service_index % 6);
    if (auto v = n.Get("video")) ParseVideo(*v, s.video);
    if (auto a = n.Get("audio")) ParseAudio(*a, s.audio);
    if (auto t = n.Get("component_tag")) s.component_tag = static_cast<uint8_t>(t->Uint(0xFF));
    if (auto x = n.Get("descriptors_hex")) s.extra_descriptors = x->Hex();
    s.data_broadcast_id = static_cast<uint16_t>(n.Uint("data_broadcast_id", 0xFFFF, 0x0005));

    switch (s.stream_type) {
        case 0x01:
        case 0x02:
            s.kind = StreamKind::kVideo;
            break;
        case 0x03:
        case 0x04:
            s.kind = StreamKind::kMpegAudio;
            break;
        case 0x81:
            s.kind = StreamKind::kAc3;
            break;
        case 0x06:
            if (s.ac3_descriptor) s.kind = StreamKind::kAc3;
            else if (n.Has("teletext")) s.kind = StreamKind::kTeletext;
            else if (n.Has("subtitling")) s.kind = StreamKind::kSubtitles;
            break;
        default:
            break;
    }
    if (n.Has("mpe")) {
        if (s.stream_type != 0x0D && s.stream_type != 0x06 && s.stream_type != 0x05)
            n.At("type").Fail("IP data (mpe) needs stream type 0x0D");
        s.kind = StreamKind::kMpe;
        s.mpe = ParseMpe(n.At("mpe"), base_dir, hash_input);
    }
    if (s.ac3_descriptor && s.stream_type != 0x06) n.At("ac3").Fail("only with stream type 6");
    if (auto t = n.Get("teletext")) {
        if (s.kind != StreamKind::kTeletext) t->Fail("only with stream type 6");
        for (size_t i = 0; i < t->Size(); ++i) {
            JsonNode e = t->Item(i);
            e.OnlyKeys({"language", "type", "page"});
            TeletextEntry te;
            te.language = Language(e, "language", "eng");
            te.type = static_cast<uint8_t>(e.Uint("type", 0x1F, 1));
            te.page = static_cast<uint16_t>(e.Uint("page", 899, 100));
            if (te.page < 100) e.At("page").Fail("expected a page number 100..899");
            s.teletext.push_back(te);
        }
    }
    if (auto p = n.Get("pages")) {
        if (s.kind != StreamKind::kTeletext) p->Fail("only for a teletext stream");
        for (size_t i = 0; i < p->Size(); ++i) {
            JsonNode e = p->Item(i);
            e.OnlyKeys({"page", "header", "rows", "subtitle"});
            TeletextPage page;
            page.page = static_cast<uint16_t>(e.At("page").Uint(899));
            if (page.page < 100) e.At("page").Fail("expected a page number 100..899");
            page.header = e.String("header", "");
            page.subtitle = e.Bool("subtitle", false);
            if (auto rows = e.Get("rows")) {
                if (rows->Size() > 23) rows->Fail("at most 23 rows");
                for (size_t r = 0; r < rows->Size(); ++r) page.rows.push_back(rows->Item(r).String());
            }
            s.pages.push_back(std::move(page));
        }
    } else if (s.kind == StreamKind::kTeletext) {
        s.pages = DefaultPages(s.teletext);
    }
    if (auto sub = n.Get("subtitling")) {
        if (s.kind != StreamKind::kSubtitles) sub->Fail("only with stream type 6");
        for (size_t i = 0; i < sub->Size(); ++i) {
            JsonNode e = sub->Item(i);
            e.OnlyKeys({"language", "type", "composition_page", "ancillary_page"});
            SubtitlingEntry se;
            se.language = Language(e, "language", "eng");
            se.type = static_cast<uint8_t>(e.Uint("type", 0xFF, 0x10));
            se.composition_page_id = static_cast<uint16_t>(e.Uint("composition_page", 0xFFFF, 1));
            se.ancillary_page_id = static_cast<uint16_t>(e.Uint("ancillary_page", 0xFFFF, se.composition_page_id));
            s.subtitling.push_back(se);
        }
    }
    (void)d;
    return s;
}

EventSpec ParseEvent(const JsonNode& n, size_t index) {
    n.OnlyKeys({"event_id", "start", "duration", "language", "name", "name_hex", "text", "text_hex",
                "extended"});
    EventSpec e;
    e.event_id = static_cast<uint16_t>(n.Uint("event_id", 0xFFFF, index + 1));
    e.start = Time(n.At("start"));
    e.duration = Duration(n.At("duration"));
    e.language = Language(n, "language", "eng");
    e.name = TextField(n, "name").value_or(Bytes{});
    e.text = TextField(n, "text").value_or(Bytes{});
    if (auto x = n.Get("extended")) {
        x->OnlyKeys({"items", "text", "text_hex"});
        e.extended_text = TextField(*x, "text").value_or(Bytes{});
        if (auto items = x->Get("items")) {
            for (size_t i = 0; i < items->Size(); ++i) {
                JsonNode it = items->Item(i);
                if (it.Size() != 2) it.Fail("expected [description, item]");
                e.extended_items.push_back({ToBytes(it.Item(0).String()), ToBytes(it.Item(1).String())});
            }
        }
    }
    return e;
}

ServiceSpec ParseService(const JsonNode& n, const Description& d, size_t index,
                         const VideoSettings& video_defaults, const AudioSettings& audio_defaults,
                         const std::filesystem::path& base_dir, std::string& hash_input) {
    n.OnlyKeys({"service_id", "pmt_pid", "pcr_pid", "type", "provider", "provider_hex", "name",
                "name_hex", "running_status", "ca", "scrambling", "in_sdt", "eit_present_following",
                "eit_schedule", "events", "streams", "descriptors_hex", "pmt_version"});
    ServiceSpec s;
    s.service_id = static_cast<uint16_t>(n.At("service_id").Uint(0xFFFF));
    if (s.service_id == 0) n.At("service_id").Fail("0 is reserved for the network PID");
    s.pmt_pid = Pid(n.At("pmt_pid"));
    if (s.pmt_pid < 0x10) n.At("pmt_pid").Fail("PIDs below 0x10 are reserved for tables");
    s.provider = TextField(n, "provider").value_or(ToBytes("Zentavo"));
    s.name = TextField(n, "name").value_or(ToBytes("Service " + std::to_string(s.service_id)));
    s.display_name = Printable(s.name);
    s.running_status = static_cast<uint8_t>(n.Uint("running_status", 7, 4));
    s.in_sdt = n.Bool("in_sdt", true);
    s.pmt_version = static_cast<uint8_t>(n.Uint("pmt_version", 31, 0));
    if (auto ca = n.Get("ca")) s.ca = ParseCa(*ca, "ecm_pid");
    if (auto x = n.Get("descriptors_hex")) s.program_descriptors = x->Hex();
    if (auto sc = n.Get("scrambling")) {
        sc->OnlyKeys({"control", "payload"});
        s.scrambling_control = static_cast<uint8_t>(sc->Uint("control", 3, 2));
        if (s.scrambling_control == 1) sc->At("control").Fail("expected 0, 2 (even key) or 3 (odd key)");
        if (auto p = sc->Get("payload"))
            s.scrambled_payload = Choice<ScrambledPayload>(
                *p, {{"clear", ScrambledPayload::kClear}, {"scrambled", ScrambledPayload::kScrambled}});
    }
    JsonNode streams = n.At("streams");
    std::set<uint16_t> pids;
    for (size_t i = 0; i < streams.Size(); ++i) {
        s.streams.push_back(ParseStream(streams.Item(i), d, index, video_defaults, audio_defaults,
                                        base_dir, hash_input));
        if (!pids.insert(s.streams.back().pid).second)
            streams.Item(i).At("pid").Fail("used twice in this service");
    }
    auto first_of = [&](std::initializer_list<StreamKind> kinds) -> std::optional<uint16_t> {
        for (const auto& st : s.streams)
            if (std::find(kinds.begin(), kinds.end(), st.kind) != kinds.end()) return st.pid;
        return std::nullopt;
    };
    auto video = first_of({StreamKind::kVideo});
    auto audio = first_of({StreamKind::kMpegAudio, StreamKind::kAc3});
    s.pcr_pid = static_cast<uint16_t>(
        n.Has("pcr_pid") ? n.At("pcr_pid").Uint(0x1FFF) : video.value_or(audio.value_or(0x1FFF)));
    if (s.pcr_pid < 0x10) n.At("pcr_pid").Fail("PIDs below 0x10 are reserved for tables");
    s.service_type = static_cast<uint8_t>(n.Uint("type", 0xFF, video ? 0x01 : audio ? 0x02 : 0x0C));
    if (auto ev = n.Get("events")) {
        for (size_t i = 0; i < ev->Size(); ++i) s.events.push_back(ParseEvent(ev->Item(i), i));
        std::sort(s.events.begin(), s.events.end(),
                  [](const EventSpec& a, const EventSpec& b) { return a.start < b.start; });
    }
    s.eit_present_following = n.Bool("eit_present_following", !s.events.empty());
    s.eit_schedule = n.Bool("eit_schedule", !s.events.empty());
    return s;
}

NitSpec ParseNit(const JsonNode& n, const Description& d) {
    n.OnlyKeys({"network_id", "name", "name_hex", "version", "sections", "transport_streams"});
    NitSpec nit;
    nit.network_id = static_cast<uint16_t>(n.Uint("network_id", 0xFFFF, d.original_network_id));
    nit.name = TextField(n, "name").value_or(Bytes{});
    nit.version = static_cast<uint8_t>(n.Uint("version", 31, 0));
    nit.sections = static_cast<uint8_t>(n.Uint("sections", 255, 1));
    if (nit.sections == 0) n.At("sections").Fail("must be at least 1");
    JsonNode list = n.At("transport_streams");
    for (size_t i = 0; i < list.Size(); ++i) {
        JsonNode e = list.Item(i);
        e.OnlyKeys({"transport_stream_id", "original_network_id", "satellite", "cable", "terrestrial",
                    "services"});
        NitTransportStreamSpec ts;
        ts.transport_stream_id = static_cast<uint16_t>(e.At("transport_stream_id").Uint(0xFFFF));
        ts.original_network_id =
            static_cast<uint16_t>(e.Uint("original_network_id", 0xFFFF, d.original_network_id));
        int kinds = e.Has("satellite") + e.Has("cable") + e.Has("terrestrial");
        if (kinds > 1) e.Fail("give one of satellite, cable, terrestrial");
        if (auto s = e.Get("satellite")) {
            s->OnlyKeys({"frequency_mhz", "orbital_position", "east", "polarization", "symbol_rate_ksps",
                         "fec", "modulation", "system", "roll_off"});
            ts.delivery = DeliveryKind::kSatellite;
            auto& sat = ts.satellite;
            sat.frequency_10khz = static_cast<uint32_t>(
                std::lround(s->At("frequency_mhz").Number(1000, 99999.99) * 100));
            sat.orbital_position_01deg =
                static_cast<uint16_t>(std::lround(s->At("orbital_position").Number(0, 180) * 10));
            sat.east = s->Bool("east", true);
            sat.polarization = Choice<Polarization>(
                s->At("polarization"), {{"h", Polarization::kHorizontal}, {"v", Polarization::kVertical},
                                        {"l", Polarization::kLeft}, {"r", Polarization::kRight}});
            sat.symbol_rate_100sps = static_cast<uint32_t>(
                std::lround(s->At("symbol_rate_ksps").Number(1, 99999.9) * 10));
            if (auto f = s->Get("fec")) sat.fec_inner = Fec(*f);
            if (auto m = s->Get("modulation"))
                sat.modulation_type = Choice<uint8_t>(*m, {{"qpsk", 1}, {"8psk", 2}, {"16qam", 3}});
            if (auto sys = s->Get("system")) sat.dvb_s2 = Choice<bool>(*sys, {{"dvb-s", false}, {"dvb-s2", true}});
            if (auto r = s->Get("roll_off"))
                sat.roll_off = Choice<uint8_t>(*r, {{"0.35", 0}, {"0.25", 1}, {"0.20", 2}});
        } else if (auto c = e.Get("cable")) {
            c->OnlyKeys({"frequency_khz", "symbol_rate_ksps", "modulation", "fec_outer", "fec"});
            ts.delivery = DeliveryKind::kCable;
            auto& cab = ts.cable;
            cab.frequency_100hz = static_cast<uint32_t>(
                std::lround(c->At("frequency_khz").Number(1, 9999999.9) * 10));
            cab.symbol_rate_100sps = static_cast<uint32_t>(
                std::lround(c->At("symbol_rate_ksps").Number(1, 99999.9) * 10));
            cab.modulation = Choice<uint8_t>(c->At("modulation"),
                                             {{"16qam", 1}, {"32qam", 2}, {"64qam", 3}, {"128qam", 4}, {"256qam", 5}});
            if (auto f = c->Get("fec")) cab.fec_inner = Fec(*f);
            if (auto f = c->Get("fec_outer"))
                cab.fec_outer = Choice<uint8_t>(*f, {{"none", 1}, {"rs", 2}});
        } else if (auto t = e.Get("terrestrial")) {
            t->OnlyKeys({"frequency_khz", "bandwidth_mhz", "constellation", "hierarchy", "code_rate",
                         "guard_interval", "transmission_mode"});
            ts.delivery = DeliveryKind::kTerrestrial;
            auto& ter = ts.terrestrial;
            ter.centre_frequency_10hz = static_cast<uint32_t>(
                std::lround(t->At("frequency_khz").Number(1, 4e7) * 100));
            ter.bandwidth = static_cast<uint8_t>(8 - t->Uint("bandwidth_mhz", 8, 8));
            if (ter.bandwidth > 3) t->At("bandwidth_mhz").Fail("expected 5, 6, 7 or 8");
            if (auto c2 = t->Get("constellation"))
                ter.constellation = Choice<uint8_t>(*c2, {{"qpsk", 0}, {"16qam", 1}, {"64qam", 2}});
            ter.hierarchy = static_cast<uint8_t>(t->Uint("hierarchy", 7, 0));
            if (auto cr = t->Get("code_rate"))
                ter.code_rate_hp = Choice<uint8_t>(*cr, {{"1/2", 0}, {"2/3", 1}, {"3/4", 2}, {"5/6", 3}, {"7/8", 4}});
            if (auto g = t->Get("guard_interval"))
                ter.guard_interval = Choice<uint8_t>(*g, {{"1/32", 0}, {"1/16", 1}, {"1/8", 2}, {"1/4", 3}});
            if (auto m = t->Get("transmission_mode"))
                ter.transmission_mode = Choice<uint8_t>(*m, {{"2k", 0}, {"8k", 1}, {"4k", 2}});
        }
        if (auto sl = e.Get("services")) {
            for (size_t k = 0; k < sl->Size(); ++k) {
                JsonNode it = sl->Item(k);
                if (it.Size() != 2) it.Fail("expected [service_id, service_type]");
                ts.service_list.emplace_back(static_cast<uint16_t>(it.Item(0).Uint(0xFFFF)),
                                             static_cast<uint8_t>(it.Item(1).Uint(0xFF)));
            }
        }
        nit.transport_streams.push_back(std::move(ts));
    }
    return nit;
}

FaultSpec ParseFault(const JsonNode& n) {
    n.OnlyKeys({"kind", "pid", "table", "start", "interval", "count", "amount"});
    FaultSpec f;
    f.kind = Choice<FaultKind>(n.At("kind"), {{"continuity_jump", FaultKind::kContinuityJump},
                                              {"wrong_crc", FaultKind::kWrongCrc},
                                              {"truncated_section", FaultKind::kTruncatedSection},
                                              {"section_length_overrun", FaultKind::kSectionLengthOverrun},
                                              {"pointer_field_overrun", FaultKind::kPointerFieldOverrun},
                                              {"adaptation_field_length", FaultKind::kAdaptationFieldLength},
                                              {"junk", FaultKind::kJunkBetweenPackets},
                                              {"lost_sync", FaultKind::kLostSync}});
    if (auto p = n.Get("pid")) f.pid = static_cast<uint16_t>(p->Uint(0x1FFF));
    f.table = n.String("table", "");
    static const std::set<std::string> kTables{"pat", "cat", "pmt", "sdt", "nit", "eit", "tdt", "tot"};
    bool section_fault = f.kind == FaultKind::kWrongCrc || f.kind == FaultKind::kTruncatedSection ||
                         f.kind == FaultKind::kSectionLengthOverrun;
    if (section_fault && f.table.empty()) n.Fail("table: missing (pat, cat, pmt, sdt, nit, eit, tdt, tot)");
    if (!f.table.empty() && !kTables.count(f.table)) n.At("table").Fail("expected pat, cat, pmt, sdt, nit, eit, tdt or tot");
    if (f.kind == FaultKind::kPointerFieldOverrun && f.table.empty() && !f.pid)
        n.Fail("give the table or pid whose sections get the fault");
    if ((f.kind == FaultKind::kContinuityJump || f.kind == FaultKind::kAdaptationFieldLength) && !f.pid)
        n.Fail("pid: missing");
    f.start = n.Number("start", 0, 1e6, 0);
    f.interval = n.Number("interval", 0, 1e6, 0);
    f.count = static_cast<uint32_t>(n.Uint("count", 1'000'000, 1));
    uint64_t def_amount = f.kind == FaultKind::kJunkBetweenPackets ? 17
                          : f.kind == FaultKind::kContinuityJump ? 3
                                                                  : 1;
    f.amount = static_cast<uint32_t>(n.Uint("amount", 10'000, def_amount));
    if (f.kind == FaultKind::kContinuityJump && (f.amount == 0 || f.amount > 15))
        n.At("amount").Fail("expected 1..15");
    return f;
}

Description Parse(const json& root, const std::filesystem::path& base_dir, std::string& hash_input) {
    JsonNode n(root, "");
    n.OnlyKeys({"transport_stream_id", "original_network_id", "mux_rate", "clock_start", "pcr_start",
                "intervals", "versions", "video", "audio", "services", "cat", "nit", "tdt", "tot",
                "faults", "comment"});
    Description d;
    d.transport_stream_id = static_cast<uint16_t>(n.Uint("transport_stream_id", 0xFFFF, 1));
    d.original_network_id = static_cast<uint16_t>(n.Uint("original_network_id", 0xFFFF, 1));
    d.mux_rate = static_cast<uint32_t>(n.Uint("mux_rate", 200'000'000, 0));
    if (d.mux_rate != 0 && d.mux_rate < 100'000) n.At("mux_rate").Fail("must be at least 100000");
    d.clock_start = n.Has("clock_start") ? Time(n.At("clock_start")) : kDefaultClockStart;
    d.pcr_start = static_cast<uint64_t>(n.Number("pcr_start", 0, 95000, 1.0) * 27'000'000.0);
    if (auto iv = n.Get("intervals")) {
        iv->OnlyKeys({"pat", "pmt", "cat", "sdt", "nit", "eit_pf", "eit_schedule", "tdt", "tot", "ecm",
                      "emm", "pcr"});
        auto ms = [&](std::string_view key, uint32_t& v, uint32_t min) {
            v = static_cast<uint32_t>(iv->Uint(key, 3'600'000, v));
            if (v < min) iv->At(key).Fail("must be at least " + std::to_string(min));
        };
        auto& i = d.intervals;
        ms("pat", i.pat, 10);
        ms("pmt", i.pmt, 10);
        ms("cat", i.cat, 10);
        ms("sdt", i.sdt, 10);
        ms("nit", i.nit, 10);
        ms("eit_pf", i.eit_pf, 10);
        ms("eit_schedule", i.eit_schedule, 10);
        ms("tdt", i.tdt, 10);
        ms("tot", i.tot, 10);
        ms("ecm", i.ecm, 10);
        ms("emm", i.emm, 10);
        ms("pcr", i.pcr, 1);
        if (i.pcr > 100) iv->At("pcr").Fail("must be at most 100");
    }
    if (auto v = n.Get("versions")) {
        v->OnlyKeys({"pat", "cat", "sdt", "eit"});
        d.versions.pat = static_cast<uint8_t>(v->Uint("pat", 31, 0));
        d.versions.cat = static_cast<uint8_t>(v->Uint("cat", 31, 0));
        d.versions.sdt = static_cast<uint8_t>(v->Uint("sdt", 31, 0));
        d.versions.eit = static_cast<uint8_t>(v->Uint("eit", 31, 0));
    }
    VideoSettings video;
    AudioSettings audio;
    if (auto v = n.Get("video")) ParseVideo(*v, video);
    if (auto a = n.Get("audio")) ParseAudio(*a, audio);

    JsonNode services = n.At("services");
    std::map<uint16_t, std::string> pid_owner;
    for (size_t i = 0; i < services.Size(); ++i) {
        ServiceSpec s = ParseService(services.Item(i), d, i, video, audio, base_dir, hash_input);
        for (const auto& other : d.services) {
            if (other.service_id == s.service_id)
                services.Item(i).At("service_id").Fail("used by another service");
        }
        std::string where = "services[" + std::to_string(i) + "]";
        auto claim = [&](uint16_t pid, const std::string& what, bool shareable) {
            auto [it, fresh] = pid_owner.emplace(pid, what);
            if (!fresh && !shareable) throw DescriptionError(what + ": PID " + std::to_string(pid) +
                                                             " already used by " + it->second);
        };
        claim(s.pmt_pid, where + ".pmt_pid", false);
        for (size_t k = 0; k < s.streams.size(); ++k)
            claim(s.streams[k].pid, where + ".streams[" + std::to_string(k) + "].pid", false);
        d.services.push_back(std::move(s));
    }
    if (auto c = n.Get("cat")) {
        c->OnlyKeys({"emm"});
        d.cat = true;
        if (auto e = c->Get("emm")) d.emm = ParseCa(*e, "emm_pid");
    }
    for (const auto& s : d.services) d.cat = d.cat || s.Scrambled();
    if (auto nit = n.Get("nit")) d.nit = ParseNit(*nit, d);
    d.tdt = n.Bool("tdt", true);
    if (auto tot = n.Get("tot")) {
        if (tot->IsObject()) {
            tot->OnlyKeys({"offsets"});
            d.tot = true;
            JsonNode list = tot->At("offsets");
            for (size_t i = 0; i < list.Size(); ++i) {
                JsonNode e = list.Item(i);
                e.OnlyKeys({"country", "region", "offset_minutes", "change", "next_offset_minutes"});
                LocalTimeOffset o;
                o.country = Language(e, "country", "GBR");
                o.region_id = static_cast<uint8_t>(e.Uint("region", 63, 0));
                o.offset_minutes = static_cast<int>(e.Has("offset_minutes") ? e.At("offset_minutes").Int(-720, 780) : 0);
                o.time_of_change = e.Has("change") ? Time(e.At("change")) : d.clock_start;
                o.next_offset_minutes = static_cast<int>(
                    e.Has("next_offset_minutes") ? e.At("next_offset_minutes").Int(-720, 780) : o.offset_minutes);
                d.local_time_offsets.push_back(o);
            }
        } else {
            d.tot = tot->Bool();
        }
    }
    if (auto f = n.Get("faults")) {
        for (size_t i = 0; i < f->Size(); ++i) d.faults.push_back(ParseFault(f->Item(i)));
    }
    return d;
}

}  // namespace

Result<Description> ParseDescription(std::string_view text, const std::filesystem::path& base_dir) {
    json root;
    try {
        root = json::parse(text);
    } catch (const json::exception& e) {  // parse errors, and numbers out of range (1e999)
        return Result<Description>::Failure(std::string("description: not valid JSON: ") + e.what());
    }
    if (!root.is_object()) return Result<Description>::Failure("description: expected an object");
    try {
        std::string hash_input = root.dump();
        Description d = Parse(root, base_dir, hash_input);
        d.content_hash = Fnv1a(hash_input);
        return d;
    } catch (const DescriptionError& e) {
        return Result<Description>::Failure(e.what());
    } catch (const std::exception& e) {
        return Result<Description>::Failure(std::string("description: ") + e.what());
    }
}

Result<Description> LoadDescription(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return Result<Description>::Failure(file.string() + ": cannot read");
    std::ostringstream ss;
    ss << in.rdbuf();
    auto r = ParseDescription(ss.str(), file.parent_path());
    if (!r) return Result<Description>::Failure(file.string() + ": " + r.error());
    return r;
}

}  // namespace tsgen
