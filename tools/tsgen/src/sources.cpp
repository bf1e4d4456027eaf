#include "sources.h"

namespace tsgen {

void Source::Write(uint8_t* out, std::optional<uint64_t> pcr) {
    size_t before = packetizer_.QueuedUnits();
    packetizer_.WritePacket(out, pcr);
    for (size_t k = packetizer_.QueuedUnits(); k < before; ++k) due_.pop_front();
}

void Source::QueueSection(Bytes section, Ticks due, bool end_packet_after) {
    if (section.empty()) return;
    packetizer_.PushSection(std::move(section), end_packet_after);
    due_.push_back(due);
}

void Source::QueuePes(Bytes pes, Ticks due, bool random_access) {
    if (pes.empty()) return;
    packetizer_.PushPes(std::move(pes), random_access);
    due_.push_back(due);
}

void TableSource::Add(std::string table, Ticks interval, Build build) {
    emitters_.push_back(Emitter{std::move(table), interval, 0, std::move(build)});
}

void TableSource::Refill(Ticks now) {
    for (Emitter& e : emitters_) {
        if (e.next > now) continue;
        // Each repetition of a table ends its last packet, so tables sharing a PID (EIT p/f and
        // schedule, TDT and TOT) never share a packet.
        std::vector<Bytes> sections = e.build(now);
        for (size_t i = 0; i < sections.size(); ++i) {
            bool end_packet = hook_ ? hook_(e.table, now, sections[i]) : false;
            QueueSection(std::move(sections[i]), e.next, end_packet || i + 1 == sections.size());
        }
        e.next += e.interval;
        if (e.next <= now) e.next = now + e.interval;  // never fall behind by more than one round
    }
}

void PesSource::Refill(Ticks now) {
    while (!exhausted_) {
        if (!pending_) {
            pending_ = produce_();
            if (!pending_) {
                exhausted_ = true;
                return;
            }
        }
        if (pending_->due > now) return;
        QueuePes(std::move(pending_->pes), pending_->due, pending_->random_access);
        pending_.reset();
    }
}

void SectionSource::Refill(Ticks now) {
    while (!exhausted_) {
        if (!pending_) {
            pending_ = produce_();
            if (!pending_) {
                exhausted_ = true;
                return;
            }
        }
        if (pending_->due > now) return;
        QueueSection(std::move(pending_->section), pending_->due);
        pending_.reset();
    }
}

}  // namespace tsgen
