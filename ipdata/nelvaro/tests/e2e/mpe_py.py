#!/usr/bin/env python3
"""Writes an MPE transport stream of UDP datagrams with nothing but the standard library: an
implementation of its own, independent of the C++ one, to feed the adapter end to end.

Same interface and outputs as nelvaro_make_mpe: the transport stream, the payload file (per
datagram a 2-byte big-endian length and the payload), and {"packets","next_cc","ip_bytes"}."""

import argparse
import json
import random
import struct

TS_SIZE = 188
STUFFING = 0xFF


def crc32_mpeg(data: bytes) -> int:
    crc = 0xFFFFFFFF
    for byte in data:
        crc ^= byte << 24
        for _ in range(8):
            crc = ((crc << 1) ^ 0x04C11DB7) & 0xFFFFFFFF if crc & 0x80000000 else (crc << 1) & 0xFFFFFFFF
    return crc


def checksum(data: bytes) -> int:
    if len(data) % 2:
        data += b"\0"
    total = sum(struct.unpack("!%dH" % (len(data) // 2), data))
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    return ~total & 0xFFFF


def ip_bytes(text: str) -> bytes:
    return bytes(int(p) for p in text.split("."))


def udp_datagram(src: bytes, dst: bytes, sport: int, dport: int, payload: bytes, ident: int) -> bytes:
    udp_len = 8 + len(payload)
    pseudo = src + dst + struct.pack("!BBH", 0, 17, udp_len)
    udp = struct.pack("!HHHH", sport, dport, udp_len, 0) + payload
    csum = checksum(pseudo + udp) or 0xFFFF
    udp = udp[:6] + struct.pack("!H", csum) + udp[8:]
    header = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + udp_len, ident & 0xFFFF, 0x4000, 64, 17, 0, src, dst)
    header = header[:10] + struct.pack("!H", checksum(header)) + header[12:]
    return header + udp


def datagram_section(mac: bytes, datagram: bytes) -> bytes:
    # table_id 0x3E; section_syntax_indicator 1, private_indicator 0, reserved 11; length;
    # MAC_address_6, _5; reserved, payload_scrambling 00, address_scrambling 00, LLC_SNAP 0,
    # current_next 1; section_number; last_section_number; MAC_address_4 .. _1; datagram; CRC_32.
    length = 9 + len(datagram) + 4
    body = struct.pack("!BH", 0x3E, 0xB000 | length)
    body += bytes([mac[5], mac[4], 0xC1, 0, 0, mac[3], mac[2], mac[1], mac[0]]) + datagram
    return body + struct.pack("!I", crc32_mpeg(body))


class Packetizer:
    """One section at a time: a pointer_field of 0 in the first packet, stuffing after it."""

    def __init__(self, pid: int, cc: int):
        self.pid = pid
        self.cc = cc

    def packets(self, section: bytes) -> bytes:
        out = bytearray()
        data = b"\0" + section
        first = True
        while data:
            chunk, data = data[:184], data[184:]
            pusi = 0x40 if first else 0
            out += struct.pack("!BBBB", 0x47, pusi | (self.pid >> 8), self.pid & 0xFF, 0x10 | self.cc)
            out += chunk + bytes([STUFFING]) * (184 - len(chunk))
            self.cc = (self.cc + 1) & 0x0F
            first = False
        return bytes(out)


def main() -> None:
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--out", required=True)
    ap.add_argument("--payloads", required=True)
    ap.add_argument("--pid", type=lambda s: int(s, 0), default=0x123)
    ap.add_argument("--src", default="198.51.100.2")
    ap.add_argument("--dst", required=True)
    ap.add_argument("--sport", type=int, default=4001)
    ap.add_argument("--dport", type=int, default=5000)
    ap.add_argument("--mac", required=True)
    ap.add_argument("--count", type=int, default=1)
    ap.add_argument("--size", type=int, default=100)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--cc", type=int, default=0)
    a = ap.parse_args()

    rng = random.Random(a.seed)
    mac = bytes(int(p, 16) for p in a.mac.split("-"))
    src, dst = ip_bytes(a.src), ip_bytes(a.dst)
    packetizer = Packetizer(a.pid, a.cc)
    packets = 0
    total_ip = 0
    with open(a.out, "wb") as ts, open(a.payloads, "wb") as pay:
        for i in range(a.count):
            payload = bytes(rng.getrandbits(8) for _ in range(a.size))
            datagram = udp_datagram(src, dst, a.sport, a.dport, payload, i)
            stream = packetizer.packets(datagram_section(mac, datagram))
            ts.write(stream)
            pay.write(struct.pack("!H", len(payload)) + payload)
            packets += len(stream) // TS_SIZE
            total_ip += len(datagram)
    print(json.dumps({"packets": packets, "next_cc": packetizer.cc, "ip_bytes": total_ip}))


if __name__ == "__main__":
    main()
