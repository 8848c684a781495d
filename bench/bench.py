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
        line until the last-line file holds it (seen through inotify)
  e     idle: port open, nothing arriving for 30 s: CPU share and the number
        of writes to the log (inotify IN_MODIFY)
  f     memory: peak RSS (VmHWM) of every run against a minimal Qt Widgets
        program (one window, a tray icon), and Portlark's RSS after 1 GiB
        against its RSS after 64 MiB

Portlark runs from a portable folder (a copy of the program with its
portlark.ini beside it, Device = a link to the pseudo-terminal, Visible=0)
with QT_QPA_PLATFORM=offscreen. Nothing here ever opens a /dev/ttyS* device.

Output: a JSON line per run, then the table. Exit code 1 when any run lost,
added or changed a byte; 2 when the benchmark itself could not run.

Python 3 standard library only; Linux only (pseudo-terminals, /proc, inotify).
"""

import argparse
import ctypes
import gc
import json
import os
import random
import re
import select
import shutil
import signal
import statistics
import struct
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
MIB = 1 << 20
CLK_TCK = os.sysconf("SC_CLK_TCK")
LINE_LEN = 28
PROGRAMS = ("cat", "socat", "portlark")
# Size of one write to the pseudo-terminal's master side.
WRITE_BLOCK = 64 * 1024


class BenchError(Exception):
    """The benchmark itself could not do its job (not a result)."""


def log(msg):
    print(msg, file=sys.stderr, flush=True)


# --------------------------------------------------------------------------
# /proc readings


def cpu_seconds(pid):
    """user + sys of the whole process, all threads, in seconds."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / CLK_TCK


def status_kib(pid, key):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    raise BenchError(f"no {key} for process {pid}")


# --------------------------------------------------------------------------
# inotify through the C library (the standard library has no binding)

IN_MODIFY = 0x002
IN_MOVED_TO = 0x080
IN_NONBLOCK = 0o4000
IN_CLOEXEC = 0o2000000


class Inotify:
    def __init__(self):
        self._libc = ctypes.CDLL(None, use_errno=True)
        self.fd = self._libc.inotify_init1(IN_NONBLOCK | IN_CLOEXEC)
        if self.fd < 0:
            raise BenchError("inotify_init1: " + os.strerror(ctypes.get_errno()))

    def watch(self, path, mask):
        wd = self._libc.inotify_add_watch(self.fd, os.fsencode(path), mask)
        if wd < 0:
            raise BenchError(f"inotify_add_watch {path}: " + os.strerror(ctypes.get_errno()))
        return wd

    def unwatch(self, wd):
        self._libc.inotify_rm_watch(self.fd, wd)

    def events(self):
        """(wd, mask, name) of every queued event; [] when none."""
        try:
            buf = os.read(self.fd, 64 * 1024)
        except BlockingIOError:
            return []
        out = []
        at = 0
        while at + 16 <= len(buf):
            wd, mask, _cookie, length = struct.unpack_from("iIII", buf, at)
            name = buf[at + 16 : at + 16 + length].rstrip(b"\0").decode(errors="replace")
            out.append((wd, mask, name))
            at += 16 + length
        return out

    def close(self):
        os.close(self.fd)


# --------------------------------------------------------------------------
# What is sent, and how a file is checked against it


def random_block(size, seed):
    return random.Random(seed).randbytes(size)


def scale_lines(count, first=0):
    """`count` 28-byte lines like a scale's, each with its own number."""
    out = []
    for n in range(first, first + count):
        value = (n * 7919) % 1000000 / 100.0
        status = "ST" if n % 11 else "US"
        out.append(f"{status},GS,+{value:08.2f} kg #{n % 1000000:06d}\r\n".encode())
    return out


# A timestamp header as Portlark writes it under LC_ALL=C ("/" and ":").
HEADER = re.compile(rb"\r\n\[\d{4}/\d\d/\d\d(?: \d\d:\d\d:\d\d\.\d{3})? (\d+)\]\r\n")


def strip_headers(data):
    """The data without its timestamp headers, and the number of headers whose
    byte count did not match the data before them."""
    parts = []
    taken = 0
    at = 0
    bad = 0
    for m in HEADER.finditer(data):
        if int(m.group(1)) != taken + (m.start() - at):
            # Not a header where it stands (or a wrong count): leave it as data,
            # so that the comparison shows it.
            bad += 1
            continue
        parts.append(data[at : m.start()])
        taken += m.start() - at
        at = m.end()
    parts.append(data[at:])
    return b"".join(parts), bad


def count_changed(a, b):
    """Differing bytes between two equally long byte strings."""
    if a == b:
        return 0
    step = 4096
    changed = 0
    for i in range(0, len(a), step):
        x, y = a[i : i + step], b[i : i + step]
        if x != y:
            changed += sum(1 for p, q in zip(x, y) if p != q)
    return changed


def compare_stream(path, expected_pieces, total):
    """lost, extra, changed bytes of the file at `path` against the
    concatenation of `expected_pieces` (an iterable of bytes), `total` long."""
    got = os.path.getsize(path) if os.path.exists(path) else 0
    changed = 0
    done = 0
    with open(path, "rb") if got else open(os.devnull, "rb") as f:
        for piece in expected_pieces:
            if done >= got:
                break
            have = f.read(len(piece))
            changed += count_changed(have, piece[: len(have)])
            done += len(piece)
    return max(0, total - got), max(0, got - total), changed


def compare_bytes(actual, expected):
    n = min(len(actual), len(expected))
    return (
        max(0, len(expected) - len(actual)),
        max(0, len(actual) - len(expected)),
        count_changed(actual[:n], expected[:n]),
    )


# --------------------------------------------------------------------------
# The pseudo-terminal and the readers


class Pty:
    """A fresh pseudo-terminal; the benchmark keeps the master side and hands
    the readers a link to the slave device."""

    def __init__(self, folder):
        self.master, slave = os.openpty()
        self.device = os.ttyname(slave)
        os.close(slave)
        if not self.device.startswith("/dev/pts/"):
            raise BenchError(f"unexpected pseudo-terminal {self.device}")
        os.set_blocking(self.master, False)
        self.link = os.path.join(folder, "instrument.tty")
        os.symlink(self.device, self.link)

    def write_all(self, data, stall_s=20.0):
        """Writes all of `data`; the pseudo-terminal makes us wait while the
        reader is behind. Raises when nothing goes for `stall_s` seconds."""
        view = memoryview(data)
        at = 0
        while at < len(view):
            try:
                at += os.write(self.master, view[at : at + WRITE_BLOCK])
            except BlockingIOError:
                _, w, _ = select.select([], [self.master], [], stall_s)
                if not w:
                    raise BenchError("the reader stopped taking bytes")

    def drain_echo(self):
        """Anything a reader sent back (an echo would show here)."""
        got = 0
        while True:
            try:
                chunk = os.read(self.master, 65536)
            except (BlockingIOError, OSError):
                return got
            if not chunk:
                return got
            got += len(chunk)

    def close(self):
        os.close(self.master)


class Reader:
    """One program reading the pseudo-terminal into a file."""

    def __init__(self, program, folder, pty, settings, exe):
        self.program = program
        self.folder = folder
        self.pty = pty
        self.proc = None
        self.out = os.path.join(folder, "capture.log")
        self.lastline = os.path.join(folder, "lastline.txt")
        env = dict(os.environ, LC_ALL="C")
        errors = open(os.path.join(folder, "stderr.txt"), "wb")
        if program == "cat":
            # The shell opens the device, makes it raw (and silent: an echo
            # would send to the instrument) and becomes cat.
            cmd = ["sh", "-c", 'exec <"$1" && stty raw -echo && exec cat >"$2"', "sh", pty.link,
                   self.out]
        elif program == "socat":
            cmd = ["socat", "-u", f"OPEN:{pty.link},rawer", f"CREATE:{self.out}"]
        else:
            shutil.copy2(exe, os.path.join(folder, "portlark"))
            with open(os.path.join(folder, "portlark.ini"), "w") as f:
                f.write("[General]\nVisible=0\n")
                f.write(f"Device={pty.link}\n")
                f.write("LogFile=capture.log\nOutputFile=lastline.txt\n")
                for k, v in settings.items():
                    f.write(f"{k}={v}\n")
            runtime = os.path.join(folder, "runtime")
            os.mkdir(runtime, 0o700)
            env.update(QT_QPA_PLATFORM="offscreen", XDG_RUNTIME_DIR=runtime)
            env.pop("DISPLAY", None)
            env.pop("WAYLAND_DISPLAY", None)
            cmd = [os.path.join(folder, "portlark")]
        self.proc = subprocess.Popen(cmd, cwd=folder, env=env, stdin=subprocess.DEVNULL,
                                     stdout=errors, stderr=errors)
        errors.close()

    @property
    def pid(self):
        return self.proc.pid

    def holds_device(self):
        try:
            for fd in os.listdir(f"/proc/{self.pid}/fd"):
                if os.readlink(f"/proc/{self.pid}/fd/{fd}") == self.pty.device:
                    return True
        except OSError:
            pass
        return False

    def wait_ready(self, timeout=20.0):
        """Until the program holds the device with its line settings made and
        the output file open. Then a short settle, the same for every reader."""
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            if self.proc.poll() is not None:
                raise BenchError(f"{self.program} ended at start (see {self.folder}/stderr.txt)")
            if self.program == "cat":
                with open(f"/proc/{self.pid}/comm") as f:
                    ready = f.read().strip() == "cat"
            else:
                # socat opens the device (and sets it raw) before the file;
                # Portlark opens the log only after the port is open and set.
                ready = os.path.exists(self.out) and self.holds_device()
            if ready:
                time.sleep(0.3)
                return
            time.sleep(0.01)
        raise BenchError(f"{self.program} did not open the device in {timeout} s")

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(15)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


def wait_for_size(path, size, quiet_s=5.0):
    """Polls the file until it holds `size` bytes; gives up once it has not
    grown for `quiet_s` seconds. Returns the moment it was complete, or None."""
    last = -1
    last_change = time.perf_counter()
    while True:
        now = time.perf_counter()
        try:
            got = os.stat(path).st_size
        except FileNotFoundError:
            got = 0
        if got >= size:
            return now
        if got != last:
            last, last_change = got, now
        elif now - last_change > quiet_s:
            return None
        time.sleep(0.0005)


def wait_quiet(path, quiet_s=0.5, timeout=30.0):
    """Until the file has not changed size for `quiet_s` seconds."""
    end = time.monotonic() + timeout
    last = -1
    since = time.monotonic()
    while time.monotonic() < end:
        got = os.path.getsize(path) if os.path.exists(path) else 0
        if got != last:
            last, since = got, time.monotonic()
        elif time.monotonic() - since >= quiet_s:
            return
        time.sleep(0.02)


# --------------------------------------------------------------------------
# Runs


class Bench:
    def __init__(self, args, exe, minqt):
        self.args = args
        self.exe = exe
        self.minqt = minqt
        self.work = tempfile.mkdtemp(prefix="portlark-bench-", dir=args.dir)
        self.results = []
        self.run_no = 0
        self.inotify = Inotify()

    def close(self):
        self.inotify.close()
        if not self.args.keep:
            shutil.rmtree(self.work, ignore_errors=True)
        else:
            log(f"run folders kept in {self.work}")

    def folder(self, label):
        self.run_no += 1
        path = os.path.join(self.work, f"{self.run_no:03d}-{label}")
        os.mkdir(path)
        return path

    def record(self, row):
        self.results.append(row)
        print(json.dumps(row, sort_keys=True), flush=True)
        if self.args.json:
            with open(self.args.json, "a") as f:
                f.write(json.dumps(row, sort_keys=True) + "\n")

    def finish(self, reader, folder):
        reader.stop()
        if not self.args.keep:
            # Logs of a GiB add up; the figures are taken already.
            for name in ("capture.log", "portlark"):
                p = os.path.join(folder, name)
                if os.path.exists(p):
                    os.unlink(p)

    # Full-speed runs: a, b, c, and the long run of f.
    def throughput(self, scenario, rnd, program, data, expected, settings):
        folder = self.folder(f"{scenario}-{program}")
        pty = Pty(folder)
        reader = Reader(program, folder, pty, settings, self.exe)
        try:
            reader.wait_ready()
            cpu0 = cpu_seconds(reader.pid)
            t0 = time.perf_counter()
            pty.write_all(data)
            t_written = time.perf_counter()
            t_done = wait_for_size(reader.out, len(expected))
            cpu1 = cpu_seconds(reader.pid)
            hwm = status_kib(reader.pid, "VmHWM")
            echo = pty.drain_echo()
        finally:
            reader.stop()
        lost, extra, changed = compare_bytes(read_file(reader.out), expected)
        self.finish(reader, folder)
        pty.close()
        mib = len(data) / MIB
        seconds = (t_done - t0) if t_done else None
        row = {
            "scenario": scenario, "round": rnd, "program": program, "mib": round(mib, 3),
            "seconds": round(seconds, 4) if seconds else None,
            # From the last write to the pseudo-terminal until the log was whole.
            "tail_ms": round((t_done - t_written) * 1000, 2) if t_done else None,
            "mib_s": round(mib / seconds, 2) if seconds else None,
            "cpu_s": round(cpu1 - cpu0, 3), "cpu_s_per_mib": round((cpu1 - cpu0) / mib, 5),
            "peak_rss_kib": hwm, "lost": lost, "extra": extra, "changed": changed,
            "echoed": echo,
        }
        self.record(row)
        return row

    def long_run(self, data, total_mib):
        """Portlark alone, raw log: RSS once 64 MiB are in the log, and again
        after `total_mib`."""
        folder = self.folder("f-long")
        pty = Pty(folder)
        reader = Reader("portlark", folder, pty, {}, self.exe)
        first = 64 * MIB // len(data)
        rounds = total_mib * MIB // len(data)
        try:
            reader.wait_ready()
            rss = {}
            for i in range(rounds):
                pty.write_all(data)
                if i + 1 in (first, rounds):
                    if wait_for_size(reader.out, (i + 1) * len(data)) is None:
                        break
                    time.sleep(0.3)  # a few ticks: the buffers settle
                    rss[(i + 1) * len(data) // MIB] = status_kib(reader.pid, "VmRSS")
            hwm = status_kib(reader.pid, "VmHWM")
        finally:
            reader.stop()
        lost, extra, changed = compare_stream(reader.out, (data for _ in range(rounds)),
                                              rounds * len(data))
        self.finish(reader, folder)
        pty.close()
        row = {"scenario": "f-long", "round": 1, "program": "portlark",
               "mib": rounds * len(data) // MIB, "rss_kib": {str(k): v for k, v in rss.items()},
               "peak_rss_kib": hwm, "lost": lost, "extra": extra, "changed": changed}
        self.record(row)
        return row

    def paced(self, rnd, program, seconds, rate):
        """d: `rate` lines a second for `seconds`; CPU share, and for Portlark
        the latency of the last-line file."""
        settings = {"LineExtractor": 1, "LineDelimiter": "0D0A", "LogTimeStamps": 1000}
        folder = self.folder(f"d-{program}")
        pty = Pty(folder)
        reader = Reader(program, folder, pty, settings, self.exe)
        count = int(seconds * rate)
        lines = scale_lines(count)
        written = [0.0] * count
        seen = [None] * count
        ino = self.inotify
        wd = None
        try:
            reader.wait_ready()
            if program == "portlark":
                wd = ino.watch(folder, IN_MOVED_TO)
            period = 1.0 / rate
            gc.disable()  # no collector pause between a write and its timestamp
            cpu0 = cpu_seconds(reader.pid)
            t0 = start = time.perf_counter()

            def take_events():
                if wd is None:
                    return
                for ev_wd, _mask, name in ino.events():
                    if ev_wd != wd or name != "lastline.txt":
                        continue
                    now = time.perf_counter()
                    try:
                        with open(reader.lastline, "rb") as f:
                            text = f.read()
                    except OSError:
                        continue
                    m = re.search(rb"#(\d{6})$", text)
                    if m:
                        n = int(m.group(1))
                        if n < count and seen[n] is None and written[n]:
                            seen[n] = now - written[n]

            for i in range(count):
                due = t0 + i * period
                while True:
                    now = time.perf_counter()
                    if now >= due:
                        break
                    if wd is not None:
                        r, _, _ = select.select([ino.fd], [], [], due - now)
                        if r:
                            take_events()
                    else:
                        time.sleep(due - now)
                if now - due > period / 2:
                    # Late: the schedule moves on. Two lines written back to
                    # back would be no instrument's stream, and would reach
                    # the reader as one arrival.
                    t0 = now - i * period
                written[i] = time.perf_counter()
                pty.write_all(lines[i])
            end = time.perf_counter()
            cpu1 = cpu_seconds(reader.pid)
            settle = time.perf_counter() + 0.5
            while time.perf_counter() < settle:
                r, _, _ = select.select([ino.fd], [], [], 0.05)
                if r:
                    take_events()
            wait_quiet(reader.out)
            hwm = status_kib(reader.pid, "VmHWM")
            echo = pty.drain_echo()
        finally:
            reader.stop()
            gc.enable()
            if wd is not None:
                ino.unwatch(wd)
                ino.events()
        expected = b"".join(lines)
        got = read_file(reader.out)
        bad_headers = 0
        if program == "portlark":
            got, bad_headers = strip_headers(got)
        lost, extra, changed = compare_bytes(got, expected)
        lat = sorted(x for x in seen if x is not None)
        if self.args.keep and program == "portlark":
            with open(os.path.join(folder, "latency.txt"), "w") as f:
                f.writelines(f"{n} {'-' if x is None else round(x * 1000, 3)}\n"
                             for n, x in enumerate(seen))
        self.finish(reader, folder)
        pty.close()
        row = {
            "scenario": "d", "round": rnd, "program": program, "lines": count,
            "seconds": round(end - start, 3), "cpu_s": round(cpu1 - cpu0, 3),
            "cpu_share": round((cpu1 - cpu0) / (end - start), 5), "peak_rss_kib": hwm,
            "lost": lost, "extra": extra, "changed": changed, "bad_headers": bad_headers,
            "echoed": echo,
        }
        if program == "portlark":
            row.update({
                "latency_ms_median": round(statistics.median(lat) * 1000, 3) if lat else None,
                "latency_ms_p99": round(percentile(lat, 0.99) * 1000, 3) if lat else None,
                "latency_ms_max": round(lat[-1] * 1000, 3) if lat else None,
                "lines_unseen": count - len(lat),
            })
        self.record(row)
        return row

    def idle(self, rnd, seconds):
        """e: all three programs open on their own pseudo-terminals, nothing
        arriving. They are idle, so running them together costs none of them."""
        settings = {"LineExtractor": 1, "LineDelimiter": "0D0A", "LogTimeStamps": 1000}
        runs = []
        try:
            for program in PROGRAMS:
                if program not in self.args.programs:
                    continue
                folder = self.folder(f"e-{program}")
                pty = Pty(folder)
                runs.append((program, folder, pty, Reader(program, folder, pty, settings, self.exe)))
            wds = {}
            for program, folder, pty, reader in runs:
                reader.wait_ready()
                wds[self.inotify.watch(reader.out, IN_MODIFY)] = program
            time.sleep(1.0)  # past Portlark's start-up
            self.inotify.events()
            cpu0 = {p: cpu_seconds(r.pid) for p, _, _, r in runs}
            t0 = time.perf_counter()
            time.sleep(seconds)
            elapsed = time.perf_counter() - t0
            cpu1 = {p: cpu_seconds(r.pid) for p, _, _, r in runs}
            writes = {p: 0 for p, _, _, _ in runs}
            for wd, _mask, _name in self.inotify.events():
                if wd in wds:
                    writes[wds[wd]] += 1
            for wd in wds:
                self.inotify.unwatch(wd)
            hwm = {p: status_kib(r.pid, "VmHWM") for p, _, _, r in runs}
        finally:
            for _, _, _, reader in runs:
                reader.stop()
        self.inotify.events()
        rows = []
        for program, folder, pty, reader in runs:
            size = os.path.getsize(reader.out)
            self.finish(reader, folder)
            pty.close()
            row = {"scenario": "e", "round": rnd, "program": program,
                   "seconds": round(elapsed, 3), "cpu_s": round(cpu1[program] - cpu0[program], 3),
                   "cpu_share": round((cpu1[program] - cpu0[program]) / elapsed, 6),
                   "log_writes": writes[program], "log_bytes": size,
                   "peak_rss_kib": hwm[program], "lost": 0, "extra": size, "changed": 0}
            self.record(row)
            rows.append(row)
        return rows

    def minimal_qt(self, rnd):
        runtime = os.path.join(self.folder("f-minqt"), "runtime")
        os.mkdir(runtime, 0o700)
        env = dict(os.environ, QT_QPA_PLATFORM="offscreen", XDG_RUNTIME_DIR=runtime, LC_ALL="C")
        env.pop("DISPLAY", None)
        proc = subprocess.Popen([self.minqt], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                env=env)
        try:
            r, _, _ = select.select([proc.stdout], [], [], 20)
            if not r or proc.stdout.readline().strip() != b"ready":
                raise BenchError("the minimal Qt program did not start")
            time.sleep(1.0)
            hwm = status_kib(proc.pid, "VmHWM")
        finally:
            proc.terminate()
            proc.wait()
        row = {"scenario": "f-minqt", "round": rnd, "program": "minimal-qt", "peak_rss_kib": hwm}
        self.record(row)
        return row


def read_file(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except FileNotFoundError:
        return b""


def percentile(sorted_values, q):
    if not sorted_values:
        return None
    i = min(len(sorted_values) - 1, max(0, int(round(q * (len(sorted_values) - 1)))))
    return sorted_values[i]


# --------------------------------------------------------------------------
# The table


def median(values):
    values = [v for v in values if v is not None]
    return statistics.median(values) if values else None


def fmt(v, form):
    if v is None:
        width = re.match(r"\d*", form).group()
        return "-".rjust(int(width) if width else 1)
    return format(v, form)


def ratios(results, scenario, base_scenario, key):
    """Per program, the per-round ratio of `key` to cat's and to socat's in
    the same round (cat's of `base_scenario`), as lists."""
    by = {}
    for r in results:
        by[(r["scenario"], r["round"], r["program"])] = r
    out = {}
    for (sc, rnd, prog), r in by.items():
        if sc != scenario:
            continue
        for base in ("cat", "socat"):
            b = by.get((base_scenario, rnd, base))
            if b and b.get(key) and r.get(key) is not None:
                out.setdefault((prog, base), []).append(r[key] / b[key])
    return out


def table(results):
    lines = []
    add = lines.append

    def runs(sc, prog):
        return [r for r in results if r["scenario"] == sc and r["program"] == prog]

    verdicts = []

    def verdict(ok, what):
        verdicts.append((ok, what))
        return "ok" if ok else "MISS"

    minqt = median(r["peak_rss_kib"] for r in results if r["scenario"] == "f-minqt")
    rss_limit = 1.2 * minqt if minqt else None

    add("Throughput (medians over rounds; ratios are per round against the same round's baseline)")
    add(f"{'scenario':<22}{'program':<10}{'MiB/s':>8}{'x cat':>7}{'CPU s/MiB':>11}{'x cat':>7}"
        f"{'x socat':>8}{'peak RSS MiB':>13}{'lost/extra/chg':>16}  target")
    names = {"a": "(a) raw", "b": "(b) hex", "c": "(c) lines"}
    for sc in ("a", "b", "c"):
        base_sc = "a" if sc == "b" else sc
        tput = ratios(results, sc, base_sc, "mib_s")
        cpu = ratios(results, sc, base_sc, "cpu_s_per_mib")
        size = median(r["mib"] for r in results if r["scenario"] == sc)
        label = f"{names[sc]} {size:g} MiB" if size else names[sc]
        progs = ("portlark",) if sc == "b" else PROGRAMS
        for prog in progs:
            rs = runs(sc, prog)
            if not rs:
                continue
            damage = (sum(r["lost"] for r in rs), sum(r["extra"] for r in rs),
                      sum(r["changed"] for r in rs))
            t_cat = median(tput.get((prog, "cat"), []))
            c_cat = median(cpu.get((prog, "cat"), []))
            c_socat = median(cpu.get((prog, "socat"), []))
            hwm = max(r["peak_rss_kib"] for r in rs)
            target = ""
            if prog == "portlark":
                clean = damage == (0, 0, 0)
                if c_cat is None:
                    target = "no cat run to compare with"
                elif sc == "a":
                    target = verdict(clean and (t_cat or 0) >= 0.9 and c_cat <= 1.5,
                                     "(a) no loss, >= 0.9 x cat MiB/s, <= 1.5 x cat CPU/MiB")
                elif sc == "b":
                    target = verdict(clean and c_cat <= 3.0,
                                     "(b) no loss, <= 3 x cat CPU/MiB")
                else:
                    target = verdict(clean and (t_cat or 0) >= 0.5,
                                     "(c) no loss, >= 0.5 x cat MiB/s")
            add(f"{label:<22}{prog:<10}{fmt(median(r['mib_s'] for r in rs), '8.1f')}"
                f"{fmt(t_cat, '7.2f')}{fmt(median(r['cpu_s_per_mib'] for r in rs), '11.4f')}"
                f"{fmt(c_cat, '7.2f')}{fmt(c_socat, '8.2f')}{hwm / 1024:13.1f}"
                f"{'/'.join(map(str, damage)):>16}  {target}")
            label = ""

    add("")
    add("Instrument-like stream and idle")
    add(f"{'scenario':<22}{'program':<10}{'CPU % core':>11}{'latency ms med':>16}{'p99':>8}"
        f"{'max':>8}{'unseen':>7}{'log writes':>11}{'peak RSS MiB':>13}{'lost/extra/chg':>16}  target")
    for sc in ("d", "e"):
        label = {"d": "(d) 1000 lines/s", "e": "(e) idle"}[sc]
        for prog in PROGRAMS:
            rs = runs(sc, prog)
            if not rs:
                continue
            share = median(r["cpu_share"] for r in rs) * 100
            damage = (sum(r["lost"] for r in rs), sum(r["extra"] for r in rs),
                      sum(r["changed"] for r in rs))
            med = median(r.get("latency_ms_median") for r in rs)
            p99 = median(r.get("latency_ms_p99") for r in rs)
            mx = max((r.get("latency_ms_max") or 0) for r in rs) if prog == "portlark" and sc == "d" else None
            unseen = (median(r.get("lines_unseen") for r in rs)
                      if sc == "d" and prog == "portlark" else None)
            writes = median(r.get("log_writes") for r in rs) if sc == "e" else None
            hwm = max(r["peak_rss_kib"] for r in rs)
            target = ""
            if prog == "portlark" and sc == "d":
                bad = sum(r.get("bad_headers", 0) for r in rs)
                target = verdict(damage == (0, 0, 0) and bad == 0 and share <= 2.0 and
                                 med is not None and med <= 2.0 and p99 is not None and p99 <= 20.0,
                                 "(d) <= 2 % core, latency median <= 2 ms, p99 <= 20 ms")
            elif prog == "portlark":
                target = verdict(share <= 0.2 and max(r["log_writes"] for r in rs) == 0,
                                 "(e) <= 0.2 % core, no log write")
            add(f"{label:<22}{prog:<10}{share:11.3f}{fmt(med, '16.3f')}{fmt(p99, '8.3f')}"
                f"{fmt(mx, '8.1f')}{fmt(unseen, '7.0f')}{fmt(writes, '11.0f')}{hwm / 1024:13.1f}"
                f"{'/'.join(map(str, damage)):>16}  {target}")
            label = ""

    add("")
    add("Memory")
    if minqt:
        add(f"minimal Qt Widgets program (window + tray icon), peak RSS: {minqt / 1024:.1f} MiB; "
            f"limit 1.2 x = {rss_limit / 1024:.1f} MiB")
        pl = [r for r in results if r["program"] == "portlark"]
        if pl:
            worst = max(pl, key=lambda r: r["peak_rss_kib"])
            ok = worst["peak_rss_kib"] <= rss_limit
            add(f"Portlark's highest peak RSS: {worst['peak_rss_kib'] / 1024:.1f} MiB "
                f"({worst['peak_rss_kib'] / minqt:.2f} x), in ({worst['scenario']})  "
                + verdict(ok, "(f) peak RSS <= 1.2 x minimal Qt program"))
    for r in (r for r in results if r["scenario"] == "f-long"):
        sizes = sorted(r["rss_kib"], key=int)
        if len(sizes) == 2:
            a, b = (r["rss_kib"][s] for s in sizes)
            damage = (r["lost"], r["extra"], r["changed"])
            add(f"RSS after {sizes[0]} MiB: {a / 1024:.1f} MiB, after {sizes[1]} MiB: "
                f"{b / 1024:.1f} MiB (+{(b - a) / 1024:.2f} MiB), lost/extra/changed "
                f"{'/'.join(map(str, damage))}  "
                + verdict(b - a <= 1024 and damage == (0, 0, 0),
                          "(f) RSS after the long run within 1 MiB of RSS after 64 MiB"))
    add("")
    misses = [w for ok, w in verdicts if not ok]
    add("Targets: all met" if not misses else "Targets missed: " + "; ".join(misses))
    return "\n".join(line.rstrip() for line in lines)


# --------------------------------------------------------------------------


def build(args):
    build_dir = args.build_dir
    exe = os.path.join(build_dir, "portlark")
    minqt = os.path.join(build_dir, "portlark-bench-minqt")
    if not args.no_build:
        log(f"building portlark and the minimal Qt program in {build_dir} ...")
        if not os.path.exists(os.path.join(build_dir, "CMakeCache.txt")):
            subprocess.run(["cmake", "-S", ROOT, "-B", build_dir,
                            "-DCMAKE_BUILD_TYPE=RelWithDebInfo"], check=True,
                           stdout=subprocess.DEVNULL)
        subprocess.run(["cmake", "--build", build_dir, "-j", str(args.jobs), "--target",
                        "portlark", "portlark-bench-minqt"], check=True, stdout=subprocess.DEVNULL)
    for p in (exe, minqt):
        if not os.access(p, os.X_OK):
            raise BenchError(f"{p} is missing; build it first or drop --no-build")
    return exe, minqt


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--quick", action="store_true",
                    help="for development: 2 rounds, 16 MiB, 5 s paced and idle runs, 256 MiB long run")
    ap.add_argument("--rounds", type=int, help="rounds of a, b, c (default 5; quick 2)")
    ap.add_argument("--slow-rounds", type=int, help="rounds of d, e and the minimal Qt program (default 3; quick 1)")
    ap.add_argument("--mib", type=float, help="size of a, b, c in MiB (default 64; quick 16)")
    ap.add_argument("--seconds", type=float, help="length of d and e (default 30; quick 5)")
    ap.add_argument("--long-mib", type=int, help="size of the long run (default 1024; quick 256)")
    ap.add_argument("--scenarios", default="abcdef", help="which of a b c d e f to run (default all)")
    ap.add_argument("--programs", default=",".join(PROGRAMS),
                    help="comma-separated subset of cat,socat,portlark")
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
            print(table([json.loads(line) for line in f if line.strip()]))
        return 0
    q = args.quick
    rounds = args.rounds or (2 if q else 5)
    slow_rounds = args.slow_rounds or (1 if q else 3)
    size = int((args.mib or (16 if q else 64)) * MIB)
    seconds = args.seconds or (5 if q else 30)
    long_mib = args.long_mib or (256 if q else 1024)
    args.programs = [p for p in args.programs.split(",") if p]
    for p in args.programs:
        if p not in PROGRAMS:
            ap.error(f"unknown program {p}")
    for tool in ("socat", "stty", "cat"):
        if shutil.which(tool) is None:
            raise BenchError(f"{tool} is not installed (apt-get install {tool})")

    exe, minqt = build(args)
    bench = Bench(args, exe, minqt)
    started = time.monotonic()
    try:
        sc = args.scenarios
        random_data = random_block(size, 6)
        line_data = b"".join(scale_lines(size // LINE_LEN)) if "c" in sc else b""
        hex_data = random_data.hex().upper().encode() if "b" in sc else b""
        for rnd in range(1, rounds + 1):
            # The order turns each round, so a slow spell of the machine does
            # not always fall on the same program.
            order = list(args.programs[rnd % len(args.programs):]) + \
                list(args.programs[:rnd % len(args.programs)])
            if "a" in sc:
                for prog in order:
                    log(f"round {rnd}: (a) {prog}")
                    bench.throughput("a", rnd, prog, random_data, random_data, {})
            if "b" in sc and "portlark" in args.programs:
                log(f"round {rnd}: (b) portlark")
                bench.throughput("b", rnd, "portlark", random_data, hex_data, {"LogHexFormat": 1})
            if "c" in sc:
                for prog in order:
                    log(f"round {rnd}: (c) {prog}")
                    bench.throughput("c", rnd, prog, line_data, line_data,
                                     {"LineExtractor": 1, "LineDelimiter": "0D0A"})
        for rnd in range(1, slow_rounds + 1):
            if "d" in sc:
                for prog in args.programs:
                    log(f"round {rnd}: (d) {prog}, {seconds:g} s")
                    bench.paced(rnd, prog, seconds, 1000)
            if "e" in sc:
                log(f"round {rnd}: (e) idle, {seconds:g} s")
                bench.idle(rnd, seconds)
            if "f" in sc:
                bench.minimal_qt(rnd)
        if "f" in sc and "portlark" in args.programs:
            log(f"(f) portlark, {long_mib} MiB")
            bench.long_run(random_block(64 * MIB, 7), long_mib)
    finally:
        bench.close()
    print()
    print(table(bench.results))
    print(f"\n({time.monotonic() - started:.0f} s; {os.cpu_count()} cores; "
          f"{os.uname().release})")
    damaged = [r for r in bench.results if r.get("lost") or r.get("extra") or r.get("changed")
               or r.get("bad_headers") or r.get("echoed")]
    if damaged:
        log(f"{len(damaged)} run(s) lost, added or changed bytes, or sent bytes back to the device")
        return 1
    return 0


if __name__ == "__main_":
    try:
        sys.exit(main())
    except BenchError as e:
        log(f"bench: {e}")
        sys.exit(2)
    except KeyboardInterrupt:
        sys.exit(130)
