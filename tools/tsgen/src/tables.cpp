#include "tsgen/tables.h"

#include <algorithm>
#include <map>

#include "tsgen/dvb_time.h"
#include "tsgen/section.h"

namespace tsgen {
namespace {

constexpr size_t kMaxBody = kMaxPsiSectionLength - 5 - 4;  // after the 5 header bytes, before CRC

// Splits loop items into groups whose byte size stays within `room`, at least `min_groups`
// groups (spreading items evenly), each item whole.
std::vector<std::vector<const Bytes*>> Group(const std::vector<Bytes>& items, size_t room,
                                             size_t min_groups) {
    min_groups = std::max<size_t>(min_groups, 1);
    std::vector<std::vector<const Bytes*>> groups(1);
    size_t used = 0;
    size_t per_group = (items.size() + min_groups - 1) / min_groups;
    for (const Bytes& it : items) {
        bool full_by_count = per_group > 0 && groups.back().size() >= per_group &&
                             groups.size() < min_groups;
        if (!groups.back().empty() && (used + it.size() > room || full_by_count)) {
            groups.emplace_back();
            used = 0;
        }
        if (it.size() > room) continue;  // can never fit a section
        groups.back().push_back(&it);
        used += it.size();
    }
    while (groups.size() < min_groups) groups.emplace_back();
    if (groups.size() > 256) groups.resize(256);
    return groups;
}

std::vector<Bytes> Sections(LongSectionHeader h, const Bytes& prefix,
                            const std::vector<std::vector<const Bytes*>>& groups,
                            bool loop_length_12 = false) {
    std::vector<Bytes> out;
    h.last_section_number = static_cast<uint8_t>(groups.size() - 1);
    for (size_t i = 0; i < groups.size(); ++i) {
        Bytes body = prefix;
        ByteWriter w(body);
        size_t len = loop_length_12 ? w.OpenLength12(0xF) : 0;
        for (const Bytes* it : groups[i]) w.Append(*it);
        if (loop_length_12) w.CloseLength12(len);
        h.section_number = static_cast<uint8_t>(i);
        out.push_back(BuildLongSection(h, body));
    }
    return out;
}

Bytes EventBytes(const EitEvent& e) {
    Bytes b;
    ByteWriter w(b);
    w.U16(e.event_id);
    uint8_t t[5];
    EncodeUtcTime(e.start, t);
    w.Append(std::span<const uint8_t>(t, 5));
    uint8_t d[3];
    EncodeDuration(e.duration, d);
    w.Append(std::span<const uint8_t>(d, 3));
    size_t len = w.OpenLength12(static_cast<uint8_t>((e.running_status & 7) << 1 |
                                                     (e.free_ca_mode ? 1 : 0)));
    w.Append(e.descriptors);
    w.CloseLength12(len);
    return b;
}

Bytes EitPrefix(uint16_t tsid, uint16_t onid) {
    Bytes p;
    ByteWriter w(p);
    w.U16(tsid);
    w.U16(onid);
    w.U8(0);  // segment_last_section_number, patched per section
    w.U8(0);  // last_table_id, patched
    return p;
}

}  // namespace

std::vector<Bytes> PatTable::Build() const {
    std::vector<Bytes> items;
    for (const auto& p : programs) {
        Bytes b;
        ByteWriter w(b);
        w.U16(p.program_number);
        w.U16(0xE000 | (p.pid & 0x1FFF));
        items.push_back(std::move(b));
    }
    LongSectionHeader h{table_id::kPat, transport_stream_id, version};
    return Sections(h, {}, Group(items, kMaxBody, 1));
}

std::vector<Bytes> PmtTable::Build() const {
    Bytes body;
    ByteWriter w(body);
    w.U16(0xE000 | (pcr_pid & 0x1FFF));
    size_t len = w.OpenLength12(0xF);
    w.Append(program_descriptors);
    w.CloseLength12(len);
    for (const auto& s : streams) {
        if (body.size() + 5 + s.descriptors.size() > kMaxBody) break;
        w.U8(s.stream_type);
        w.U16(0xE000 | (s.pid & 0x1FFF));
        size_t es = w.OpenLength12(0xF);
        w.Append(s.descriptors);
        w.CloseLength12(es);
    }
    return {BuildLongSection({table_id::kPmt, program_number, version}, body)};
}

std::vector<Bytes> CatTable::Build() const {
    return {BuildLongSection({table_id::kCat, 0xFFFF, version}, descriptors)};
}

std::vector<Bytes> SdtTable::Build() const {
    std::vector<Bytes> items;
    for (const auto& s : services) {
        Bytes b;
        ByteWriter w(b);
        w.U16(s.service_id);
        w.U8(0xFC | (s.eit_schedule ? 2 : 0) | (s.eit_present_following ? 1 : 0));
        size_t len = w.OpenLength12(static_cast<uint8_t>((s.running_status & 7) << 1 |
                                                         (s.free_ca_mode ? 1 : 0)));
        w.Append(s.descriptors);
        w.CloseLength12(len);
        items.push_back(std::move(b));
    }
    Bytes prefix;
    ByteWriter w(prefix);
    w.U16(original_network_id);
    w.U8(0xFF);
    LongSectionHeader h{table_id::kSdtActual, transport_stream_id, version};
    return Sections(h, prefix, Group(items, kMaxBody - prefix.size(), 1));
}

std::vector<Bytes> NitTable::Build() const {
    std::vector<Bytes> items;
    for (const auto& ts : transport_streams) {
        Bytes b;
        ByteWriter w(b);
        w.U16(ts.transport_stream_id);
        w.U16(ts.original_network_id);
        size_t len = w.OpenLength12(0xF);
        w.Append(ts.descriptors);
        w.CloseLength12(len);
        items.push_back(std::move(b));
    }
    Bytes prefix;
    ByteWriter w(prefix);
    size_t len = w.OpenLength12(0xF);
    w.Append(network_descriptors);
    w.CloseLength12(len);
    LongSectionHeader h{table_id, network_id, version};
    size_t room = kMaxBody > prefix.size() + 2 ? kMaxBody - prefix.size() - 2 : 0;
    return Sections(h, prefix, Group(items, room, min_sections), true);
}

std::vector<Bytes> EitPresentFollowingTable::Build() const {
    std::vector<Bytes> out;
    LongSectionHeader h{table_id, service_id, version};
    h.last_section_number = 1;
    for (int i = 0; i < 2; ++i) {
        const std::optional<EitEvent>& e = i == 0 ? present : following;
        Bytes body = EitPrefix(transport_stream_id, original_network_id);
        body[4] = 1;         // segment_last_section_number
        body[5] = table_id;  // last_table_id
        if (e) {
            Bytes ev = EventBytes(*e);
            if (body.size() + ev.size() <= kMaxBody - 4) body.insert(body.end(), ev.begin(), ev.end());
        }
        h.section_number = static_cast<uint8_t>(i);
        out.push_back(BuildLongSection(h, body));
    }
    return out;
}

std::vector<Bytes> EitScheduleTable::Build() const {
    constexpr int64_t kSegment = 3 * 3600;
    constexpr int kSegmentsPerTable = 32;  // 4 days
    constexpr int kTables = 16;
    int64_t midnight = day_start - ((day_start % 86400) + 86400) % 86400;
    std::map<int, std::vector<Bytes>> by_segment;  // global segment index -> events
    int last_segment = 0;
    for (const auto& e : events) {
        int64_t rel = e.start - midnight;
        if (rel < 0) rel = 0;  // already running at midnight: first segment
        int seg = static_cast<int>(rel / kSegment);
        if (seg >= kSegmentsPerTable * kTables) continue;
        by_segment[seg].push_back(EventBytes(e));
        last_segment = std::max(last_segment, seg);
    }
    std::vector<Bytes> out;
    int last_table = last_segment / kSegmentsPerTable;
    for (int t = 0; t <= last_table; ++t) {
        int first_seg = t * kSegmentsPerTable;
        int last_seg_here = std::min(last_segment, first_seg + kSegmentsPerTable - 1);
        LongSectionHeader h{static_cast<uint8_t>(table_id::kEitScheduleActual + t), service_id,
                            version};
        h.last_section_number = static_cast<uint8_t>((last_seg_here - first_seg) * 8);
        for (int seg = first_seg; seg <= last_seg_here; ++seg) {
            Bytes body = EitPrefix(transport_stream_id, original_network_id);
            uint8_t section_number = static_cast<uint8_t>((seg - first_seg) * 8);
            body[4] = section_number;
            body[5] = static_cast<uint8_t>(table_id::kEitScheduleActual + last_table);
            for (const Bytes& ev : by_segment[seg]) {
                if (body.size() + ev.size() > kMaxBody - 4) break;
                body.insert(body.end(), ev.begin(), ev.end());
            }
            h.section_number = section_number;
            out.push_back(BuildLongSection(h, body));
        }
    }
    return out;
}

std::vector<Bytes> TdtTable::Build() const {
    uint8_t t[5];
    EncodeUtcTime(utc, t);
    return {BuildShortSection(table_id::kTdt, std::span<const uint8_t>(t, 5))};
}

std::vector<Bytes> TotTable::Build() const {
    Bytes body;
    ByteWriter w(body);
    uint8_t t[5];
    EncodeUtcTime(utc, t);
    w.Append(std::span<const uint8_t>(t, 5));
    size_t len = w.OpenLength12(0xF);
    w.Append(descriptors);
    w.CloseLength12(len);
    w.U32(0);  // CRC
    Bytes s = BuildShortSection(table_id::kTot, body);
    RestampCrc(s);
    return {s};
}

Bytes BuildCaMessageSection(uint8_t tid, std::span<const uint8_t> payload) {
    return BuildShortSection(tid, payload.first(std::min(payload.size(), kMaxPrivateSectionLength)),
                             true);
}

}  // namespace tsgen
