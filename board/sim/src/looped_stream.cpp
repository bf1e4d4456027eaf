#include "looped_stream.h"

#include <optional>

#include "tsgen/scrambler.h"

namespace board_sim {

namespace {

constexpr std::uint64_t kPcrWrap = (std::uint64_t{1} << 33) * 300;  // 27 MHz units
constexpr std::uint64_t kPtsWrap = std::uint64_t{1} << 33;           // 90 kHz units
constexpr std::uint16_t kNullPid = 0x1FFF;

bool HasSync(const std::uint8_t* p) { return p[0] == 0x47; }
std::uint16_t PidOf(const std::uint8_t* p) { return std::uint16_t((p[1] & 0x1F) << 8 | p[2]); }
bool HasPayload(const std::uint8_t* p) { return (p[3] & 0x10) != 0; }
bool HasAdaptation(const std::uint8_t* p) { return (p[3] & 0x20) != 0; }

// Offset of the payload in the packet; nullopt when the adaptation field overruns it.
std::optional<std::size_t> PayloadOffset(const std::uint8_t* p) {
    std::size_t offset = 4;
    if (HasAdaptation(p)) offset += 1 + std::size_t(p[4]);
    if (offset > kTsPacketBytes) return std::nullopt;
    return offset;
}

std::uint64_t ReadPcr(const std::uint8_t* f) {
    const std::uint64_t base = std::uint64_t(f[0]) << 25 | std::uint64_t(f[1]) << 17 |
                               std::uint64_t(f[2]) << 9 | std::uint64_t(f[3]) << 1 | (f[4] >> 7);
    const std::uint64_t ext = std::uint64_t(f[4] & 1) << 8 | f[5];
    return base * 300 + ext;
}

void WritePcr(std::uint8_t* f, std::uint64_t pcr) {
    const std::uint64_t base = pcr / 300, ext = pcr % 300;
    f[0] = std::uint8_t(base >> 25);
    f[1] = std::uint8_t(base >> 17);
    f[2] = std::uint8_t(base >> 9);
    f[3] = std::uint8_t(base >> 1);
    f[4] = std::uint8_t((base & 1) << 7 | 0x7E | (ext >> 8));
    f[5] = std::uint8_t(ext);
}

// A 33-bit time stamp in the 5-byte PES form, keeping the 4-bit prefix and the marker bits.
std::uint64_t ReadStamp(const std::uint8_t* f) {
    return std::uint64_t(f[0] >> 1 & 0x07) << 30 | std::uint64_t(f[1]) << 22 |
           std::uint64_t(f[2] >> 1) << 15 | std::uint64_t(f[3]) << 7 | (f[4] >> 1);
}

void WriteStamp(std::uint8_t* f, std::uint64_t v) {
    f[0] = std::uint8_t((f[0] & 0xF0) | (v >> 29 & 0x0E) | 1);
    f[1] = std::uint8_t(v >> 22);
    f[2] = std::uint8_t((v >> 14 & 0xFE) | 1);
    f[3] = std::uint8_t(v >> 7);
    f[4] = std::uint8_t((v << 1 & 0xFE) | 1);
}

// PES stream ids whose header carries the optional fields (and so PTS/DTS).
bool HasOptionalPesHeader(std::uint8_t stream_id) {
    switch (stream_id) {
        case 0xBC: case 0xBE: case 0xBF: case 0xF0: case 0xF1: case 0xF2: case 0xF8: case 0xFF:
            return false;
        default:
            return stream_id >= 0xBD;
    }
}

void ShiftPcr(std::uint8_t* p, std::uint64_t shift27) {
    if (!HasAdaptation(p) || p[4] < 7 || (p[5] & 0x10) == 0) return;
    WritePcr(p + 6, (ReadPcr(p + 6) + shift27) % kPcrWrap);
}

// False when no PES header starts in the packet.
bool ShiftPesStamps(std::uint8_t* p, std::uint64_t shift90) {
    if ((p[1] & 0x40) == 0 || !HasPayload(p)) return false;
    const auto offset = PayloadOffset(p);
    if (!offset || *offset + 14 > kTsPacketBytes) return false;
    const std::uint8_t* pes = p + *offset;
    if (pes[0] != 0 || pes[1] != 0 || pes[2] != 1) return false;
    if (!HasOptionalPesHeader(pes[3])) return true;
    const std::uint8_t flags = pes[7] >> 6;
    const std::size_t header_length = pes[8];
    std::uint8_t* stamp = p + *offset + 9;
    if (flags >= 2 && header_length >= 5) {
        WriteStamp(stamp, (ReadStamp(stamp) + shift90) % kPtsWrap);
        if (flags == 3 && header_length >= 10 && *offset + 19 <= kTsPacketBytes) {
            WriteStamp(stamp + 5, (ReadStamp(stamp + 5) + shift90) % kPtsWrap);
        }
    }
    return true;
}

}  // namespace

std::unique_ptr<LoopedStream> LoopedStream::Create(std::vector<std::uint8_t> bytes,
                                                   std::uint32_t mux_rate, std::string* error) {
    auto fail = [&](const char* why) {
        if (error != nullptr) *error = why;
        return std::unique_ptr<LoopedStream>();
    };
    if (bytes.empty() || bytes.size() % kTsPacketBytes != 0) {
        return fail("the stretch is not a whole number of packets");
    }
    if (mux_rate == 0) return fail("the stretch has no mux rate");
    std::unique_ptr<LoopedStream> stream(new LoopedStream(std::move(bytes), mux_rate));
    stream->Analyse();
    return stream;
}

LoopedStream::LoopedStream(std::vector<std::uint8_t> bytes, std::uint32_t mux_rate)
    : bytes_(std::move(bytes)), packets_(bytes_.size() / kTsPacketBytes), mux_rate_(mux_rate) {}

// The step that makes a PID's first counter of a repetition follow its last one of the previous:
// a payload packet advances the counter, an adaptation-only packet repeats it.
void LoopedStream::Analyse() {
    std::array<int, 8192> first{}, last{};
    first.fill(-1);
    std::array<bool, 8192> first_has_payload{};
    for (std::uint64_t i = 0; i < packets_; ++i) {
        const std::uint8_t* p = bytes_.data() + i * kTsPacketBytes;
        if (!HasSync(p)) continue;
        const std::uint16_t pid = PidOf(p);
        if (pid == kNullPid) continue;
        const int cc = p[3] & 0x0F;
        if (first[pid] < 0) {
            first[pid] = cc;
            first_has_payload[pid] = HasPayload(p);
        }
        last[pid] = cc;
    }
    for (std::size_t pid = 0; pid < cc_step_.size(); ++pid) {
        if (first[pid] < 0) continue;
        const int expected = last[pid] + (first_has_payload[pid] ? 1 : 0);
        cc_step_[pid] = std::uint8_t((expected - first[pid]) & 0x0F);
    }
}

std::uint16_t LoopedStream::Pid(std::uint64_t index) const {
    const std::uint8_t* p = bytes_.data() + (index % packets_) * kTsPacketBytes;
    return HasSync(p) ? PidOf(p) : kNullPid;
}

void LoopedStream::Packet(std::uint64_t index, std::span<std::uint8_t, kTsPacketBytes> out) const {
    const std::uint64_t loop = index / packets_;
    const std::uint8_t* in = bytes_.data() + (index % packets_) * kTsPacketBytes;
    std::copy(in, in + kTsPacketBytes, out.begin());
    if (loop == 0 || !HasSync(in)) return;
    std::uint8_t* p = out.data();
    const std::uint16_t pid = PidOf(p);
    if (pid == kNullPid) return;
    p[3] = std::uint8_t((p[3] & 0xF0) | ((p[3] + cc_step_[pid] * loop) & 0x0F));
    // The shift of `loop` repetitions on the 27 MHz clock, exact over any number of loops.
    const unsigned __int128 ticks = static_cast<unsigned __int128>(loop) * packets_ *
                                    (kTsPacketBytes * 8) * 27'000'000u / mux_rate_;
    const std::uint64_t shift27 = std::uint64_t(ticks % kPcrWrap);
    ShiftPcr(p, shift27);
    const std::uint64_t shift90 = std::uint64_t((ticks / 300) % kPtsWrap);
    if (ShiftPesStamps(p, shift90)) return;
    // A scrambled PES header is shifted in the clear, as the broadcaster's scrambler sees it.
    if ((p[1] & 0x40) != 0 && tsgen::ApplyKeystream(out)) {
        ShiftPesStamps(p, shift90);
        tsgen::ApplyKeystream(out);
    }
}

}  // namespace board_sim
