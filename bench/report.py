"""The benchmark's table: medians over the rounds of the rows runner.py
records, and each target with ok or MISS.

Every ratio, and every CPU share added over (d), is taken within one round
(against that round's baseline) before the median over the rounds: a slow
spell of the machine then weighs on both sides of a comparison alike.
"""

import re
import statistics

PROGRAMS = ("cat", "socat", "portlark", "headless")

# The targets, as the table states them.
T_A_TPUT = 0.95  # (a) MiB/s, x cat
T_A_CPU = 1.0  # (a) CPU s/MiB, x cat
T_B_CPU = 1.5  # (b) CPU s per input MiB, x cat's (a)
T_C_TPUT = 0.9  # (c) MiB/s, x cat
T_D_CPU = 0.8  # (d) CPU, x socat
T_D_MED_MS = 3.0  # the file is replaced at most once per 5 ms
T_D_P99_MS = 10.0
T_E_SHARE = 0.1  # (e) % of a core
T_F_RSS = 1.15  # (f) x the minimal Qt program
T_F_FLAT_KIB = 1024  # (f) RSS after the long run within this of RSS after 64 MiB
T_G_P99_MS = 10.0
T_H_RSS_KIB = 10 * 1024
T_H_CPU = 0.6  # (h) headless (d) CPU, x socat
T_I_PEER = 0.5  # (i) CPU added over (d), x mosquitto_pub's publishing the same lines
T_I_MED_MS = 2.0
T_I_P99_MS = 20.0
T_J_ADDED = 1.0  # (j) % of a core over (d), with the logs synced every second
T_K_P99_MS = 5.0  # (k) 100 lines/s, every line in the file
T_L_CPU = 1.0  # (l) 16 headless Portlarks' total CPU, x 16 socats'
T_L_RSS_KIB = 80 * 1024  # (l) the 16 peaks added up
T_M_ADDED = 3.0  # (m) values and the open readings window, % of a core over (d)
T_M_REDRAWS = 10.0  # (m) the window's redraws a second
T_M_RSS_GROWTH_KIB = 1024  # (m) RSS at the end within this of the first sample


def median(values):
    values = [v for v in values if v is not None]
    return statistics.median(values) if values else None


def fmt(v, form):
    if v is None:
        width = re.match(r"\d*", form).group()
        return "-".rjust(int(width) if width else 1)
    return format(v, form)


def damage_of(rows):
    return (sum(r.get("lost", 0) for r in rows), sum(r.get("extra", 0) for r in rows),
            sum(r.get("changed", 0) for r in rows))


def clean(rows):
    return damage_of(rows) == (0, 0, 0) and not any(
        r.get("bad_headers") or r.get("echoed") for r in rows)


class Table:
    def __init__(self, results):
        self.results = results
        self.by = {(r["scenario"], r["round"], r["program"]): r for r in results}
        self.lines = []
        self.verdicts = []

    def add(self, line=""):
        self.lines.append(line.rstrip())

    def runs(self, sc, prog):
        return [r for r in self.results if r["scenario"] == sc and r["program"] == prog]

    def verdict(self, ok, what):
        self.verdicts.append((ok, what))
        return "ok" if ok else "MISS"

    def parts(self, what, checks):
        """A verdict over several parts: `checks` are (passed, name); the
        column then names the parts that missed."""
        failed = [name for passed, name in checks if not passed]
        self.verdicts.append((not failed, what))
        return "ok" if not failed else "MISS: " + ", ".join(failed)

    def ratio(self, sc, prog, base_sc, base_prog, key, base_key=None):
        """Median over rounds of r[key] / base[base_key], both of one round."""
        out = []
        for (s, rnd, p), r in self.by.items():
            if s != sc or p != prog:
                continue
            b = self.by.get((base_sc, rnd, base_prog))
            if b and b.get(base_key or key) and r.get(key) is not None:
                out.append(r[key] / b[base_key or key])
        return median(out)

    def added(self, sc, key, base_sc="d", base_key="cpu_share"):
        """Median over rounds of the CPU share (in % of a core) that `sc`
        takes over Portlark's (d) of the same round."""
        out = []
        for (s, rnd, p), r in self.by.items():
            if s != sc or p != "portlark":
                continue
            b = self.by.get((base_sc, rnd, "portlark"))
            if b and r.get(key) is not None:
                out.append((r[key] - b[base_key]) * 100)
        return median(out)

    # ----------------------------------------------------------------------

    def throughput(self):
        add = self.add
        add("Throughput (medians over rounds; ratios are per round against the same round's "
            "baseline)")
        add(f"{'scenario':<22}{'program':<10}{'MiB/s':>8}{'x cat':>7}{'CPU s/MiB':>11}"
            f"{'x cat':>7}{'x socat':>8}{'peak RSS MiB':>13}{'lost/extra/chg':>16}  target")
        names = {"a": "(a) raw", "b": "(b) hex", "c": "(c) lines"}
        for sc in ("a", "b", "c"):
            base_sc = "a" if sc == "b" else sc
            size = median(r["mib"] for r in self.results if r["scenario"] == sc)
            label = f"{names[sc]} {size:g} MiB" if size else names[sc]
            progs = ("portlark", "headless") if sc == "b" else PROGRAMS
            for prog in progs:
                rs = self.runs(sc, prog)
                if not rs:
                    continue
                t_cat = self.ratio(sc, prog, base_sc, "cat", "mib_s")
                c_cat = self.ratio(sc, prog, base_sc, "cat", "cpu_s_per_mib")
                c_socat = self.ratio(sc, prog, base_sc, "socat", "cpu_s_per_mib")
                hwm = max(r["peak_rss_kib"] for r in rs)
                target = ""
                if prog == "portlark":
                    ok = clean(rs)
                    if c_cat is None:
                        target = "no cat run to compare with"
                    elif sc == "a":
                        target = self.parts(
                            f"(a) no loss, >= {T_A_TPUT} x cat MiB/s, <= {T_A_CPU} x cat CPU/MiB",
                            [((t_cat or 0) >= T_A_TPUT, "MiB/s"), (c_cat <= T_A_CPU, "CPU"),
                             (ok, "loss")])
                    elif sc == "b":
                        target = self.verdict(ok and c_cat <= T_B_CPU,
                                              f"(b) no loss, <= {T_B_CPU} x cat CPU/input MiB")
                    else:
                        target = self.parts(f"(c) no loss, >= {T_C_TPUT} x cat MiB/s",
                                            [((t_cat or 0) >= T_C_TPUT, "MiB/s"), (ok, "loss")])
                elif prog == "headless":
                    target = self.verdict(clean(rs), f"(h) ({sc}) headless, no loss")
                add(f"{label:<22}{prog:<10}{fmt(median(r['mib_s'] for r in rs), '8.1f')}"
                    f"{fmt(t_cat, '7.2f')}{fmt(median(r['cpu_s_per_mib'] for r in rs), '11.4f')}"
                    f"{fmt(c_cat, '7.2f')}{fmt(c_socat, '8.2f')}{hwm / 1024:13.1f}"
                    f"{'/'.join(map(str, damage_of(rs))):>16}  {target}")
                label = ""

    def stream(self):
        add = self.add
        add("")
        add("Instrument-like stream and idle (latency: from the write of a line until "
            "lastline.txt holds it or a later one; unseen: lines it never reached, not even "
            "with a later one; skipped: lines it never held; files/s: its replacements)")
        add(f"{'scenario':<22}{'program':<10}{'CPU % core':>11}{'x socat':>8}"
            f"{'latency ms med':>15}{'p99':>8}{'max':>7}{'unseen':>7}{'skipped':>8}"
            f"{'files/s':>8}{'wake/line':>10}{'log writes':>11}{'peak RSS MiB':>13}"
            f"{'lost/extra/chg':>16}  target")
        for sc in ("d", "k", "e"):
            label = {"d": "(d) 1000 lines/s", "k": "(k) 100 lines/s", "e": "(e) idle"}[sc]
            for prog in PROGRAMS:
                rs = self.runs(sc, prog)
                if not rs:
                    continue
                share = median(r["cpu_share"] for r in rs) * 100
                x_socat = self.ratio(sc, prog, sc, "socat", "cpu_share") if sc == "d" else None
                lat = prog in ("portlark", "headless") and sc in ("d", "k")
                med = median(r.get("latency_ms_median") for r in rs) if lat else None
                p99 = median(r.get("latency_ms_p99") for r in rs) if lat else None
                mx = max((r.get("latency_ms_max") or 0) for r in rs) if lat else None
                unseen = max(r.get("lines_unseen", 0) for r in rs) if lat else None
                skipped = max(r.get("lines_skipped") or 0 for r in rs) if lat else None
                files = median(r.get("replacements_per_s") for r in rs) if lat else None
                # The file ends with the newest line (rows of older runs
                # have only "nothing unseen", which says the same).
                newest = lat and all(r.get("newest_held", r.get("lines_unseen") == 0)
                                     for r in rs)
                wake = (median(r.get("wakeups_per_line") for r in rs) if sc != "e" else
                        None)
                writes = max(r.get("log_writes", 0) for r in rs) if sc == "e" else None
                hwm = max(r["peak_rss_kib"] for r in rs)
                target = ""
                if sc == "d" and prog in ("portlark", "headless"):
                    limit = T_D_CPU if prog == "portlark" else T_H_CPU
                    name = "(d)" if prog == "portlark" else "(h) headless (d)"
                    target = self.parts(
                        f"{name} <= {limit} x socat CPU, latency median <= {T_D_MED_MS} ms, "
                        f"p99 <= {T_D_P99_MS} ms, the file ends with the newest line, no loss",
                        [(x_socat is not None and x_socat <= limit, "CPU"),
                         (med is not None and med <= T_D_MED_MS, "median"),
                         (p99 is not None and p99 <= T_D_P99_MS, "p99"),
                         (newest, "newest"), (clean(rs), "loss")])
                elif sc == "k" and prog in ("portlark", "headless"):
                    name = "(k)" if prog == "portlark" else "(k) headless"
                    target = self.parts(
                        f"{name} 100 lines/s: every line in the file, p99 <= {T_K_P99_MS} ms, "
                        "no loss",
                        [(skipped == 0 and newest, "skipped"),
                         (p99 is not None and p99 <= T_K_P99_MS, "p99"), (clean(rs), "loss")])
                elif sc == "e" and prog == "portlark":
                    target = self.parts(f"(e) <= {T_E_SHARE} % core, no log write",
                                        [(share <= T_E_SHARE, "CPU"), (writes == 0, "writes")])
                add(f"{label:<22}{prog:<10}{share:11.3f}{fmt(x_socat, '8.2f')}"
                    f"{fmt(med, '15.3f')}{fmt(p99, '8.3f')}{fmt(mx, '7.1f')}"
                    f"{fmt(unseen, '7.0f')}{fmt(skipped, '8.0f')}{fmt(files, '8.0f')}"
                    f"{fmt(wake, '10.2f')}{fmt(writes, '11.0f')}{hwm / 1024:13.1f}"
                    f"{'/'.join(map(str, damage_of(rs))):>16}  {target}")
                label = ""

    def bursts(self):
        rows = [r for r in self.results if r["scenario"].startswith("g-")]
        if not rows:
            return
        add = self.add
        add("")
        add("(g) bursts (latency: from the write of a burst until lastline.txt holds its "
            "last line or a later one)")
        add(f"{'scenario':<30}{'program':<10}{'CPU % core':>11}{'latency ms med':>15}"
            f"{'p99':>8}{'max':>7}{'unseen':>7}{'files/burst':>12}{'wake/burst':>11}"
            f"{'lost/extra/chg':>16}  target")
        names = {"g-gps": "7 x 70 B every 250 ms", "g-10ms": "10 x 28 B every 10 ms"}
        for sc in ("g-gps", "g-10ms"):
            for prog in PROGRAMS:
                rs = self.runs(sc, prog)
                if not rs:
                    continue
                med = median(r.get("latency_ms_median") for r in rs)
                p99 = median(r.get("latency_ms_p99") for r in rs)
                mx = max((r.get("latency_ms_max") or 0) for r in rs)
                unseen = max(r.get("bursts_unseen", 0) for r in rs)
                files = median(r["replacements"] / r["bursts"] for r in rs)
                wake = median(r.get("wakeups_per_burst") for r in rs)
                target = self.parts(
                    f"(g) {names[sc]}: p99 <= {T_G_P99_MS} ms, 0 unseen",
                    [(p99 is not None and p99 <= T_G_P99_MS, "p99"), (unseen == 0, "unseen"),
                     (clean(rs), "loss")])
                add(f"{'(g) ' + names[sc]:<30}{prog:<10}"
                    f"{median(r['cpu_share'] for r in rs) * 100:11.3f}{fmt(med, '15.3f')}"
                    f"{fmt(p99, '8.3f')}{fmt(mx, '7.1f')}{unseen:7d}{fmt(files, '12.2f')}"
                    f"{fmt(wake, '11.2f')}{'/'.join(map(str, damage_of(rs))):>16}  {target}")

    def peer_ratio(self):
        """Median over rounds of the CPU share (i) adds over (d), against the
        share of mosquitto_pub publishing the same lines in the same round."""
        out = []
        for (s, rnd, p), r in self.by.items():
            if s != "i" or p != "portlark":
                continue
            d = self.by.get(("d", rnd, "portlark"))
            peer = self.by.get(("i-peer", rnd, "mosquitto_pub"))
            if d and peer and peer.get("cpu_share") and r.get("cpu_share_steady") is not None:
                out.append((r["cpu_share_steady"] - d["cpu_share"]) / peer["cpu_share"])
        return median(out)

    def listeners(self):
        ri = self.runs("i", "portlark")
        rp = self.runs("i-peer", "mosquitto_pub")
        rj = self.runs("j", "portlark")
        if not ri and not rp and not rj:
            return
        add = self.add
        add("")
        add("(i) MQTT and (j) line log on the (d) stream (added: CPU over (d) of the same "
            "round, in % of a core; x pub: that against mosquitto_pub's CPU publishing the "
            "same lines)")
        add(f"{'scenario':<28}{'CPU % core':>11}{'added':>7}{'x pub':>7}"
            f"{'sub. latency ms med':>20}{'p99':>8}{'max':>7}{'lost':>5}{'dup':>5}"
            f"{'in outage':>10}{'lost/extra/chg':>16}  target")
        if ri:
            share = median(r.get("cpu_share_steady") for r in ri)
            added = self.added("i", "cpu_share_steady")
            x_pub = self.peer_ratio()
            med = median(r.get("mqtt_latency_ms_median") for r in ri)
            p99 = median(r.get("mqtt_latency_ms_p99") for r in ri)
            mx = max((r.get("mqtt_latency_ms_max") or 0) for r in ri)
            lost = sum(r.get("mqtt_lost", 0) for r in ri)
            dup = sum(r.get("mqtt_duplicates", 0) for r in ri)
            outage = median(r.get("mqtt_lines_during_outage") for r in ri)
            target = self.parts(
                f"(i) added CPU <= {T_I_PEER} x mosquitto_pub's, subscriber latency median <= "
                f"{T_I_MED_MS} ms, p99 <= {T_I_P99_MS} ms, 0 lost across the broker's restart",
                [(x_pub is not None and x_pub <= T_I_PEER, "CPU"),
                 (med is not None and med <= T_I_MED_MS, "median"),
                 (p99 is not None and p99 <= T_I_P99_MS, "p99"), (lost == 0, "lost"),
                 (clean(ri), "log")])
            add(f"{'(i) MQTT':<28}{fmt(share and share * 100, '11.3f')}{fmt(added, '7.2f')}"
                f"{fmt(x_pub, '7.2f')}{fmt(med, '20.3f')}{fmt(p99, '8.3f')}{fmt(mx, '7.1f')}"
                f"{lost:5d}{dup:5d}{fmt(outage, '10.0f')}"
                f"{'/'.join(map(str, damage_of(ri))):>16}  {target}")
            own = median(r.get("cpu_share_mqtt_thread") for r in ri)
            if own is not None:
                # Diagnostic, not a target: what the publisher's thread itself
                # used, broker restart included; the rest of "added" is the
                # logic thread's hand-off and the machine's noise.
                add(f"{'  its MQTT thread':<28}{fmt(own * 100, '11.3f')}")
        if rp:
            # The yardstick: no restart of the broker in its run, so its
            # whole run is steady, like (i)'s first half.
            share = median(r.get("cpu_share") for r in rp)
            med = median(r.get("mqtt_latency_ms_median") for r in rp)
            p99 = median(r.get("mqtt_latency_ms_p99") for r in rp)
            mx = max((r.get("mqtt_latency_ms_max") or 0) for r in rp)
            lost = sum(r.get("mqtt_lost", 0) for r in rp)
            dup = sum(r.get("mqtt_duplicates", 0) for r in rp)
            add(f"{'(i) peer: mosquitto_pub':<28}{fmt(share and share * 100, '11.3f')}"
                f"{'-':>7}{'-':>7}{fmt(med, '20.3f')}{fmt(p99, '8.3f')}{fmt(mx, '7.1f')}"
                f"{lost:5d}{dup:5d}{'-':>10}{'-':>16}  "
                + ("(peer: -l -q 1, all lines delivered)" if lost == 0 else
                   "(peer lost lines: its CPU is no fair yardstick)"))
        if rj:
            share = median(r.get("cpu_share") for r in rj)
            added = self.added("j", "cpu_share")
            syncs = {(r.get("settings") or {}).get("SyncInterval") for r in rj}
            sync = syncs.pop() if len(syncs) == 1 else None
            csv_bad = sum(r.get("csv_missing", 0) + r.get("csv_extra", 0) +
                          r.get("csv_changed", 0) + (0 if r.get("csv_header_ok") else 1)
                          for r in rj)
            target = self.parts(
                f"(j) added CPU <= {T_J_ADDED} % core with SyncInterval=1000, every line in "
                "the CSV",
                [(added is not None and added <= T_J_ADDED, "CPU"),
                 (str(sync) == "1000", "SyncInterval"), (csv_bad == 0, "CSV"),
                 (clean(rj), "log")])
            miss = sum(r.get("csv_missing", 0) for r in rj)
            extra = sum(r.get("csv_extra", 0) for r in rj)
            chg = sum(r.get("csv_changed", 0) for r in rj)
            label = "(j) line log" + (f", sync {sync} ms" if sync is not None else "")
            add(f"{label:<28}{fmt(share and share * 100, '11.3f')}{fmt(added, '7.2f')}"
                f"{'CSV missing/extra/changed ' + f'{miss}/{extra}/{chg}':>52}"
                f"{'/'.join(map(str, damage_of(rj))):>16}  {target}")

    def instruments(self):
        rows = self.runs("l", "headless") + self.runs("l", "socat")
        if not rows:
            return
        add = self.add
        add("")
        add("(l) sixteen instruments, 100 lines/s each (CPU: the readers' shares added up; "
            "RSS: their peaks added up)")
        add(f"{'program':<12}{'readers':>8}{'CPU % core':>11}{'x socat':>8}{'RSS MiB total':>14}"
            f"{'largest':>8}{'CSV miss/extra/chg':>19}{'lost/extra/chg':>16}  target")
        for prog in ("socat", "headless"):
            rs = self.runs("l", prog)
            if not rs:
                continue
            share = median(r["cpu_share"] for r in rs) * 100
            x_socat = self.ratio("l", prog, "l", "socat", "cpu_share") if prog != "socat" else None
            total = max(r["rss_total_kib"] for r in rs)
            largest = max(r["peak_rss_kib"] for r in rs)
            csv = "-"
            target = ""
            if prog == "headless":
                miss = sum(r.get("csv_missing", 0) for r in rs)
                extra = sum(r.get("csv_extra", 0) for r in rs)
                chg = sum(r.get("csv_changed", 0) for r in rs)
                header = all(r.get("csv_header_ok") for r in rs)
                csv = f"{miss}/{extra}/{chg}"
                target = self.parts(
                    f"(l) 16 headless: total CPU <= {T_L_CPU} x 16 socats', total RSS <= "
                    f"{T_L_RSS_KIB // 1024} MiB, every line in every CSV, no loss",
                    [(x_socat is not None and x_socat <= T_L_CPU, "CPU"),
                     (total <= T_L_RSS_KIB, "RSS"),
                     ((miss, extra, chg) == (0, 0, 0) and header, "CSV"), (clean(rs), "loss")])
            add(f"{prog:<12}{median(r['instruments'] for r in rs):8.0f}{share:11.3f}"
                f"{fmt(x_socat, '8.2f')}{total / 1024:14.1f}{largest / 1024:8.1f}{csv:>19}"
                f"{'/'.join(map(str, damage_of(rs))):>16}  {target}")

    def readings(self):
        rv = self.runs("m-values", "portlark")
        rm = self.runs("m", "portlark")
        if not rv and not rm:
            return
        add = self.add
        add("")
        add("(m) values and the readings window on the (d) stream (added: CPU over (d) of the "
            "same round, in % of a core)")
        add(f"{'scenario':<30}{'CPU % core':>11}{'added':>7}{'redraws/s':>10}"
            f"{'RSS MiB first':>14}{'last':>7}{'growth':>8}{'lost/extra/chg':>16}  target")
        if rv:
            share = median(r.get("cpu_share") for r in rv)
            added = self.added("m-values", "cpu_share")
            add(f"{'(m) values':<30}{fmt(share and share * 100, '11.3f')}{fmt(added, '7.2f')}"
                f"{'-':>10}{'-':>14}{'-':>7}{'-':>8}{'/'.join(map(str, damage_of(rv))):>16}  "
                + self.verdict(clean(rv), "(m) values, no loss"))
        if rm:
            share = median(r.get("cpu_share") for r in rm)
            added = self.added("m", "cpu_share")
            redraws = max((r.get("redraws_per_s") or 0) for r in rm)
            # From a fifth of the run on: by then the minute shown is full,
            # and with it the chart's points.
            def settled(r):
                samples = r.get("rss_kib_samples") or [0]
                return samples[len(samples) // 5]
            first = max(settled(r) for r in rm)
            last = max(r.get("rss_last_kib") or 0 for r in rm)
            growth = max((r.get("rss_last_kib") or 0) - settled(r) for r in rm)
            seconds = median(r.get("seconds") for r in rm)
            target = self.parts(
                f"(m) values and the open readings window: added CPU <= {T_M_ADDED} % core, "
                f"<= {T_M_REDRAWS:g} redraws a second, RSS flat, no loss",
                [(added is not None and added <= T_M_ADDED, "CPU"),
                 (redraws <= T_M_REDRAWS, "redraws"),
                 (growth <= T_M_RSS_GROWTH_KIB, "RSS"), (clean(rm), "loss")])
            add(f"{'(m) values + readings window':<30}{fmt(share and share * 100, '11.3f')}"
                f"{fmt(added, '7.2f')}{redraws:10.2f}{first / 1024:14.1f}{last / 1024:7.1f}"
                f"{growth / 1024:+8.2f}{'/'.join(map(str, damage_of(rm))):>16}  {target}")
            add(f"  (the window open for {seconds:.0f} s on the last minute; RSS from a fifth of the "
                "run, when the minute is full, to the end)")

    def measured_runs(self, program):
        """The program's runs, but the profiled ones (strace or perf attached)."""
        return [r for r in self.results
                if r["program"] == program and not r["scenario"].endswith("-prof")]

    def memory(self):
        add = self.add
        add("")
        add("Memory")
        minqt = median(r["peak_rss_kib"] for r in self.results if r["scenario"] == "f-minqt")
        if minqt:
            limit = T_F_RSS * minqt
            add(f"minimal Qt Widgets program (window + tray icon), peak RSS: {minqt / 1024:.1f} "
                f"MiB; limit {T_F_RSS} x = {limit / 1024:.1f} MiB")
            tray = self.measured_runs("portlark")
            # Publishing to a broker loads libmosquitto and OpenSSL, and the
            # readings window Qt Charts, by design only then: (f) is the
            # logger's own cost, (i)'s and (m)'s peaks are shown apart.
            pl = [r for r in tray if r["scenario"] not in ("i", "m")]
            if pl:
                worst = max(pl, key=lambda r: r["peak_rss_kib"])
                add(f"tray program's highest peak RSS: {worst['peak_rss_kib'] / 1024:.1f} MiB "
                    f"({worst['peak_rss_kib'] / minqt:.2f} x), in ({worst['scenario']})  "
                    + self.verdict(worst["peak_rss_kib"] <= limit,
                                   f"(f) peak RSS <= {T_F_RSS} x minimal Qt program"))
            mq = [r for r in tray if r["scenario"] == "i"]
            if mq:
                worst = max(mq, key=lambda r: r["peak_rss_kib"])
                add(f"publishing to MQTT (i), with libmosquitto and OpenSSL loaded: "
                    f"{worst['peak_rss_kib'] / 1024:.1f} MiB ({worst['peak_rss_kib'] / minqt:.2f} x)")
            rw = [r for r in tray if r["scenario"] == "m"]
            if rw:
                worst = max(rw, key=lambda r: r["peak_rss_kib"])
                add(f"the readings window open (m), with Qt Charts loaded: "
                    f"{worst['peak_rss_kib'] / 1024:.1f} MiB ({worst['peak_rss_kib'] / minqt:.2f} x)")
        for r in (r for r in self.results if r["scenario"] == "f-long"):
            sizes = sorted(r["rss_kib"], key=int)
            if len(sizes) == 2:
                a, b = (r["rss_kib"][s] for s in sizes)
                damage = (r["lost"], r["extra"], r["changed"])
                add(f"RSS after {sizes[0]} MiB: {a / 1024:.1f} MiB, after {sizes[1]} MiB: "
                    f"{b / 1024:.1f} MiB (+{(b - a) / 1024:.2f} MiB), lost/extra/changed "
                    f"{'/'.join(map(str, damage))}  "
                    + self.verdict(b - a <= T_F_FLAT_KIB and damage == (0, 0, 0),
                                   "(f) RSS after the long run within 1 MiB of RSS after 64 MiB"))
        hl = self.measured_runs("headless")
        if hl:
            worst = max(hl, key=lambda r: r["peak_rss_kib"])
            add(f"headless highest peak RSS: {worst['peak_rss_kib'] / 1024:.1f} MiB, in "
                f"({worst['scenario']})  "
                + self.verdict(worst["peak_rss_kib"] <= T_H_RSS_KIB,
                               f"(h) headless peak RSS <= {T_H_RSS_KIB // 1024} MiB"))

    def profile(self):
        rows = [r for r in self.results if r.get("syscalls")]
        if not rows:
            return
        self.add("")
        self.add("Profile (strace -c on the reader during the paced run): system calls per line")
        for r in rows:
            calls = ", ".join(f"{k} {v:g}" for k, v in r["syscalls"].items() if v >= 0.01)
            per_arrival = r.get("syscalls_per_arrival")
            self.add(f"({r['scenario']}) {r['program']}, round {r['round']}: "
                     f"{r['syscalls_per_line']:g} per line"
                     + (f", {per_arrival:g} per arrival" if per_arrival else "") + f": {calls}")

    def render(self):
        self.throughput()
        self.stream()
        self.bursts()
        self.listeners()
        self.instruments()
        self.readings()
        self.memory()
        self.profile()
        self.add("")
        misses = [w for ok, w in self.verdicts if not ok]
        self.add("Targets: all met" if not misses else
                 "Targets missed:\n  " + "\n  ".join(misses))
        return "\n".join(self.lines)


def table(results):
    return Table(results).render()
