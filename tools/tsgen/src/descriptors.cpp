#include "tsgen/descriptors.h"

#include <algorithm>
#include <cstdlib>

#include "tsgen/dvb_time.h"

namespace tsgen {
namespace {

constexpr size_t kMaxDescriptorBody = 255;

void Language(ByteWriter& w, std::string_view lang) {
    for (size_t i = 0; i < 3; ++i) w.U8(i < lang.size() ? static_cast<uint8_t>(lang[i]) : ' ');
}

void Text8(ByteWriter& w, std::span<const uint8_t> text, size_t max) {
    size_t n = std::min(text.size(), max);
    w.U8(static_cast<uint32_t>(n));
    w.Append(text.first(n));
}

uint32_t OffsetBcd(int minutes) {
    int m = std::abs(minutes);
    return ToBcd(static_cast<uint32_t>(m / 60), 2) << 8 | ToBcd(static_cast<uint32_t>(m % 60), 2);
}

}  // namespace

Bytes MakeDescriptor(uint8_t t, std::span<const uint8_t> body) {
    size_t n = std::min(body.size(), kMaxDescriptorBody);
    Bytes out;
    out.reserve(n + 2);
    out.push_back(t);
    out.push_back(static_cast<uint8_t>(n));
    out.insert(out.end(), body.begin(), body.begin() + static_cast<ptrdiff_t>(n));
    return out;
}

Bytes CaDescriptor(uint16_t ca_system_id, uint16_t ca_pid, std::span<const uint8_t> priv) {
    Bytes b;
    ByteWriter w(b);
    w.U16(ca_system_id);
    w.U16(0xE000 | (ca_pid & 0x1FFF));
    w.Append(priv);
    return MakeDescriptor(tag::kCa, b);
}

Bytes Iso639LanguageDescriptor(std::string_view language, uint8_t audio_type) {
    Bytes b;
    ByteWriter w(b);
    Language(w, language);
    w.U8(audio_type);
    return MakeDescriptor(tag::kIso639Language, b);
}

Bytes Ac3Descriptor() {
    const uint8_t flags = 0x00;  // no optional fields
    return MakeDescriptor(tag::kAc3, std::span<const uint8_t>(&flags, 1));
}

Bytes StreamIdentifierDescriptor(uint8_t component_tag) {
    return MakeDescriptor(tag::kStreamIdentifier, std::span<const uint8_t>(&component_tag, 1));
}

Bytes DataBroadcastIdDescriptor(uint16_t id) {
    Bytes b;
    ByteWriter(b).U16(id);
    return MakeDescriptor(tag::kDataBroadcastId, b);
}

Bytes TeletextDescriptor(std::span<const TeletextEntry> entries) {
    Bytes b;
    ByteWriter w(b);
    for (const auto& e : entries) {
        Language(w, e.language);
        uint32_t magazine = (e.page / 100) % 8;  // magazine 8 is sent as 0
        w.U8(static_cast<uint32_t>(e.type & 0x1F) << 3 | magazine);
        w.U8(ToBcd(e.page % 100, 2));
    }
    return MakeDescriptor(tag::kTeletext, b);
}

Bytes SubtitlingDescriptor(std::span<const SubtitlingEntry> entries) {
    Bytes b;
    ByteWriter w(b);
    for (const auto& e : entries) {
        Language(w, e.language);
        w.U8(e.type);
        w.U16(e.composition_page_id);
        w.U16(e.ancillary_page_id);
    }
    return MakeDescriptor(tag::kSubtitling, b);
}

Bytes ServiceDescriptor(uint8_t service_type, std::span<const uint8_t> provider,
                        std::span<const uint8_t> name) {
    Bytes b;
    ByteWriter w(b);
    w.U8(service_type);
    Text8(w, provider, 126);
    Text8(w, name, 126);
    return MakeDescriptor(tag::kService, b);
}

Bytes NetworkNameDescriptor(std::span<const uint8_t> name) {
    return MakeDescriptor(tag::kNetworkName, name);
}

Bytes ServiceListDescriptor(std::span<const std::pair<uint16_t, uint8_t>> services) {
    Bytes b;
    ByteWriter w(b);
    for (const auto& [id, type] : services) {
        w.U16(id);
        w.U8(type);
    }
    return MakeDescriptor(tag::kServiceList, b);
}

Bytes SatelliteDeliveryDescriptor(const SatelliteDelivery& d) {
    Bytes b;
    ByteWriter w(b);
    w.U32(ToBcd(d.frequency_10khz, 8));
    w.U16(ToBcd(d.orbital_position_01deg, 4));
    w.U8((d.east ? 0x80 : 0) | (static_cast<uint32_t>(d.polarization) & 3) << 5 |
         (d.dvb_s2 ? (d.roll_off & 3) << 3 : 0) | (d.dvb_s2 ? 0x04 : 0) | (d.modulation_type & 3));
    w.U32(ToBcd(d.symbol_rate_100sps, 7) << 4 | (d.fec_inner & 0x0F));
    return MakeDescriptor(tag::kSatelliteDelivery, b);
}

Bytes CableDeliveryDescriptor(const CableDelivery& d) {
    Bytes b;
    ByteWriter w(b);
    w.U32(ToBcd(d.frequency_100hz, 8));
    w.U16(0xFFF0 | (d.fec_outer & 0x0F));
    w.U8(d.modulation);
    w.U32(ToBcd(d.symbol_rate_100sps, 7) << 4 | (d.fec_inner & 0x0F));
    return MakeDescriptor(tag::kCableDelivery, b);
}

Bytes TerrestrialDeliveryDescriptor(const TerrestrialDelivery& d) {
    Bytes b;
    ByteWriter w(b);
    w.U32(d.centre_frequency_10hz);
    // bandwidth, priority (HP), no time slicing, no MPE-FEC, reserved bits
    w.U8((d.bandwidth & 7u) << 5 | 0x10 | 0x08 | 0x04 | 0x03);
    w.U8((d.constellation & 3u) << 6 | (d.hierarchy & 7u) << 3 | (d.code_rate_hp & 7u));
    w.U8((d.code_rate_lp & 7u) << 5 | (d.guard_interval & 3u) << 3 |
         (d.transmission_mode & 3u) << 1 | (d.other_frequency ? 1 : 0));
    w.U32(0xFFFFFFFF);
    return MakeDescriptor(tag::kTerrestrialDelivery, b);
}

Bytes ShortEventDescriptor(std::string_view language, std::span<const uint8_t> name,
                           std::span<const uint8_t> text) {
    Bytes b;
    ByteWriter w(b);
    Language(w, language);
    size_t name_n = std::min<size_t>(name.size(), kMaxDescriptorBody - 5);
    Text8(w, name, name_n);
    Text8(w, text, kMaxDescriptorBody - 5 - name_n);
    return MakeDescriptor(tag::kShortEvent, b);
}

std::vector<Bytes> ExtendedEventDescriptors(std::string_view language,
                                            std::span<const ExtendedEventItem> items,
                                            std::span<const uint8_t> text) {
    // Body: number/last (1), language (3), length_of_items (1), items, text_length (1), text.
    constexpr size_t kFixed = 6;
    constexpr size_t kRoom = kMaxDescriptorBody - kFixed;
    struct Part {
        Bytes items;
        Bytes text;
    };
    std::vector<Part> parts(1);
    for (const auto& it : items) {
        size_t d = std::min<size_t>(it.description.size(), 60);
        size_t v = std::min<size_t>(it.item.size(), kRoom - 2 - d);
        size_t need = 2 + d + v;
        if (parts.back().items.size() + need > kRoom) parts.emplace_back();
        ByteWriter w(parts.back().items);
        w.U8(static_cast<uint32_t>(d));
        w.Append(std::span<const uint8_t>(it.description).first(d));
        w.U8(static_cast<uint32_t>(v));
        w.Append(std::span<const uint8_t>(it.item).first(v));
    }
    size_t pos = 0;
    while (pos < text.size()) {
        size_t room = kRoom - parts.back().items.size() - parts.back().text.size();
        if (room == 0) {
            parts.emplace_back();
            continue;
        }
        size_t n = std::min(room, text.size() - pos);
        parts.back().text.insert(parts.back().text.end(), text.begin() + static_cast<ptrdiff_t>(pos),
                                 text.begin() + static_cast<ptrdiff_t>(pos + n));
        pos += n;
    }
    if (parts.size() > 16) parts.resize(16);
    std::vector<Bytes> out;
    uint32_t last = static_cast<uint32_t>(parts.size() - 1);
    for (uint32_t i = 0; i < parts.size(); ++i) {
        Bytes b;
        ByteWriter w(b);
        w.U8(i << 4 | last);
        Language(w, language);
        w.U8(static_cast<uint32_t>(parts[i].items.size()));
        w.Append(parts[i].items);
        w.U8(static_cast<uint32_t>(parts[i].text.size()));
        w.Append(parts[i].text);
        out.push_back(MakeDescriptor(tag::kExtendedEvent, b));
    }
    return out;
}

Bytes LocalTimeOffsetDescriptor(std::span<const LocalTimeOffset> entries) {
    Bytes b;
    ByteWriter w(b);
    for (const auto& e : entries) {
        Language(w, e.country);
        w.U8(static_cast<uint32_t>(e.region_id & 0x3F) << 2 | 0x02 | (e.offset_minutes < 0 ? 1 : 0));
        w.U16(OffsetBcd(e.offset_minutes));
        uint8_t when[5];
        EncodeUtcTime(e.time_of_change, when);
        w.Append(std::span<const uint8_t>(when, 5));
        w.U16(OffsetBcd(e.next_offset_minutes));
    }
    return MakeDescriptor(tag::kLocalTimeOffset, b);
}

}  // namespace tsgen
