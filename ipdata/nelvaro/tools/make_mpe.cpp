// nelvaro_make_mpe: writes a transport stream of one MPE flow (UDP datagrams in datagram
// sections on one PID) and, beside it, the UDP payloads a receiver must get, for the end-to-end
// test and the throughput measurement.
//
// Payload file: per datagram a 2-byte big-endian length and the payload bytes.
// Prints {"packets":N,"next_cc":C,"ip_bytes":B} on stdout.

#include <CLI/CLI.hpp>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "nelvaro_testkit/mpe_stream.h"

using namespace nelvaro_testkit;

namespace {

Ipv4 ParseIp(const std::string& text) {
    unsigned a, b, c, d;
    if (std::sscanf(text.c_str(), "%u.%u.%u.%u", &a, &b, &c, &d) != 4 || a > 255 || b > 255 ||
        c > 255 || d > 255) {
        throw CLI::ValidationError("not an IPv4 address: " + text);
    }
    return {static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(b),
            static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(d)};
}

MacAddress ParseMac(const std::string& text) {
    unsigned p[6];
    if (std::sscanf(text.c_str(), "%x-%x-%x-%x-%x-%x", &p[0], &p[1], &p[2], &p[3], &p[4], &p[5]) !=
        6) {
        throw CLI::ValidationError("not a MAC address: " + text);
    }
    MacAddress mac{};
    for (int i = 0; i < 6; ++i) mac[i] = static_cast<std::uint8_t>(p[i]);
    return mac;
}

}  // namespace

int main(int argc, char** argv) {
    std::string out, payloadsOut, src = "198.51.100.1", dst, mac;
    unsigned pid = 0x123, sport = 4000, dport = 5000, count = 1, size = 100, seed = 1, cc = 0;
    CLI::App app{"Writes an MPE transport stream of UDP datagrams"};
    app.add_option("--out", out, "Transport stream file")->required();
    app.add_option("--payloads", payloadsOut, "File of the UDP payloads")->required();
    app.add_option("--pid", pid, "PID")->check(CLI::Range(0x11u, 0x1FFEu));
    app.add_option("--src", src, "Source IPv4 address");
    app.add_option("--dst", dst, "Destination IPv4 address")->required();
    app.add_option("--sport", sport, "Source port")->check(CLI::Range(1u, 65535u));
    app.add_option("--dport", dport, "Destination port")->check(CLI::Range(1u, 65535u));
    app.add_option("--mac", mac, "MAC address in the sections")->required();
    app.add_option("--count", count, "Datagrams")->check(CLI::Range(1u, 1000000u));
    app.add_option("--size", size, "UDP payload bytes")->check(CLI::Range(1u, 2000u));
    app.add_option("--seed", seed, "Payload pattern seed");
    app.add_option("--cc", cc, "First continuity counter")->check(CLI::Range(0u, 15u));
    CLI11_PARSE(app, argc, argv);

    try {
        const Ipv4 source = ParseIp(src);
        const Ipv4 destination = ParseIp(dst);
        const MacAddress sectionMac = ParseMac(mac);
        TsPacketizer packetizer(static_cast<std::uint16_t>(pid), static_cast<std::uint8_t>(cc));
        std::ofstream ts(out, std::ios::binary);
        std::ofstream payloads(payloadsOut, std::ios::binary);
        std::uint64_t packets = 0, ipBytes = 0;
        std::uint32_t state = seed * 2654435761u + 1;
        for (unsigned i = 0; i < count; ++i) {
            Bytes payload(size);
            for (auto& b : payload) {
                state ^= state << 13;
                state ^= state >> 17;
                state ^= state << 5;
                b = static_cast<std::uint8_t>(state);
            }
            const Bytes datagram =
                BuildUdpDatagram(source, destination, static_cast<std::uint16_t>(sport),
                                 static_cast<std::uint16_t>(dport), payload);
            const Bytes stream = packetizer.Packetize({BuildDatagramSection(sectionMac, datagram)});
            ts.write(reinterpret_cast<const char*>(stream.data()),
                     static_cast<std::streamsize>(stream.size()));
            const char length[2] = {static_cast<char>(size >> 8), static_cast<char>(size)};
            payloads.write(length, 2);
            payloads.write(reinterpret_cast<const char*>(payload.data()),
                           static_cast<std::streamsize>(payload.size()));
            packets += PacketCount(stream);
            ipBytes += datagram.size();
        }
        if (!ts.flush() || !payloads.flush()) {
            std::fprintf(stderr, "nelvaro_make_mpe: cannot write the output files\n");
            return 1;
        }
        std::printf("{\"packets\":%llu,\"next_cc\":%u,\"ip_bytes\":%llu}\n",
                    static_cast<unsigned long long>(packets), packetizer.NextContinuityCounter(),
                    static_cast<unsigned long long>(ipBytes));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "nelvaro_make_mpe: %s\n", e.what());
        return 1;
    }
    return 0;
}
