"""A private MQTT broker and a subscriber for the benchmark's scenario (i).

The broker is `mosquitto` started by the benchmark itself, on 127.0.0.1 and a
port that was free, with a configuration file of its own in the run's folder
(never the system's service). It keeps its state on disk, so a restart on the
same port brings back the subscriber's session with what was queued for it.

The subscriber speaks just enough MQTT 3.1.1 (a persistent session, one QoS 1
subscription) over a plain socket for the benchmark's select loop to read
each message the moment it arrives and time it with the clock the writes
were timed with.
"""

import os
import pwd
import re
import signal
import socket
import struct
import subprocess
import time

SERIAL = re.compile(rb"#(\d{6})$")


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Broker:
    def __init__(self, folder):
        self.folder = folder
        self.port = free_port()
        self.conf = os.path.join(folder, "mosquitto.conf")
        store = os.path.join(folder, "mosquitto-store")
        os.makedirs(store, exist_ok=True)
        with open(self.conf, "w") as f:
            f.write(f"listener {self.port} 127.0.0.1\n"
                    # Started as root, mosquitto would become the user
                    # "mosquitto", who cannot write to the run's folder.
                    f"user {pwd.getpwuid(os.geteuid()).pw_name}\n"
                    "allow_anonymous true\n"
                    "persistence true\n"
                    f"persistence_location {store}/\n"
                    # Everything queued for the subscriber while it is away
                    # or behind is kept: a dropped message would count as a
                    # line lost.
                    "max_queued_messages 0\n"
                    "max_queued_bytes 0\n"
                    f"log_dest file {os.path.join(folder, 'mosquitto.log')}\n"
                    "log_type error\nlog_type warning\nlog_type notice\n"
                    "connection_messages true\n")
        self.proc = None

    def start(self, timeout=10.0):
        self.proc = subprocess.Popen(["mosquitto", "-c", self.conf], stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            if self.proc.poll() is not None:
                raise RuntimeError(f"mosquitto ended at start (see {self.folder}/mosquitto.log)")
            try:
                with socket.create_connection(("127.0.0.1", self.port), timeout=0.2):
                    return
            except OSError:
                time.sleep(0.02)
        raise RuntimeError("mosquitto did not listen in time")

    def stop(self):
        """A clean stop: mosquitto writes its state to disk on SIGTERM."""
        if self.proc and self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()

    def wait_connected(self, client_id, timeout):
        """Until the broker's log says `client_id` connected since the
        broker's last start."""
        end = time.monotonic() + timeout
        needle = f" as {client_id} ("
        while time.monotonic() < end:
            try:
                with open(os.path.join(self.folder, "mosquitto.log"), errors="replace") as f:
                    text = f.read().rsplit("mosquitto version", 1)[-1]
            except FileNotFoundError:
                text = ""
            if needle in text:
                return True
            time.sleep(0.05)
        return False


def _varint(n):
    out = bytearray()
    while True:
        b = n % 128
        n //= 128
        out.append(b | (0x80 if n else 0))
        if not n:
            return bytes(out)


def _string(s):
    b = s.encode()
    return struct.pack("!H", len(b)) + b


class Subscriber:
    """Receives <topic> with QoS 1 in a persistent session; notes when each
    line (by the number it carries) first arrived."""

    def __init__(self, port, topic, count, client_id="portlark-bench-sub"):
        self.port = port
        self.topic = topic
        self.client_id = client_id
        self.arrived = [None] * count
        self.duplicates = 0
        self.out_of_order = 0
        self.connects = 0
        self.sock = None
        self.buf = b""
        self.last = -1
        self.next_try = 0.0

    # select() takes any object with fileno().
    def fileno(self):
        return self.sock.fileno() if self.sock else self._idle_fd()

    def _idle_fd(self):
        # While disconnected: a descriptor that never becomes readable, so
        # that select still wakes us on time for the writes; reconnecting is
        # tried from take(), called on a timer by the owner's settle loop
        # and after each write through poll().
        if not hasattr(self, "_never"):
            self._never, self._never_w = os.pipe()
        return self._never

    def connect(self, timeout=10.0):
        end = time.monotonic() + timeout
        while not self._try_connect():
            if time.monotonic() > end:
                raise RuntimeError("the subscriber could not connect to the broker")
            time.sleep(0.05)
        # The subscription is in place once SUBACK came.
        while time.monotonic() < end:
            self.take()
            if self.subscribed:
                return
            time.sleep(0.01)
        raise RuntimeError("no SUBACK from the broker")

    def _try_connect(self):
        try:
            sock = socket.create_connection(("127.0.0.1", self.port), timeout=0.2)
        except OSError:
            return False
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        # Clean session off: the broker keeps the subscription and queues
        # QoS 1 messages while we are away. No keep-alive: runs are short.
        var = _string("MQTT") + bytes([4, 0x00]) + struct.pack("!H", 0)
        payload = _string(self.client_id)
        connect = bytes([0x10]) + _varint(len(var) + len(payload)) + var + payload
        sub_body = struct.pack("!H", 1) + _string(self.topic) + bytes([1])
        subscribe = bytes([0x82]) + _varint(len(sub_body)) + sub_body
        # MQTT lets a client go on without waiting for CONNACK.
        sock.sendall(connect + subscribe)
        sock.setblocking(False)
        self.sock = sock
        self.buf = b""
        self.subscribed = False
        self.connects += 1
        return True

    def poll(self):
        """Called between writes: reconnects after a lost connection."""
        if self.sock is None and time.monotonic() >= self.next_try:
            self.next_try = time.monotonic() + 0.1
            self._try_connect()

    def take(self):
        if self.sock is None:
            self.poll()
            return
        now = time.perf_counter()
        try:
            data = self.sock.recv(1 << 16)
        except BlockingIOError:
            return
        except OSError:
            data = b""
        if not data:
            self.sock.close()
            self.sock = None
            self.next_try = 0.0
            return
        self.buf += data
        acks = bytearray()
        while True:
            if len(self.buf) < 2:
                break
            mult, length, at = 1, 0, 1
            while True:
                if at >= len(self.buf):
                    return self._flush(acks)
                b = self.buf[at]
                length += (b & 0x7F) * mult
                mult *= 128
                at += 1
                if not b & 0x80:
                    break
            if len(self.buf) < at + length:
                break
            kind = self.buf[0]
            body = self.buf[at : at + length]
            self.buf = self.buf[at + length :]
            if kind >> 4 == 3:  # PUBLISH
                qos = (kind >> 1) & 3
                tlen = struct.unpack_from("!H", body)[0]
                pos = 2 + tlen
                if qos:
                    pid = body[pos : pos + 2]
                    pos += 2
                    acks += bytes([0x40, 2]) + pid
                self._line(body[pos:], now)
            elif kind >> 4 == 9:  # SUBACK
                self.subscribed = True
        self._flush(acks)

    def _flush(self, acks):
        if acks and self.sock:
            try:
                self.sock.sendall(acks)
            except OSError:
                pass

    def _line(self, payload, now):
        m = SERIAL.search(payload)
        if not m:
            return
        n = int(m.group(1))
        if n >= len(self.arrived):
            return
        if self.arrived[n] is not None:
            self.duplicates += 1
            return
        if n < self.last:
            self.out_of_order += 1
        self.last = max(self.last, n)
        self.arrived[n] = now

    def missing(self):
        return sum(1 for t in self.arrived if t is None)

    def arrived_after(self, written):
        """Per line: from its write until it arrived, or None."""
        return [None if t is None or not w else t - w for t, w in zip(self.arrived, written)]

    def wait_all(self, watchers, quiet_s, limit_s):
        """Serves `watchers` until every line arrived, or nothing arrived for
        `quiet_s`, or `limit_s` passed."""
        import select
        end = time.monotonic() + limit_s
        got = -1
        since = time.monotonic()
        while time.monotonic() < end:
            n = len(self.arrived) - self.missing()
            if n == len(self.arrived):
                return
            if n != got:
                got, since = n, time.monotonic()
            elif time.monotonic() - since > quiet_s:
                return
            r, _, _ = select.select(list(watchers), [], [], 0.05)
            for fd in r:
                watchers[fd]()
            self.poll()

    def close(self):
        if self.sock:
            try:
                self.sock.sendall(bytes([0xE0, 0]))  # DISCONNECT
            except OSError:
                pass
            self.sock.close()
            self.sock = None
        if hasattr(self, "_never"):
            os.close(self._never)
            os.close(self._never_w)
