#!/usr/bin/env python3
"""The adapter end to end: the nelvaro daemon on a TAP interface inside a private network
namespace, MPE streams fed through zentavo-cli, and UDP sockets in the namespace that must
receive every payload byte for byte. Root only; exits 77 (skipped) when namespaces are not
permitted. The namespace is always removed, and ones left by a killed run are removed first.

  e2e_netns.py --bin DIR --tools DIR [--measure N]

--measure N sends N datagrams of 1024 bytes in one stream and reports datagrams per second
instead of running the checks."""

import argparse
import json
import os
import pwd
import re
import signal
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SKIP = 77
NS_PREFIX = "nelvaro-e2e-"
LOCAL_IP = "192.0.2.1"
GROUP_IP = "239.1.2.3"
GROUP_MAC = "01-00-5E-01-02-03"
ADAPTER_MAC = "02-4E-56-00-00-01"
CHANGED_MAC = "02-4E-56-00-00-02"
OTHER_MAC = "02-00-00-00-00-99"
PID_CPP = 0x123
PID_PY = 0x456


class Failure(Exception):
    pass


def run(cmd, check=True, capture=True):
    r = subprocess.run(cmd, stdout=subprocess.PIPE if capture else None, stderr=subprocess.PIPE, text=True)
    if check and r.returncode != 0:
        raise Failure("%s failed (%d): %s %s" % (" ".join(map(str, cmd)), r.returncode, r.stdout, r.stderr))
    return r


def remove_stale_namespaces():
    r = run(["ip", "netns", "list"], check=False)
    for line in r.stdout.splitlines():
        name = line.split()[0] if line.split() else ""
        m = re.fullmatch(re.escape(NS_PREFIX) + r"(\d+)", name)
        if m and not os.path.exists("/proc/" + m.group(1)):
            run(["ip", "netns", "del", name], check=False)


class Scenario:
    """Everything one run needs: the namespace, the daemon, the tools, and the counters the
    adapter must end up with."""

    def __init__(self, args, ns, work):
        self.args = args
        self.ns = ns
        self.work = work
        self.nsexec = ["ip", "netns", "exec", ns]
        # A folder the daemon creates itself, so it can remove its socket after giving up root.
        self.socket = os.path.join(work, "run", "7461Q")
        self.cli = [os.path.join(args.bin, "zentavo-cli"), "--json", "ipdata", "--socket", self.socket]
        self.cc = {PID_CPP: 0, PID_PY: 0}
        self.files = 0
        self.expected = {"frames": 0, "unicast_bytes": 0, "multicast_bytes": 0,
                         "pid_bytes": {PID_CPP: 0, PID_PY: 0}, "last_unicast_ip": "0.0.0.0"}
        self.daemon = None

    # ---- set-up ----

    def start(self):
        run(self.nsexec + ["ip", "link", "set", "lo", "up"])
        mac_file = os.path.join(self.work, "halMac.ini")
        with open(mac_file, "wb") as f:
            f.write(bytes(int(p, 16) for p in ADAPTER_MAC.split("-")))
        self.daemon_log = open(os.path.join(self.work, "daemon.log"), "w")
        self.daemon = subprocess.Popen(
            self.nsexec + [os.path.join(self.args.bin, "nelvaro"), "-i", "dvb0", "-s", self.socket,
                           "--mac-file", mac_file, "--user", "nobody", "--group", "nogroup", "--debug"],
            stderr=self.daemon_log)
        for _ in range(400):  # the daemon is up within milliseconds; bounded anyway
            if "serving" in self.log():  # said once it runs as its user with the socket open
                break
            if self.daemon.poll() is not None:
                raise Failure("daemon ended: " + self.log())
            time.sleep(0.01)
        else:
            raise Failure("daemon did not open its socket: " + self.log())
        with open("/proc/%d/status" % self.daemon.pid) as f:
            uids = next(line for line in f if line.startswith("Uid:")).split()[1:]
        if any(int(u) != pwd.getpwnam("nobody").pw_uid for u in uids):
            raise Failure("daemon runs with user ids %s, not nobody's" % uids)
        for cmd in (["sysctl", "-qw", "net.ipv6.conf.dvb0.disable_ipv6=1"],
                    ["sysctl", "-qw", "net.ipv4.conf.all.rp_filter=0"],
                    ["sysctl", "-qw", "net.ipv4.conf.dvb0.rp_filter=0"],
                    ["ip", "addr", "add", LOCAL_IP + "/24", "dev", "dvb0"],
                    ["ip", "link", "set", "dvb0", "up"]):
            run(self.nsexec + cmd)

    def stop(self):
        if self.daemon is None or self.daemon.poll() is not None:
            return None
        self.daemon.send_signal(signal.SIGTERM)
        try:
            return self.daemon.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.daemon.kill()
            self.daemon.wait()
            return None

    def log(self):
        self.daemon_log.flush()
        with open(self.daemon_log.name) as f:
            return f.read()

    # ---- helpers ----

    def ipdata(self, *words):
        r = run(self.cli + [str(w) for w in words])
        return json.loads(r.stdout.splitlines()[-1])

    def interface_mac(self):
        out = run(self.nsexec + ["ip", "-o", "link", "show", "dvb0"]).stdout
        return re.search(r"link/ether ([0-9a-f:]{17})", out).group(1).upper().replace(":", "-")

    def make(self, generator, pid, dst, mac, count, size, dport, seed):
        """A stream file and its payload file; the continuity counter runs on per PID."""
        self.files += 1
        ts = os.path.join(self.work, "s%d.ts" % self.files)
        payloads = os.path.join(self.work, "s%d.pay" % self.files)
        tool = ([os.path.join(self.args.tools, "nelvaro_make_mpe")] if generator == "cpp"
                else [sys.executable, os.path.join(HERE, "mpe_py.py")])
        r = run(tool + ["--out", ts, "--payloads", payloads, "--pid", hex(pid), "--dst", dst,
                        "--mac", mac, "--count", str(count), "--size", str(size),
                        "--dport", str(dport), "--seed", str(seed), "--cc", str(self.cc[pid])])
        info = json.loads(r.stdout)
        self.cc[pid] = info["next_cc"]
        return ts, payloads, info

    def receive(self, bind, expect, marker, feeds, measure=False):
        """Runs the receiver in the namespace; it starts the feeding commands once bound."""
        feed = " && ".join(" ".join(self.cli + ["send", "--ts", ts]) for ts in feeds)
        cmd = self.nsexec + [sys.executable, os.path.join(HERE, "udp_receiver.py"), "--bind", bind,
                             "--interface-ip", LOCAL_IP]
        for e in expect:
            cmd += ["--expect", e]
        if marker:
            cmd += ["--marker", marker]
        if measure:
            cmd += ["--measure"]
        cmd += ["--", "sh", "-c", feed]
        r = run(cmd, check=False)
        result = json.loads(r.stdout.strip().splitlines()[-1]) if r.stdout.strip() else {}
        if r.returncode != 0 and not measure:
            raise Failure("receiver at %s: %s %s\n%s" % (bind, r.stdout, r.stderr, self.log()))
        return result

    def count(self, info, pid, unicast, dst):
        n = info["datagrams"]
        b = info["ip_bytes"] + 14 * n
        self.expected["frames"] += n
        self.expected["pid_bytes"][pid] += b
        if unicast:
            self.expected["unicast_bytes"] += b
            self.expected["last_unicast_ip"] = dst
        else:
            self.expected["multicast_bytes"] += b

    def flow(self, name, generator, pid, dst, mac, count, size, dport, seed, delivered=True):
        unicast = not dst.startswith("239.")
        ts, payloads, info = self.make(generator, pid, dst, mac, count, size, dport, seed)
        info["datagrams"] = count
        bind = "%s:%d" % (dst, dport)
        if delivered:
            self.receive(bind, [payloads], None, [ts])
            self.count(info, pid, unicast, dst)
        else:
            # What is filtered out must not arrive before a marker that is let through.
            mts, mpay, minfo = self.make(generator, pid, dst, self.current_mac, 1, 32, dport, seed + 1000)
            minfo["datagrams"] = 1
            self.receive(bind, [], mpay, [ts, mts])
            self.count(minfo, pid, unicast, dst)
        print("ok: %s" % name)

    # ---- the checks ----

    def check(self):
        self.current_mac = ADAPTER_MAC
        if self.interface_mac() != ADAPTER_MAC:
            raise Failure("interface address %s, adapter address %s" % (self.interface_mac(), ADAPTER_MAC))
        self.ipdata("pid", "add", hex(PID_CPP))
        self.ipdata("pid", "add", hex(PID_PY))
        self.ipdata("stats", "--reset")

        S = self
        # name, generator, pid, destination, section MAC, datagrams, payload bytes, port, seed
        S.flow("unicast, C++ stream", "cpp", PID_CPP, LOCAL_IP, ADAPTER_MAC, 40, 1000, 5001, 1)
        S.flow("multicast, C++ stream", "cpp", PID_CPP, GROUP_IP, GROUP_MAC, 30, 1400, 5002, 2)
        S.flow("unicast, Python stream", "py", PID_PY, LOCAL_IP, ADAPTER_MAC, 25, 700, 5003, 3)
        S.flow("multicast, Python stream", "py", PID_PY, GROUP_IP, GROUP_MAC, 20, 300, 5004, 4)
        S.flow("small datagrams", "cpp", PID_CPP, LOCAL_IP, ADAPTER_MAC, 50, 1, 5005, 5)
        S.flow("MAC filter drops another address", "cpp", PID_CPP, LOCAL_IP, OTHER_MAC, 10, 200,
               5006, 6, delivered=False)

        self.ipdata("filter", "ip", LOCAL_IP)
        S.flow("IP filter takes any section address", "py", PID_PY, LOCAL_IP, OTHER_MAC, 10, 500, 5007, 7)
        self.ipdata("filter", "mac")

        self.ipdata("mac", CHANGED_MAC)
        if self.interface_mac() != CHANGED_MAC:
            raise Failure("interface kept %s after the MAC request" % self.interface_mac())
        self.current_mac = CHANGED_MAC
        S.flow("new adapter address", "cpp", PID_CPP, LOCAL_IP, CHANGED_MAC, 10, 800, 5008, 8)
        S.flow("old address now filtered", "cpp", PID_CPP, LOCAL_IP, ADAPTER_MAC, 5, 100, 5009, 9,
               delivered=False)

        stats = self.ipdata("stats", "--pid", hex(PID_CPP), "--pid", hex(PID_PY))
        want = self.expected
        got_pids = {p["pid"]: p["bytes"] for p in stats["pids"]}
        problems = []
        for key in ("frames", "unicast_bytes", "multicast_bytes", "last_unicast_ip"):
            if stats[key] != want[key]:
                problems.append("%s: adapter %s, sent %s" % (key, stats[key], want[key]))
        if stats["lost_packets"] != 0:
            problems.append("lost_packets: %s" % stats["lost_packets"])
        for pid, b in want["pid_bytes"].items():
            if got_pids.get(pid) != b:
                problems.append("PID %#x bytes: adapter %s, sent %s" % (pid, got_pids.get(pid), b))
        if problems:
            raise Failure("statistics disagree: " + "; ".join(problems))
        print("ok: statistics agree: %s" % json.dumps(stats))

        code = self.stop()
        if code != 0:
            raise Failure("daemon exit code %s: %s" % (code, self.log()))
        if os.path.exists(self.socket):
            raise Failure("daemon left its socket behind")
        print("ok: daemon stopped cleanly and removed its socket")

    def measure(self, count):
        self.current_mac = ADAPTER_MAC
        self.ipdata("pid", "add", hex(PID_CPP))
        self.ipdata("stats", "--reset")
        ts, payloads, info = self.make("cpp", PID_CPP, LOCAL_IP, ADAPTER_MAC, count, 1024, 5100, 11)
        mts, mpay, _ = self.make("cpp", PID_CPP, LOCAL_IP, ADAPTER_MAC, 1, 32, 5100, 12)
        result = self.receive("%s:5100" % LOCAL_IP, [payloads], mpay, [ts, mts], measure=True)
        stats = self.ipdata("stats")
        result["adapter_frames"] = stats["frames"]
        result["transport_packets"] = info["packets"]
        self.stop()
        # Where datagrams were lost: in the daemon's frame queue, or after the TAP write (the
        # kernel's backlog, the receiving socket's buffer).
        m = re.search(r"frames written (\d+), dropped (\d+)", self.log())
        if m:
            result["tap_frames_written"] = int(m.group(1))
            result["queue_drops"] = int(m.group(2))
        print(json.dumps(result))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", required=True)
    ap.add_argument("--tools", required=True)
    ap.add_argument("--measure", type=int, default=0)
    args = ap.parse_args()

    if os.geteuid() != 0:
        print("skipped: needs root")
        return SKIP
    remove_stale_namespaces()
    ns = NS_PREFIX + str(os.getpid())
    if run(["ip", "netns", "add", ns], check=False).returncode != 0:
        print("skipped: ip netns not permitted")
        return SKIP
    work = tempfile.mkdtemp(prefix="nelvaro_e2e_")
    scenario = Scenario(args, ns, work)
    # A terminating signal still runs the clean-up below.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    try:
        scenario.start()
        if args.measure:
            scenario.measure(args.measure)
        else:
            scenario.check()
        return 0
    except Failure as e:
        print("FAILED: %s" % e)
        return 1
    finally:
        scenario.stop()
        run(["ip", "netns", "del", ns], check=False)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
