// Writes the seed corpora of the two fuzz targets: valid MPE streams for the receive path and
// request sequences a client makes. Usage: nelvaro_make_fuzz_seeds RECEIVE_DIR REQUESTS_DIR

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "nelvaro_testkit/mpe_stream.h"

namespace {

using namespace nelvaro;
using namespace nelvaro_testkit;

constexpr std::uint16_t kPid = 0x0123;
constexpr MacAddress kGroupMac = {0x01, 0x00, 0x5E, 0x01, 0x01, 0x01};
constexpr MacAddress kHostMac = kDefaultMacAddress;

void Write(const std::filesystem::path& file, const Bytes& bytes) {
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Bytes Sections(const std::vector<std::size_t>& datagramSizes, const Ipv4& destination, const MacAddress& mac,
               int adaptationField) {
    std::vector<Bytes> sections;
    std::uint8_t seed = 0;
    for (std::size_t size : datagramSizes) {
        sections.push_back(BuildDatagramSection(mac, BuildUdpDatagram({10, 0, 0, 1}, destination, size, seed++)));
    }
    TsPacketizer packetizer(kPid, 3);
    packetizer.SetAdaptationFieldLength(adaptationField);
    return packetizer.Packetize(sections);
}

// [PID lo][PID hi][mode and request size][lookahead / 8] then the packets.
Bytes ReceiveSeed(std::uint8_t mode, const Bytes& packets) {
    Bytes seed = {static_cast<std::uint8_t>(kPid), static_cast<std::uint8_t>(kPid >> 8), mode, 188};
    seed.insert(seed.end(), packets.begin(), packets.end());
    return seed;
}

// [selector][output size LE16][input size][input]
void Record(Bytes& seq, std::uint8_t selector, std::uint16_t outSize, const Bytes& input) {
    seq.push_back(selector);
    seq.push_back(static_cast<std::uint8_t>(outSize));
    seq.push_back(static_cast<std::uint8_t>(outSize >> 8));
    const bool packets = (selector & 0x0F) == 0;
    seq.push_back(static_cast<std::uint8_t>(packets ? input.size() / 4 : input.size()));
    seq.insert(seq.end(), input.begin(), input.end());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s RECEIVE_DIR REQUESTS_DIR\n", argv[0]);
        return 2;
    }
    const std::filesystem::path receive = argv[1];
    const std::filesystem::path requests = argv[2];
    std::filesystem::create_directories(receive);
    std::filesystem::create_directories(requests);

    Write(receive / "multicast_sections", ReceiveSeed(0x30, Sections({371, 100, 371, 100}, {239, 1, 1, 1}, kGroupMac, -1)));
    Write(receive / "adaptation_fields", ReceiveSeed(0x10, Sections({300, 60, 60}, {239, 1, 1, 1}, kGroupMac, 7)));
    Write(receive / "unicast_mac_mode", ReceiveSeed(0x20, Sections({200, 500}, {192, 168, 1, 7}, kHostMac, -1)));
    Write(receive / "unicast_ip_mode", ReceiveSeed(0x71, Sections({120, 1400}, {192, 168, 1, 7}, kGroupMac, -1)));
    Write(receive / "broadcast_large", ReceiveSeed(0xF0, Sections({2032, 28}, {255, 255, 255, 255}, kGroupMac, -1)));

    const Bytes stream = Sections({150, 28}, {239, 1, 1, 1}, kGroupMac, -1);
    Bytes seq;
    Record(seq, 1, 0, {static_cast<std::uint8_t>(kPid), static_cast<std::uint8_t>(kPid >> 8), 0, 0});
    Record(seq, 0, 0, Bytes(stream.begin(), stream.begin() + 2 * kTsPacketSize));
    Record(seq, 4, 12, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    Record(seq, 0x84, 20, {2, 0x23, 0x01, 0x24, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    Record(seq, 4, 16, {3, 0x23, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    Record(seq, 4, 12, {6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    Record(seq, 4, 12, {5});
    Write(requests / "client_session", seq);

    Bytes settings;
    Record(settings, 3, 0, {0x00, 0x11, 0x22, 0x33, 0x44, 0x55});
    Record(settings, 2, 0, {0x07, 0x01, 0xA8, 0xC0});
    Record(settings, 2, 0, {0xFF, 0xFF, 0xFF, 0xFF});
    Record(settings, 5, 64, {0x01, 0x01, 0x01, 0x00});
    Record(settings, 0x45, 64, {0x0F, 0x01, 0x01, 0x00});
    Record(settings, 1, 0, {0, 0, 2});
    Write(requests / "settings", settings);
    return 0;
}
