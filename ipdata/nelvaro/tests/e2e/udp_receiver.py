#!/usr/bin/env python3
"""Binds a UDP socket (joining a multicast group when the address is one), then runs the given
command (which feeds the adapter) and receives until every expected payload has arrived, or the
marker payload has: what came before the marker is all that will come, since the adapter
delivers in order. Prints {"received": n, "matched": bool, "first_mismatch": i|null}.
A generous time-out only guards against a hang; it is never the expected way out."""

import argparse
import json
import socket
import struct
import subprocess
import sys
import time


def read_payloads(path):
    items = []
    with open(path, "rb") as f:
        data = f.read()
    at = 0
    while at + 2 <= len(data):
        (n,) = struct.unpack_from("!H", data, at)
        items.append(data[at + 2 : at + 2 + n])
        at += 2 + n
    return items


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bind", required=True, help="address:port")
    ap.add_argument("--interface-ip", help="local address that joins the multicast group")
    ap.add_argument("--expect", action="append", default=[], help="payload file (repeatable)")
    ap.add_argument("--marker", help="payload file whose single payload ends the reception")
    ap.add_argument("--guard", type=float, default=20.0)
    ap.add_argument("--measure", action="store_true", help="report datagrams per second")
    ap.add_argument("command", nargs=argparse.REMAINDER)
    a = ap.parse_args()

    host, port = a.bind.rsplit(":", 1)
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 32 * 1024 * 1024)
    s.bind((host, int(port)))
    if 224 <= int(host.split(".")[0]) <= 239:
        mreq = socket.inet_aton(host) + socket.inet_aton(a.interface_ip or "0.0.0.0")
        s.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP, mreq)

    expected = [p for f in a.expect for p in read_payloads(f)]
    marker = read_payloads(a.marker)[0] if a.marker else None
    s.settimeout(a.guard)

    command = [c for c in a.command if c != "--"]
    start = time.monotonic()
    feeder = subprocess.Popen(command, stdout=subprocess.PIPE) if command else None

    received = []
    timed_out = False
    try:
        while True:
            if marker is None and len(received) >= len(expected):
                break
            data = s.recv(65535)
            if marker is not None and data == marker:
                break
            received.append(data)
    except socket.timeout:
        timed_out = True
    elapsed = time.monotonic() - start
    feeder_out = feeder.communicate()[0].decode() if feeder else ""
    feeder_rc = feeder.returncode if feeder else 0

    mismatch = None
    for i, (want, got) in enumerate(zip(expected, received)):
        if want != got:
            mismatch = i
            break
    if mismatch is None and len(expected) != len(received):
        mismatch = min(len(expected), len(received))
    result = {
        "received": len(received),
        "expected": len(expected),
        "matched": mismatch is None and not timed_out,
        "first_mismatch": mismatch,
        "timed_out": timed_out,
        "feeder_rc": feeder_rc,
        "feeder": feeder_out.strip(),
    }
    if a.measure:
        result["seconds"] = elapsed
        result["datagrams_per_second"] = len(received) / elapsed if elapsed > 0 else None
    print(json.dumps(result))
    sys.exit(0 if result["matched"] and feeder_rc == 0 else 1)


if __name__ == "__main__":
    main()
