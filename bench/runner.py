"""The benchmark's runs: what is sent, how each program reads it, what is
measured, and one JSON-ready row per run. bench.py decides what runs when;
report.py turns the rows into the table.

Linux only (pseudo-terminals, /proc, inotify); Python's standard library only.
"""

import csv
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

import broker

MIB = 1 << 20
LINE_LEN = 28
# Programs that read the pseudo-terminal: the two baselines, Portlark's tray
# program and Portlark headless.
PROGRAMS = ("cat", "socat", "portlark", "headless")
PORTLARK = ("portlark", "headless")
# Size of one write to the pseudo-terminal's master side.
WRITE_BLOCK = 64 * 1024
# What the benchmark's MQTT topic prefix is; Portlark publishes lines to
# <prefix>/line.
MQTT_TOPIC = "bench"
MQTT_CLIENT = "portlark-bench"
# The peer that publishes the same lines with the broker's own client.
MQTT_PEER = "portlark-bench-peer"


class BenchError(Exception):
    """The benchmark itself could not do its job (not a result)."""


def log(msg):
    print(msg, file=sys.stderr, flush=True)


# --------------------------------------------------------------------------
# /proc readings


def cpu_seconds(pid, main_thread=True):
    """Time on the processor of all the process's threads, in seconds;
    without `main_thread`, of all but the main one (the MQTT publisher's own
    share, apart from what the logic thread spends).

    From the scheduler's own count in nanoseconds (schedstat): user + sys
    from /proc/PID/stat come in clock ticks of 10 ms, too coarse for an idle
    program's 0.1 % of a core or for the share a listener adds. Threads that
    already ended are not counted; the programs measured keep theirs for the
    whole run."""
    total = 0
    for tid in os.listdir(f"/proc/{pid}/task"):
        if not main_thread and tid == str(pid):
            continue
        try:
            with open(f"/proc/{pid}/task/{tid}/schedstat") as f:
                total += int(f.read().split()[0])
        except (OSError, ValueError, IndexError):
            pass
    return total / 1e9


def status_kib(pid, key):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    raise BenchError(f"no {key} for process {pid}")


def context_switches(pid):
    """Voluntary context switches of all threads: how often the process went
    to sleep, i.e. its wake-ups."""
    total = 0
    try:
        for tid in os.listdir(f"/proc/{pid}/task"):
            with open(f"/proc/{pid}/task/{tid}/status") as f:
                for line in f:
                    if line.startswith("voluntary_ctxt_switches:"):
                        total += int(line.split()[1])
    except OSError:
        pass
    return total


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


NMEA_KINDS = ("GPGGA,{t},4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,",
              "GPGSA,A,3,04,05,,09,12,,,24,,,,,2.5,1.3,2.1,,,,,,,,",
              "GPGSV,2,1,08,01,40,083,46,02,17,308,41,12,07,344,3",
              "GPGSV,2,2,08,14,22,228,45,15,31,049,48,19,56,160,",
              "GPRMC,{t},A,4807.038,N,01131.000,E,022.4,084.4,23",
              "GPVTG,054.7,T,034.4,M,005.5,N,010.2,K,A,,,,,,,,,,",
              "GPZDA,{t},12,12,2026,00,00,,,,,,,,,,,,,,,,,,,,,")


def nmea_bursts(count):
    """`count` bursts of 7 NMEA-like sentences of 70 bytes, as a GPS
    receiver sends one epoch. Each sentence carries its own number as its
    last field, so the last-line file tells which one it holds."""
    out = []
    n = 0
    for b in range(count):
        t = f"{(b // 14400) % 24:02d}{(b // 240) % 60:02d}{(b // 4) % 60:02d}.{(b % 4) * 25:02d}"
        lines = []
        for kind in NMEA_KINDS:
            body = kind.format(t=t)[:52] + f",{n % 1000000:06d}"
            cs = 0
            for ch in body.encode():
                cs ^= ch
            lines.append(f"${body}*{cs:02X}\r\n".encode())
            n += 1
        out.append(b"".join(lines))
    return out


# The number a line carries: a scale line's "#nnnnnn", a sentence's last
# field before its checksum.
SERIAL = re.compile(rb"[#,](\d{6})(?:\*[0-9A-F]{2})?\r?\n?$")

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


def check_line_log(path, lines):
    """missing, extra and changed records of the CSV line log against the
    lines sent (each without its CR LF), and whether the header is right."""
    expected = [line[:-2].decode() for line in lines]
    try:
        with open(path, newline="", encoding="utf-8", errors="replace") as f:
            rows = list(csv.reader(f))
    except FileNotFoundError:
        return len(expected), 0, 0, False
    header_ok = bool(rows) and rows[0] == ["time", "line"]
    got = [r[1] if len(r) == 2 else "\0" + ",".join(r) for r in rows[1:]]
    n = min(len(got), len(expected))
    changed = sum(1 for a, b in zip(got[:n], expected[:n]) if a != b)
    return max(0, len(expected) - len(got)), max(0, len(got) - len(expected)), changed, header_ok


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


def latency_summary(latencies_s, prefix="latency"):
    lat = sorted(x for x in latencies_s if x is not None)
    if not lat:
        return {f"{prefix}_ms_median": None, f"{prefix}_ms_p99": None, f"{prefix}_ms_max": None}
    return {f"{prefix}_ms_median": round(statistics.median(lat) * 1000, 3),
            f"{prefix}_ms_p99": round(percentile(lat, 0.99) * 1000, 3),
            f"{prefix}_ms_max": round(lat[-1] * 1000, 3)}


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


class Fanout:
    """Several pseudo-terminals fed as one: each write is one piece per
    pseudo-terminal, in turn, so one writer paces them all."""

    def __init__(self, ptys):
        self.ptys = ptys

    def write_all(self, pieces):
        for pty, data in zip(self.ptys, pieces):
            pty.write_all(data)


class PipeFeed:
    """A program's standard input, written like a pseudo-terminal."""

    def __init__(self, fd):
        self.fd = fd

    def write_all(self, data):
        view = memoryview(data)
        while view:
            view = view[os.write(self.fd, view) :]


class Programs:
    """Where Portlark's programs are: `portlark`, and from the release that
    split them the tray program `portlark-gui` beside it."""

    def __init__(self, build_dir):
        self.portlark = os.path.join(build_dir, "portlark")
        gui = os.path.join(build_dir, "portlark-gui")
        self.gui = gui if os.access(gui, os.X_OK) else None
        # The readings window's plugin, beside the tray program.
        readings = os.path.join(build_dir, "portlark-readings.so")
        self.readings = readings if os.path.exists(readings) else None
        self.minqt = os.path.join(build_dir, "portlark-bench-minqt")

    def headless_available(self):
        """Whether `portlark` knows --headless (it exits 0 on --help then)."""
        try:
            out = subprocess.run([self.portlark, "--help"], capture_output=True, timeout=10,
                                 env=dict(os.environ, QT_QPA_PLATFORM="offscreen"))
        except (OSError, subprocess.TimeoutExpired):
            return False
        return b"--headless" in out.stdout + out.stderr


def portlark_env(folder, headless):
    env = dict(os.environ, LC_ALL="C")
    for k in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"):
        env.pop(k, None)
    if not headless:
        runtime = os.path.join(folder, "runtime")
        os.mkdir(runtime, 0o700)
        env.update(QT_QPA_PLATFORM="offscreen", XDG_RUNTIME_DIR=runtime)
    return env


class Reader:
    """One program reading the pseudo-terminal into a file.

    `extra_env` is added to the tray program's environment."""

    def __init__(self, program, folder, pty, settings, programs, extra_env=None):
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
            with open(os.path.join(folder, "portlark.ini"), "w") as f:
                f.write("[General]\nVisible=0\n")
                # Always the pseudo-terminal's link: never a serial port.
                f.write(f"Device={pty.link}\n")
                f.write("LogFile=capture.log\nOutputFile=lastline.txt\n")
                for k, v in settings.items():
                    f.write(f"{k}={v}\n")
            env = portlark_env(folder, program == "headless")
            if program == "headless":
                cmd = [programs.portlark, "--headless", "--config", folder]
            else:
                # A portable folder: the program with its portlark.ini
                # beside it (and the tray program, which `portlark` hands
                # over to when there is one).
                shutil.copy2(programs.portlark, os.path.join(folder, "portlark"))
                if programs.gui:
                    shutil.copy2(programs.gui, os.path.join(folder, "portlark-gui"))
                if programs.readings:
                    shutil.copy2(programs.readings, os.path.join(folder, "portlark-readings.so"))
                cmd = [os.path.join(folder, "portlark")]
        if program == "portlark" and extra_env:
            env.update(extra_env)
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


class Profiler:
    """strace -c or perf record attached to a reader for a paced run: what
    the README's profile figures come from (--profile)."""

    def __init__(self, kind, folder, pid):
        self.kind = kind
        self.out = os.path.join(folder, "strace.txt" if kind == "strace" else "perf.data")
        if kind == "strace":
            cmd = ["strace", "-c", "-f", "-o", self.out, "-p", str(pid)]
        else:
            cmd = ["perf", "record", "-q", "-g", "-F", "4999", "-o", self.out, "-p", str(pid)]
        self.proc = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(0.5)  # attached before the first line

    def stop(self):
        self.proc.send_signal(signal.SIGINT)
        try:
            self.proc.wait(30)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        if self.kind == "perf":
            report = os.path.join(os.path.dirname(self.out), "perf.txt")
            with open(report, "w") as f:
                subprocess.run(["perf", "report", "-i", self.out, "--no-children", "--stdio",
                                "--percent-limit", "1", "-g", "none", "--sort", "dso,sym"],
                               stdout=f, stderr=subprocess.DEVNULL)
            return report
        return self.out


def strace_calls(path):
    """syscall name -> number of calls, from strace -c's table."""
    calls = {}
    try:
        with open(path) as f:
            for line in f:
                parts = line.split()
                if len(parts) >= 5 and parts[0][0].isdigit() and parts[-1] != "total":
                    calls[parts[-1]] = int(parts[3])
    except FileNotFoundError:
        pass
    return calls


# --------------------------------------------------------------------------
# Watching the last-line file


class LastLineWatch:
    """Follows the last-line file through inotify: every replacement (the
    new file moved in under the name), and which line it then holds. A line
    counts as reached when the file holds it or a later one: the file only
    ever holds the newest line of an arrival, and at most one line per 5 ms,
    so lines that came in one read or within those 5 ms are reached with a
    later one.

    Each replacement holds a newer line than the one before, so the lines
    the file never held are the lines less the replacements, however late
    the benchmark looked at each one."""

    def __init__(self, inotify, folder, path, count):
        self.ino = inotify
        self.path = path
        self.name = os.path.basename(path)
        self.wd = inotify.watch(folder, IN_MOVED_TO)
        self.reached_until = -1  # every line up to this one is reached
        self.count = count
        self.replacements = 0
        self.on_reach = None  # called (first, last, now) for newly reached lines

    def take(self):
        now = None
        moved = 0
        for ev_wd, _mask, name in self.ino.events():
            if ev_wd == self.wd and name == self.name:
                moved += 1
        if not moved:
            return
        self.replacements += moved
        now = time.perf_counter()
        try:
            with open(self.path, "rb") as f:
                text = f.read()
        except OSError:
            return
        m = SERIAL.search(text)
        if not m:
            return
        n = int(m.group(1))
        if n >= self.count:
            return
        if n > self.reached_until:
            if self.on_reach:
                self.on_reach(self.reached_until + 1, n, now)
            self.reached_until = n

    def holds_last(self):
        """Whether the file now holds the last line sent: it must end with
        the newest line, however few of the lines it held on the way."""
        m = SERIAL.search(read_file(self.path))
        return bool(m) and int(m.group(1)) == self.count - 1

    def close(self):
        self.ino.unwatch(self.wd)
        self.ino.events()


# --------------------------------------------------------------------------
# Runs


class Bench:
    def __init__(self, args, programs, env=None, settings=None):
        self.args = args
        self.programs = programs
        # Extra settings for every Portlark run (--set), for experiments.
        self.settings = settings or {}
        # Extra environment for the tray program (QT_NO_GLIB=1, say).
        self.env = env or {}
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
            for name in ("capture.log", "portlark", "portlark-gui", "portlark-readings.so"):
                p = os.path.join(folder, name)
                if os.path.exists(p):
                    os.unlink(p)

    # Full-speed runs: a, b, c, and the long run of f.
    def throughput(self, scenario, rnd, program, data, expected, settings):
        folder = self.folder(f"{scenario}-{program}")
        pty = Pty(folder)
        reader = Reader(program, folder, pty, {**settings, **self.settings}, self.programs,
                        self.env)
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
        reader = Reader("portlark", folder, pty, dict(self.settings), self.programs, self.env)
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

    def _paced_loop(self, pty, schedule, period, watchers, written, events=(), ticks=()):
        """Writes schedule[i] (bytes) at i * period from now, never two
        writes back to back: a write that is late moves the schedule on.
        Fills written[i] with the moment of each write as it goes, so that
        the watchers ({fd: callback}, served between writes) can match what
        they see with its write at once. `events` are (seconds from the
        start, callback), each run once in passing; `ticks` are called after
        every write. Returns the start and the end."""
        pending = sorted(events, key=lambda e: e[0])
        gc.disable()  # no collector pause between a write and its timestamp
        try:
            t0 = start = time.perf_counter()
            for i, data in enumerate(schedule):
                due = t0 + i * period
                while True:
                    now = time.perf_counter()
                    if pending and now - start >= pending[0][0]:
                        pending.pop(0)[1]()
                        continue
                    if now >= due:
                        break
                    if watchers:
                        r, _, _ = select.select(list(watchers), [], [], due - now)
                        for fd in r:
                            watchers[fd]()
                    else:
                        time.sleep(due - now)
                if now - due > period / 2:
                    # Late: the schedule moves on. Two writes back to back
                    # would be no instrument's stream, and would reach the
                    # reader as one arrival.
                    t0 = now - i * period
                written[i] = time.perf_counter()
                pty.write_all(data)
                for tick in ticks:
                    tick()
            end = time.perf_counter()
        finally:
            gc.enable()
        return start, end

    def paced(self, rnd, program, seconds, rate, scenario="d", settings_extra=None,
              mqtt=False, profile=None, env_extra=None, rss_every=None):
        """d (and h, i, j, m on the same stream): `rate` lines a second for
        `seconds`; CPU share, and for Portlark the latency of the last-line
        file. i adds a broker, a subscriber and the broker's restart half
        way; j the line log; m values and the readings window (opened by
        `env_extra`). With `rss_every` (seconds), the reader's RSS is taken
        that often."""
        settings = {"LineExtractor": 1, "LineDelimiter": "0D0A", "LogTimeStamps": 1000}
        settings.update(settings_extra or {})
        folder = self.folder(f"{scenario}-{program}")
        pty = Pty(folder)
        count = int(seconds * rate)
        lines = scale_lines(count)
        mq = None
        if mqtt:
            mq = broker.Broker(folder)
            mq.start()
            settings.update(MqttHost="127.0.0.1", MqttPort=mq.port, MqttTopic=MQTT_TOPIC,
                            MqttClientId=MQTT_CLIENT)
        reader = Reader(program, folder, pty, {**settings, **self.settings}, self.programs,
                        {**self.env, **(env_extra or {})})
        is_portlark = program in PORTLARK
        latency = [None] * count
        rss = []
        written = [0.0] * count
        watch = None
        sub = None
        prof = None
        restart = {}
        try:
            reader.wait_ready()
            watchers = {}
            if is_portlark:
                watch = LastLineWatch(self.inotify, folder, reader.lastline, count)

                def reach(first, last, now):
                    for n in range(first, last + 1):
                        latency[n] = now - written[n]

                watch.on_reach = reach
                watchers[self.inotify.fd] = watch.take
            events = []
            if mq:
                sub = broker.Subscriber(mq.port, f"{MQTT_TOPIC}/line", count)
                sub.connect(timeout=10)
                # Portlark connects by itself; its first line would otherwise
                # wait for its connection.
                if not mq.wait_connected(MQTT_CLIENT, 10):
                    raise BenchError(f"Portlark did not connect to the broker (see {folder})")
                watchers[sub] = sub.take

                def kill():
                    restart["cpu_at_kill"] = cpu_seconds(reader.pid)
                    restart["kill"] = time.perf_counter()
                    mq.stop()

                def revive():
                    mq.start()
                    restart["revive"] = time.perf_counter()

                events = [(seconds / 2, kill), (seconds / 2 + 2.0, revive)]
            if rss_every:
                def sample():
                    rss.append(status_kib(reader.pid, "VmRSS"))

                t = rss_every
                while t < seconds:
                    events.append((t, sample))
                    t += rss_every
            if profile:
                prof = Profiler(profile, folder, reader.pid)
            cpu0 = cpu_seconds(reader.pid)
            others0 = cpu_seconds(reader.pid, main_thread=False)
            csw0 = context_switches(reader.pid)
            start, end = self._paced_loop(pty, lines, 1.0 / rate, watchers, written, events,
                                          (sub.poll,) if sub else ())
            cpu1 = cpu_seconds(reader.pid)
            others1 = cpu_seconds(reader.pid, main_thread=False)
            csw1 = context_switches(reader.pid)
            self._settle(watchers, 0.5)
            # Before the reader stops: at exit it writes a pending line
            # anyway, while running the newest line is due within 5 ms.
            newest = watch.holds_last() if watch else None
            if sub:
                # The queue Portlark kept while the broker was away drains
                # at the broker's pace: wait until every line came, or until
                # nothing more comes.
                sub.wait_all(watchers, quiet_s=5.0, limit_s=60.0)
            wait_quiet(reader.out)
            if rss_every:
                rss.append(status_kib(reader.pid, "VmRSS"))
            hwm = status_kib(reader.pid, "VmHWM")
            echo = pty.drain_echo()
        finally:
            if prof:
                prof.stop()
            reader.stop()
            if watch:
                watch.close()
            if sub:
                sub.close()
            if mq:
                mq.stop()
        expected = b"".join(lines)
        got = read_file(reader.out)
        bad_headers = 0
        if is_portlark:
            got, bad_headers = strip_headers(got)
        lost, extra, changed = compare_bytes(got, expected)
        if self.args.keep and is_portlark:
            with open(os.path.join(folder, "latency.txt"), "w") as f:
                f.writelines(f"{n} {'-' if x is None else round(x * 1000, 3)}\n"
                             for n, x in enumerate(latency))
        row = {
            "scenario": scenario, "round": rnd, "program": program, "lines": count,
            "seconds": round(end - start, 3), "cpu_s": round(cpu1 - cpu0, 3),
            "cpu_share": round((cpu1 - cpu0) / (end - start), 5), "peak_rss_kib": hwm,
            "wakeups_per_line": round((csw1 - csw0) / count, 3),
            "lost": lost, "extra": extra, "changed": changed, "bad_headers": bad_headers,
            "echoed": echo,
        }
        if settings_extra:
            # What the scenario set beyond d's settings (the table states it).
            row["settings"] = dict(settings_extra)
        if watch:
            row.update(latency_summary(latency))
            row["lines_unseen"] = count - (watch.reached_until + 1)
            # Lines the file never held: a later line came in the same read
            # or within the same 5 ms.
            row["lines_skipped"] = max(0, count - watch.replacements)
            row["replacements_per_s"] = round(watch.replacements / (end - start), 1)
            row["newest_held"] = newest
            row["replacements"] = watch.replacements
        if rss:
            row.update(rss_kib_samples=rss, rss_first_kib=rss[0], rss_last_kib=rss[-1])
        if env_extra and env_extra.get("PORTLARK_OPEN_READINGS"):
            # The tray program's own count, said on standard error at exit.
            m = re.search(rb"readings window: (\d+) redraws in ([\d.]+) s",
                          read_file(os.path.join(folder, "stderr.txt")))
            if not m:
                raise BenchError(f"the readings window did not open (see {folder}/stderr.txt)")
            row.update(redraws=int(m.group(1)), redraw_seconds=float(m.group(2)),
                       redraws_per_s=round(int(m.group(1)) / max(float(m.group(2)), 0.1), 2))
        if "LineLog" in settings:
            missing, more, differ, header_ok = check_line_log(
                os.path.join(folder, settings["LineLog"]), lines)
            row.update(csv_missing=missing, csv_extra=more, csv_changed=differ,
                       csv_header_ok=header_ok)
        if mq:
            kill_at = restart.get("kill", end)
            steady = [x for n, x in enumerate(sub.arrived_after(written)) if written[n] < kill_at]
            row.update(latency_summary(steady, "mqtt_latency"))
            row["cpu_share_steady"] = round(
                (restart.get("cpu_at_kill", cpu1) - cpu0) / (kill_at - start), 5)
            row["cpu_share_mqtt_thread"] = round((others1 - others0) / (end - start), 5)
            row["mqtt_lost"] = sub.missing()
            row["mqtt_duplicates"] = sub.duplicates
            row["mqtt_out_of_order"] = sub.out_of_order
            during = [n for n in range(count)
                      if restart.get("kill", end) <= written[n] < restart.get("revive", end)]
            row["mqtt_lines_during_outage"] = len(during)
            row["mqtt_reconnects"] = sub.connects - 1
        if prof:
            calls = strace_calls(prof.out) if profile == "strace" else {}
            if calls:
                row["syscalls_per_line"] = round(sum(calls.values()) / count, 2)
                row["syscalls"] = {k: round(v / count, 2) for k, v in sorted(calls.items())}
                # Per arrival that brought lines: a slowed-down reader takes
                # several lines at once.
                if watch and watch.replacements:
                    row["syscalls_per_arrival"] = round(
                        sum(calls.values()) / watch.replacements, 2)
            row["profile"] = prof.out
        self.finish(reader, folder)
        pty.close()
        self.record(row)
        return row

    def mqtt_peer(self, rnd, seconds, rate):
        """i's peer: the lines of d, paced the same, piped into
        `mosquitto_pub -l -q 1`, which publishes each to a broker started as
        for i. Its CPU share is the yardstick for what publishing adds to
        Portlark; the subscriber shows that it delivered every line."""
        folder = self.folder("i-peer-mosquitto_pub")
        count = int(seconds * rate)
        # mosquitto_pub cuts its input at LF; the payload is then the line
        # without its end, as Portlark publishes it.
        lines = [line[:-2] + b"\n" for line in scale_lines(count)]
        written = [0.0] * count
        mq = broker.Broker(folder)
        mq.start()
        sub = None
        pub = None
        try:
            sub = broker.Subscriber(mq.port, f"{MQTT_TOPIC}/line", count)
            sub.connect(timeout=10)
            with open(os.path.join(folder, "stderr.txt"), "wb") as errors:
                pub = subprocess.Popen(
                    ["mosquitto_pub", "-h", "127.0.0.1", "-p", str(mq.port), "-i", MQTT_PEER,
                     "-q", "1", "-t", f"{MQTT_TOPIC}/line", "-l"],
                    stdin=subprocess.PIPE, stdout=errors, stderr=errors)
            if not mq.wait_connected(MQTT_PEER, 10):
                raise BenchError(f"mosquitto_pub did not connect to the broker (see {folder})")
            watchers = {sub: sub.take}
            cpu0 = cpu_seconds(pub.pid)
            start, end = self._paced_loop(PipeFeed(pub.stdin.fileno()), lines, 1.0 / rate,
                                          watchers, written, (), (sub.poll,))
            cpu1 = cpu_seconds(pub.pid)
            sub.wait_all(watchers, quiet_s=5.0, limit_s=60.0)
            hwm = status_kib(pub.pid, "VmHWM")
        finally:
            if pub:
                pub.stdin.close()
                try:
                    pub.wait(15)
                except subprocess.TimeoutExpired:
                    pub.kill()
                    pub.wait()
            if sub:
                sub.close()
            mq.stop()
        row = {
            "scenario": "i-peer", "round": rnd, "program": "mosquitto_pub", "lines": count,
            "seconds": round(end - start, 3), "cpu_s": round(cpu1 - cpu0, 3),
            "cpu_share": round((cpu1 - cpu0) / (end - start), 5), "peak_rss_kib": hwm,
            "mqtt_lost": sub.missing(), "mqtt_duplicates": sub.duplicates,
            "mqtt_out_of_order": sub.out_of_order,
        }
        row.update(latency_summary(sub.arrived_after(written), "mqtt_latency"))
        self.record(row)
        return row

    def instruments(self, rnd, program, n, seconds, rate, settings_extra=None):
        """l: `n` readers at once, each in its own folder on its own
        pseudo-terminal, each fed `rate` lines a second of its own numbers
        for `seconds`. One writer serves the pseudo-terminals in turn; only
        the readers' CPU is counted. Totals of CPU share and of peak RSS
        over the readers; every capture log (and line log) checked against
        what its reader was sent."""
        settings = {"LineExtractor": 1, "LineDelimiter": "0D0A", "LogTimeStamps": 1000}
        settings.update(settings_extra or {})
        count = int(seconds * rate)
        runs = []
        try:
            for k in range(n):
                folder = self.folder(f"l-{program}-{k + 1:02d}")
                pty = Pty(folder)
                reader = Reader(program, folder, pty, {**settings, **self.settings},
                                self.programs, self.env)
                runs.append((folder, pty, scale_lines(count, k * count), reader))
            for _, _, _, reader in runs:
                reader.wait_ready()
            schedule = [tuple(lines[i] for _, _, lines, _ in runs) for i in range(count)]
            pids = [reader.pid for _, _, _, reader in runs]
            cpu0 = sum(cpu_seconds(pid) for pid in pids)
            start, end = self._paced_loop(Fanout([pty for _, pty, _, _ in runs]), schedule,
                                          1.0 / rate, {}, [0.0] * count)
            cpu1 = sum(cpu_seconds(pid) for pid in pids)
            for _, _, _, reader in runs:
                wait_quiet(reader.out)
            hwm = [status_kib(pid, "VmHWM") for pid in pids]
            echo = sum(pty.drain_echo() for _, pty, _, _ in runs)
        finally:
            for _, _, _, reader in runs:
                reader.stop()
        row = {
            "scenario": "l", "round": rnd, "program": program, "instruments": n,
            "lines": count * n, "seconds": round(end - start, 3), "cpu_s": round(cpu1 - cpu0, 3),
            # In cores: the readers' shares added up.
            "cpu_share": round((cpu1 - cpu0) / (end - start), 5),
            # The largest reader's peak (what the memory targets of one
            # process look at), and the peaks added up.
            "peak_rss_kib": max(hwm), "rss_total_kib": sum(hwm),
            "lost": 0, "extra": 0, "changed": 0, "bad_headers": 0, "echoed": echo,
        }
        log_path = settings.get("LineLog") if program in PORTLARK else None
        if log_path:
            row.update(csv_missing=0, csv_extra=0, csv_changed=0, csv_header_ok=True)
        for folder, pty, lines, reader in runs:
            got = read_file(reader.out)
            if program in PORTLARK:
                got, bad = strip_headers(got)
                row["bad_headers"] += bad
            for key, v in zip(("lost", "extra", "changed"), compare_bytes(got, b"".join(lines))):
                row[key] += v
            if log_path:
                missing, more, differ, header_ok = check_line_log(
                    os.path.join(folder, log_path), lines)
                row["csv_missing"] += missing
                row["csv_extra"] += more
                row["csv_changed"] += differ
                row["csv_header_ok"] = row["csv_header_ok"] and header_ok
            self.finish(reader, folder)
            pty.close()
        self.record(row)
        return row

    def _settle(self, watchers, seconds):
        end = time.perf_counter() + seconds
        while True:
            left = end - time.perf_counter()
            if left <= 0:
                return
            r, _, _ = select.select(list(watchers), [], [], min(left, 0.05))
            for fd in r:
                watchers[fd]()

    def bursts(self, rnd, label, count, per_burst, period, make, program="portlark"):
        """g: `count` bursts, each one write of `per_burst` lines, every
        `period` seconds. Latency from the write of a burst until the
        last-line file holds its last line (or a later one)."""
        settings = {"LineExtractor": 1, "LineDelimiter": "0D0A", "LogTimeStamps": 1000}
        folder = self.folder(f"g-{label}-{program}")
        pty = Pty(folder)
        schedule = make(count)
        total = count * per_burst
        reader = Reader(program, folder, pty, {**settings, **self.settings}, self.programs,
                        self.env)
        latency = [None] * count
        written = [0.0] * count
        watch = None
        try:
            reader.wait_ready()
            watch = LastLineWatch(self.inotify, folder, reader.lastline, total)

            def reach(first, last, now):
                # Every burst whose last line is among the lines reached now.
                for b in range(first // per_burst, (last + 1) // per_burst):
                    latency[b] = now - written[b]

            watch.on_reach = reach
            watchers = {self.inotify.fd: watch.take}
            cpu0 = cpu_seconds(reader.pid)
            csw0 = context_switches(reader.pid)
            start, end = self._paced_loop(pty, schedule, period, watchers, written)
            cpu1 = cpu_seconds(reader.pid)
            csw1 = context_switches(reader.pid)
            self._settle(watchers, 0.5)
            wait_quiet(reader.out)
            hwm = status_kib(reader.pid, "VmHWM")
            echo = pty.drain_echo()
        finally:
            reader.stop()
            if watch:
                watch.close()
        expected = b"".join(schedule)
        got, bad_headers = strip_headers(read_file(reader.out))
        lost, extra, changed = compare_bytes(got, expected)
        unseen = sum(1 for b in range(count) if latency[b] is None)
        row = {
            "scenario": f"g-{label}", "round": rnd, "program": program, "bursts": count,
            "lines": total, "seconds": round(end - start, 3), "cpu_s": round(cpu1 - cpu0, 3),
            "cpu_share": round((cpu1 - cpu0) / (end - start), 5), "peak_rss_kib": hwm,
            "wakeups_per_burst": round((csw1 - csw0) / count, 3),
            "replacements": watch.replacements, "bursts_unseen": unseen,
            "lost": lost, "extra": extra, "changed": changed, "bad_headers": bad_headers,
            "echoed": echo,
        }
        row.update(latency_summary(latency))
        self.finish(reader, folder)
        pty.close()
        self.record(row)
        return row

    def idle(self, rnd, seconds, programs):
        """e: every program open on its own pseudo-terminal, nothing
        arriving. They are idle, so running them together costs none of them."""
        settings = {"LineExtractor": 1, "LineDelimiter": "0D0A", "LogTimeStamps": 1000}
        runs = []
        try:
            for program in programs:
                folder = self.folder(f"e-{program}")
                pty = Pty(folder)
                runs.append((program, folder, pty,
                             Reader(program, folder, pty, {**settings, **self.settings}, self.programs,
                        self.env)))
            wds = {}
            for program, folder, pty, reader in runs:
                reader.wait_ready()
                wds[self.inotify.watch(reader.out, IN_MODIFY)] = program
            time.sleep(1.0)  # past Portlark's start-up
            self.inotify.events()
            cpu0 = {p: cpu_seconds(r.pid) for p, _, _, r in runs}
            csw0 = {p: context_switches(r.pid) for p, _, _, r in runs}
            t0 = time.perf_counter()
            time.sleep(seconds)
            elapsed = time.perf_counter() - t0
            cpu1 = {p: cpu_seconds(r.pid) for p, _, _, r in runs}
            csw1 = {p: context_switches(r.pid) for p, _, _, r in runs}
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
                   "wakeups_per_s": round((csw1[program] - csw0[program]) / elapsed, 2),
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
        proc = subprocess.Popen([self.programs.minqt], stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL, env=env)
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
