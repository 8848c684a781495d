#!/usr/bin/env python3
"""Portlark's performance benchmark.

Feeds a pseudo-terminal and measures Portlark side by side with two baselines
that read the same kind of pseudo-terminal into a file: `stty raw` + `cat`
(what the kernel and the disk cost) and `socat -u`. Every scenario runs
several rounds; the table gives medians, and every ratio is taken against the
baseline of the same round before the median is taken.

Scenarios:
  a     64 MiB of random bytes as fast as the writer goes; raw log
  b     the same, LogHexFormat=1 (ratios against a's baselines of the round)
  c     64 MiB of 28-byte scale lines, line extractor on
  d     1000 lines of 28 bytes a second for 30 s, extractor on, a timestamp
        header every second: CPU share, and the latency from the write of a
        line until the last-line file holds it or a later line (inotify);
        the file is replaced at most once per 5 ms, so most lines are
        skipped, but it must end with the newest line
  e     idle: port open, nothing arriving for 30 s: CPU share and the number
        of writes to the log (inotify IN_MODIFY)
  f     memory: peak RSS (VmHWM) of every run against a minimal Qt Widgets
        program (one window, a tray icon), and Portlark's RSS after 1 GiB
        against its RSS after 64 MiB
  g     bursts: a GPS-like receiver's 7 sentences of 70 bytes in one write
        every 250 ms for 30 s, and 10 lines of 28 bytes in one write every
        10 ms: latency from the write of a burst until the last-line file
        holds its last line; bursts never reached
  h     headless: a, d and e again with `portlark --headless --config DIR`
        and no display in the environment; peak RSS
  i     d with lines published to a mosquitto the benchmark starts on
        127.0.0.1: CPU added over d, latency until a subscriber has a line,
        lines lost across a restart of the broker half way; and a peer: the
        same paced lines piped into `mosquitto_pub -l -q 1` publishing to a
        broker started the same way, its CPU share the yardstick
  j     d with LineLog=lines.csv and SyncInterval=1000: CPU added over d;
        the CSV checked line by line
  k     100 lines of 28 bytes a second (10 ms apart) for d's length, tray
        program and headless: every line must reach the last-line file
        itself (replacements counted through inotify), and its latency
  l     sixteen instruments: 16 headless Portlarks, each in its own folder
        on its own pseudo-terminal with LineLog=lines.csv, each sent 100
        lines a second of its own for d's length by one writer that serves
        them in turn; and 16 `socat -u` fed the same. Total CPU share and
        total peak RSS of the 16; every capture log and CSV checked
  m     d with Values=1: CPU added over d; and d with Values=1 and the
        readings window open on its busiest span, the last minute
        (PORTLARK_OPEN_READINGS=1, offscreen) for --m-seconds: CPU added over
        d, the window's redraws a second (its own count, said at exit), the
        RSS every 30th of the run

Portlark's tray program runs from a portable folder (the programs with their
portlark.ini beside them, Device = a link to the pseudo-terminal, Visible=0)
with QT_QPA_PLATFORM=offscreen. Nothing here ever opens a /dev/ttyS* device.

Output: a JSON line per run, then the table. Exit code 1 when any run lost,
added or changed a byte; 2 when the benchmark itself could not run.

Python 3 standard library only; Linux only (pseudo-terminals, /proc, inotify).
"""

import argparse
import json
import os
import shutil
import subprocess
import sys
import time

# The benchmark's own modules are imported from the source tree: leave no
# compiled copies in it.
sys.dont_write_bytecode = True

import report  # noqa: E402
import runner  # noqa: E402
from runner import MIB, LINE_LEN, BenchError, log

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def build(args):
    programs = runner.Programs(args.build_dir)
    if not args.no_build:
        log(f"building Portlark and the minimal Qt program in {args.build_dir} ...")
        if not os.path.exists(os.path.join(args.build_dir, "CMakeCache.txt")):
            subprocess.run(["cmake", "-S", ROOT, "-B", args.build_dir,
                            "-DCMAKE_BUILD_TYPE=RelWithDebInfo"], check=True,
                           stdout=subprocess.DEVNULL)
        targets = ["portlark", "portlark-bench-minqt"]
        with open(os.path.join(ROOT, "CMakeLists.txt")) as f:
            if "portlark-gui" in f.read():
                targets.append("portlark-gui")
        subprocess.run(["cmake", "--build", args.build_dir, "-j", str(args.jobs), "--target",
                        *targets], check=True, stdout=subprocess.DEVNULL)
        programs = runner.Programs(args.build_dir)
    for p in (programs.portlark, programs.minqt):
        if not os.access(p, os.X_OK):
            raise BenchError(f"{p} is missing; build it first or drop --no-build")
    return programs


def rotated(programs, rnd):
    # The order turns each round, so a slow spell of the machine does not
    # always fall on the same program.
    k = rnd % len(programs) if programs else 0
    return list(programs[k:]) + list(programs[:k])


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                 formatter_class=argparse.RawDescriptionHelpFormatter,
                                 epilog=__doc__.split("\n\n", 1)[1])
    ap.add_argument("--quick", action="store_true",
                    help="for development: 2 rounds, 16 MiB, 5 s paced and idle runs, "
                    "256 MiB long run")
    ap.add_argument("--rounds", type=int, help="rounds of a, b, c (default 5; quick 2)")
    ap.add_argument("--slow-rounds", type=int,
                    help="rounds of d, e and the minimal Qt program (default 3; quick 1)")
    ap.add_argument("--new-rounds", type=int,
                    help="rounds of g, h's d, i, j, k, l and m (default 2; quick 1)")
    ap.add_argument("--mib", type=float, help="size of a, b, c in MiB (default 64; quick 16)")
    ap.add_argument("--seconds", type=float,
                    help="length of d, e, k and l (default 30; quick 5)")
    ap.add_argument("--new-seconds", type=float,
                    help="length of g's 10 ms bursts, h's d, i and j (default 20; quick 5); "
                    "g's GPS bursts run 30 s (quick 5)")
    ap.add_argument("--long-mib", type=int, help="size of the long run (default 1024; quick 256)")
    ap.add_argument("--m-seconds", type=float,
                    help="length of m's run with the readings window open (default 600; quick 10)")
    ap.add_argument("--scenarios", default="abcdefghijklm",
                    help="which of a b c d e f g h i j k l m to run (default all)")
    ap.add_argument("--programs", default="cat,socat,portlark",
                    help="comma-separated subset of cat,socat,portlark (h adds headless)")
    ap.add_argument("--profile", choices=("strace", "perf"),
                    help="one more run of (d), and of h, i and j when chosen, with strace -c -f "
                    "or perf record attached; kept out of the targets")
    ap.add_argument("--env", action="append", default=[], metavar="NAME=VALUE",
                    help="extra environment for Portlark's tray program (e.g. QT_NO_GLIB=1)")
    ap.add_argument("--set", action="append", default=[], metavar="KEY=VALUE",
                    help="an extra portlark.ini setting for every Portlark run (experiments; "
                    "the targets assume none)")
    ap.add_argument("--build-dir", default=os.path.join(ROOT, "build"))
    ap.add_argument("--no-build", action="store_true", help="use the programs already built")
    ap.add_argument("--jobs", type=int, default=2)
    ap.add_argument("--dir", help="where the run folders go (default: the system's temporary "
                    "folder); the logs and the last-line file are written there")
    ap.add_argument("--json", help="also append the JSON lines to this file")
    ap.add_argument("--keep", action="store_true", help="keep the run folders (and logs)")
    ap.add_argument("--table", metavar="JSONL",
                    help="run nothing: print the table of the JSON lines in this file")
    args = ap.parse_args()
    if args.table:
        with open(args.table) as f:
            print(report.table([json.loads(line) for line in f if line.strip()]))
        return 0
    q = args.quick
    rounds = args.rounds or (2 if q else 5)
    slow_rounds = args.slow_rounds or (1 if q else 3)
    new_rounds = args.new_rounds or (1 if q else 2)
    size = int((args.mib or (16 if q else 64)) * MIB)
    seconds = args.seconds or (5 if q else 30)
    new_seconds = args.new_seconds or (5 if q else 20)
    gps_seconds = 5 if q else 30
    long_mib = args.long_mib or (256 if q else 1024)
    m_seconds = args.m_seconds or (10 if q else 600)
    args.programs = [p for p in args.programs.split(",") if p]
    for p in args.programs:
        if p not in ("cat", "socat", "portlark"):
            ap.error(f"unknown program {p}")
    env = {}
    settings = {}
    for option, items, into in (("--env", args.env, env), ("--set", args.set, settings)):
        for item in items:
            name, sep, value = item.partition("=")
            if not sep:
                ap.error(f"{option} {item}: NAME=VALUE expected")
            into[name] = value
    sc = args.scenarios
    # The Debian package that brings each tool, where its name differs.
    packages = {"mosquitto_pub": "mosquitto-clients", "stty": "coreutils", "cat": "coreutils"}
    for tool in ("socat", "stty", "cat") + (("mosquitto", "mosquitto_pub") if "i" in sc else ()) + \
            ((args.profile,) if args.profile else ()):
        if shutil.which(tool) is None:
            raise BenchError(f"{tool} is not installed (apt-get install {packages.get(tool, tool)})")

    programs = build(args)
    portlark = "portlark" in args.programs
    # k has a headless row beside the tray program's; l runs headless Portlarks.
    has_headless = portlark and any(s in sc for s in "hkl")
    if has_headless and not programs.headless_available():
        log("this build of portlark has no --headless: (h) and (l) are left out")
        has_headless = False
    headless = "h" in sc and has_headless
    bench = runner.Bench(args, programs, env, settings)
    started = time.monotonic()
    try:
        random_data = runner.random_block(size, 6)
        line_data = b"".join(runner.scale_lines(size // LINE_LEN)) if "c" in sc else b""
        hex_data = random_data.hex().upper().encode() if "b" in sc else b""
        a_programs = args.programs + (["headless"] if headless else [])
        for rnd in range(1, rounds + 1):
            if "a" in sc:
                for prog in rotated(a_programs, rnd):
                    log(f"round {rnd}: (a) {prog}")
                    bench.throughput("a", rnd, prog, random_data, random_data, {})
            if "b" in sc and portlark:
                log(f"round {rnd}: (b) portlark")
                bench.throughput("b", rnd, "portlark", random_data, hex_data, {"LogHexFormat": 1})
            if "c" in sc:
                for prog in rotated(args.programs, rnd):
                    log(f"round {rnd}: (c) {prog}")
                    bench.throughput("c", rnd, prog, line_data, line_data,
                                     {"LineExtractor": 1, "LineDelimiter": "0D0A"})
        for rnd in range(1, slow_rounds + 1):
            new = rnd <= new_rounds
            if "d" in sc:
                for prog in args.programs:
                    log(f"round {rnd}: (d) {prog}, {seconds:g} s")
                    bench.paced(rnd, prog, seconds, 1000)
            if headless and new:
                log(f"round {rnd}: (h) (d) headless, {new_seconds:g} s")
                bench.paced(rnd, "headless", new_seconds, 1000)
            if "i" in sc and portlark and new:
                log(f"round {rnd}: (i) MQTT, {new_seconds:g} s, the broker restarted half way")
                bench.paced(rnd, "portlark", new_seconds, 1000, scenario="i", mqtt=True)
                log(f"round {rnd}: (i) peer: mosquitto_pub -l -q 1, {new_seconds:g} s")
                bench.mqtt_peer(rnd, new_seconds, 1000)
            if "j" in sc and portlark and new:
                log(f"round {rnd}: (j) line log, {new_seconds:g} s")
                # The default, stated: the run says what it measured.
                bench.paced(rnd, "portlark", new_seconds, 1000, scenario="j",
                            settings_extra={"LineLog": "lines.csv", "SyncInterval": 1000})
            if "k" in sc and portlark and new:
                for prog in ["portlark"] + (["headless"] if has_headless else []):
                    log(f"round {rnd}: (k) {prog}, 100 lines/s, {seconds:g} s")
                    bench.paced(rnd, prog, seconds, 100, scenario="k")
            if "l" in sc and has_headless and new:
                progs = (["socat"] if "socat" in args.programs else []) + ["headless"]
                for prog in rotated(progs, rnd):
                    log(f"round {rnd}: (l) 16 x {prog}, 100 lines/s each, {seconds:g} s")
                    bench.instruments(rnd, prog, 16, seconds, 100,
                                      settings_extra={"LineLog": "lines.csv"})
            if "m" in sc and portlark and new:
                log(f"round {rnd}: (m) values, {new_seconds:g} s")
                bench.paced(rnd, "portlark", new_seconds, 1000, scenario="m-values",
                            settings_extra={"Values": 1})
            if "m" in sc and portlark and rnd == 1:
                log(f"round {rnd}: (m) values and the readings window, {m_seconds:g} s")
                bench.paced(rnd, "portlark", m_seconds, 1000, scenario="m",
                            settings_extra={"Values": 1},
                            env_extra={"PORTLARK_OPEN_READINGS": "1"},
                            rss_every=max(1.0, m_seconds / 30))
            if "g" in sc and portlark and new:
                log(f"round {rnd}: (g) GPS bursts, {gps_seconds:g} s")
                bench.bursts(rnd, "gps", int(gps_seconds * 4), 7, 0.25, runner.nmea_bursts)
                log(f"round {rnd}: (g) 10 lines every 10 ms, {new_seconds:g} s")
                bench.bursts(rnd, "10ms", int(new_seconds * 100), 10, 0.01,
                             lambda n: [b"".join(runner.scale_lines(10, 10 * k))
                                        for k in range(n)])
            if "e" in sc:
                idle = args.programs + (["headless"] if headless else [])
                log(f"round {rnd}: (e) idle, {seconds:g} s")
                bench.idle(rnd, seconds, idle)
            if "f" in sc:
                bench.minimal_qt(rnd)
        if args.profile and portlark:
            # One run of each kind the scenarios chose, with the profiler
            # attached (it slows the reader down: the figures per line are
            # what matters, not the run's CPU share or latency).
            prof_runs = [("d-prof", "portlark", {}, False)]
            if "socat" in args.programs:
                prof_runs.append(("d-prof", "socat", {}, False))
            if headless:
                prof_runs.append(("h-prof", "headless", {}, False))
            if "i" in sc:
                prof_runs.append(("i-prof", "portlark", {}, True))
            if "j" in sc:
                prof_runs.append(("j-prof", "portlark", {"LineLog": "lines.csv"}, False))
            for label, prog, extra, mqtt in prof_runs:
                log(f"profile: ({label}) {prog} under {args.profile}, {new_seconds:g} s")
                bench.paced(1, prog, new_seconds, 1000, scenario=label, settings_extra=extra,
                            mqtt=mqtt, profile=args.profile)
        if "f" in sc and portlark:
            log(f"(f) portlark, {long_mib} MiB")
            bench.long_run(runner.random_block(64 * MIB, 7), long_mib)
    finally:
        bench.close()
    print()
    print(report.table(bench.results))
    print(f"\n({time.monotonic() - started:.0f} s; {os.cpu_count()} cores; "
          f"{os.uname().release})")
    damaged = [r for r in bench.results if r.get("lost") or r.get("extra") or r.get("changed")
               or r.get("bad_headers") or r.get("echoed")]
    if damaged:
        log(f"{len(damaged)} run(s) lost, added or changed bytes, or sent bytes back to the device")
        return 1
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except BenchError as e:
        log(f"bench: {e}")
        sys.exit(2)
    except KeyboardInterrupt:
        sys.exit(130)
