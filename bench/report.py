#!/usr/bin/env python3
"""Turns one run of zuvmldw_bench (JSON) and of icount.sh into the tables of
docs/performance.md and the data files of plot.gp.

Usage: report.py BENCH_JSON ICOUNT_TXT OUT_DIR
Writes OUT_DIR/report.md, OUT_DIR/models.dat and OUT_DIR/readconfig.dat.
Uses the median of the repetitions where the run has repetitions.
"""
import json
import re
import sys
from pathlib import Path

TO_NS = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}


def load(path):
    """Rows by run name: the best repetition for times (other work on the machine only ever
    adds time), with the counters and the cv of the repetitions beside it. A run without
    repetitions stands for itself."""
    data = json.loads(Path(path).read_text())
    by_stat = {}
    for b in data["benchmarks"]:
        if "error_message" in b:
            raise SystemExit(f"{b['name']}: {b['error_message']}")
        name = b.get("run_name", b["name"])
        stat = b.get("aggregate_name", "single") if b.get("run_type") == "aggregate" else "single"
        b["ns"] = b["real_time"] * TO_NS.get(b["time_unit"], 1.0)
        b["cpu_ns"] = b["cpu_time"] * TO_NS.get(b["time_unit"], 1.0)
        by_stat.setdefault(name, {})[stat] = b
    rows, cv = {}, {}
    for name, stats in by_stat.items():
        best = stats.get("min") or stats.get("single")
        row = dict(stats.get("median") or best)
        row["ns"], row["cpu_ns"] = best["ns"], best["cpu_ns"]
        rows[name] = row
        if "cv" in stats:
            cv[name] = stats["cv"]["real_time"]
    return data["context"], rows, cv


def fmt_ns(ns):
    if ns >= 1e6:
        return f"{ns / 1e6:.3f} ms"
    if ns >= 1e3:
        return f"{ns / 1e3:.2f} µs"
    if ns >= 10:
        return f"{ns:.1f} ns"
    return f"{ns:.2f} ns"


def find(rows, prefix, suffix=""):
    for name, row in rows.items():
        if name.startswith(prefix) and name.endswith(suffix):
            return row
    return None


def main():
    bench_json, icount_txt, out_dir = sys.argv[1:4]
    out = Path(out_dir)
    context, rows, cv = load(bench_json)
    lines = []
    emit = lines.append

    threads = sorted({r["threads"] for n, r in rows.items() if n.startswith("Process/noop/")})
    emit(f"Run of {context['date']} on {context.get('host_name', '?')}: {context['num_cpus']} cores "
         f"(cores usable by the run: {context.get('cores', '?')}), {context['mhz_per_cpu']} MHz, "
         f"load average before the run {', '.join(f'{x:.2f}' for x in context.get('load_avg', []))}; "
         f"libbenchmark {context.get('library_build_type', '?')} build. Times are the best of the "
         "repetitions, counters their median; cv is the spread (coefficient of variation) of the "
         "wrapper's repetitions.")
    emit("")

    # Process, wrapper against direct, and scaling with threads.
    emit("| Process case | threads | wrapper per call | direct per call | wrapper / direct | cv | "
         "calls/s (wrapper) | scaling wrapper | scaling direct | CPU scaling wrapper | allocs/call |")
    emit("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
    for case in ("noop", "reference_640x480_to_320x240", "reference_1920x1080_to_640x480"):
        base = {}
        for t in threads:
            w = find(rows, f"Process/{case}/wrapper/", f"threads:{t}")
            d = find(rows, f"Process/{case}/direct/", f"threads:{t}")
            if w is None or d is None:
                continue
            if t == 1:
                base = {"w": w["ns"], "d": d["ns"], "wc": w["cpu_ns"]}
            # real_time of a threaded run is wall time over the iterations of all threads,
            # so 1/ns is the aggregate rate, which N threads ideally multiply by N. cpu_time
            # is CPU time of all threads over the same iterations: the CPU cost of one call,
            # which stays put unless the threads slow each other down.
            sw = base["w"] / (w["ns"] * t)
            sd = base["d"] / (d["ns"] * t)
            sc = base["wc"] / w["cpu_ns"]
            name = f"Process/{case}/wrapper/real_time/threads:{t}"
            emit(f"| {case} | {t} | {fmt_ns(w['ns'] * t)} | {fmt_ns(d['ns'] * t)} | {w['ns'] / d['ns']:.3f} | "
                 f"{cv.get(name, 0):.1%} | {1e9 / w['ns']:.4g} | {sw:.3f} | {sd:.3f} | {sc:.3f} | "
                 f"{w['allocs/call']:g} |")
    emit("")
    emit("Per call is the wall time of one call on one thread (the run's real time per iteration "
         "times the thread count). Scaling is the aggregate rate of N threads over N times the "
         "one-thread rate (1.0 is perfect); CPU scaling is the one-thread CPU time per call over "
         "the N-thread CPU time per call, which leaves out time the threads spent waiting for a core.")
    emit("")
    emit("| Process, paired in turns on one thread | wrapper (median call) | direct (median call) | "
         "median of wrapper / direct per pair | pairs |")
    emit("|---|---:|---:|---:|---:|")
    for case in ("reference_640x480_to_320x240", "reference_1920x1080_to_640x480"):
        p = find(rows, f"Process/{case}/paired")
        if p:
            emit(f"| {case} | {fmt_ns(p['wrapper_ns'])} | {fmt_ns(p['direct_ns'])} | "
                 f"{p['wrapper/direct']:.4f} | {int(p['pairs'])} |")
    emit("")
    for case in ("reference_640x480_to_320x240", "reference_1920x1080_to_640x480"):
        w = find(rows, f"Process/{case}/wrapper/", "threads:1")
        d = find(rows, f"Process/{case}/direct/", "threads:1")
        dims = [int(v) for v in re.findall(r"(\d+)x(\d+)", case)[0] + re.findall(r"(\d+)x(\d+)", case)[1]]
        in_mp, out_mp = dims[0] * dims[1] / 1e6, dims[2] * dims[3] / 1e6
        if w and d:
            emit(f"- {case}, one thread: wrapper {in_mp * 1e3 / (w['ns'] / 1e6):.0f} input MP/s "
                 f"({out_mp * 1e3 / (w['ns'] / 1e6):.0f} output MP/s), direct "
                 f"{in_mp * 1e3 / (d['ns'] / 1e6):.0f} input MP/s ({out_mp * 1e3 / (d['ns'] / 1e6):.0f} output MP/s).")
    emit("")

    # Log calls.
    empty = rows["Log/empty_statement"]["ns"]
    disabled = rows["Log/error_disabled"]["ns"]
    enabled = rows["Log/error_enabled_syslog_off"]
    emit("| Log statement (loop pass with a compiler barrier) | per pass | over the empty statement |")
    emit("|---|---:|---:|")
    emit(f"| empty statement | {fmt_ns(empty)} | |")
    emit(f"| error, disabled (g_enableTyxLogs 0) | {fmt_ns(disabled)} | {fmt_ns(disabled - empty)} |")
    emit(f"| error, enabled, system log off, counting LogSystem double | {fmt_ns(enabled['ns'])} | "
         f"{fmt_ns(enabled['ns'] - empty)} |")
    emit("")
    emit(f"LogSystem calls per enabled statement: {enabled['LogSystem/stmt']:g}; "
         f"allocations per enabled statement: {enabled['allocs/stmt']:g}.")
    emit("")

    # Lookups and Initialize against the number of models.
    counts = sorted({int(r["models"]) for n, r in rows.items() if n.startswith("GetContext/")})
    emit("| models | GetContext | allocs | GetParams | allocs | Initialize, repeated | per model | allocs | "
         "Initialize, first call | per model |")
    emit("|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
    with open(out / "models.dat", "w") as dat:
        dat.write("# models GetContext_ns GetParams_ns InitializeRepeated_ns InitializeFirst_ns\n")
        for m in counts:
            gc = rows[f"GetContext/models:{m}"]
            gp = rows[f"GetParams/models:{m}"]
            ir = rows[f"Initialize/repeated/models:{m}"]
            fc = find(rows, f"Initialize/first_call/models:{m}/")
            emit(f"| {m} | {fmt_ns(gc['ns'])} | {gc['allocs/call']:g} | {fmt_ns(gp['ns'])} | "
                 f"{gp['allocs/call']:g} | {fmt_ns(ir['ns'])} | {fmt_ns(ir['ns'] / m)} | {ir['allocs/call']:g} | "
                 f"{fmt_ns(fc['ns'])} | {fmt_ns(fc['ns'] / m)} |")
            dat.write(f"{m} {gc['ns']:.3f} {gp['ns']:.3f} {ir['ns']:.1f} {fc['ns']:.1f}\n")
    emit("")

    # ReadConfiguration: linear in the file size?
    reads = sorted((r for n, r in rows.items() if n.startswith("ReadConfiguration/")), key=lambda r: r["bytes"])
    xs = [r["bytes"] for r in reads]
    ys = [r["ns"] for r in reads]
    n = len(xs)
    mx, my = sum(xs) / n, sum(ys) / n
    slope = sum((x - mx) * (y - my) for x, y in zip(xs, ys)) / sum((x - mx) ** 2 for x in xs)
    icept = my - slope * mx
    ss_res = sum((y - (icept + slope * x)) ** 2 for x, y in zip(xs, ys))
    ss_tot = sum((y - my) ** 2 for y in ys)
    emit("| models | file bytes | ReadConfiguration | MB/s | ns per byte | allocs/call |")
    emit("|---:|---:|---:|---:|---:|---:|")
    with open(out / "readconfig.dat", "w") as dat:
        dat.write(f"# models bytes ns   fit: ns = {icept:.1f} + {slope:.4f} * bytes\n")
        for r in reads:
            emit(f"| {int(r['models'])} | {int(r['bytes'])} | {fmt_ns(r['ns'])} | "
                 f"{r['bytes'] / r['ns'] * 1e3:.1f} | {r['ns'] / r['bytes']:.2f} | {r['allocs/call']:g} |")
            dat.write(f"{int(r['models'])} {int(r['bytes'])} {r['ns']:.1f}\n")
    emit("")
    emit(f"Least-squares line over all sizes: {fmt_ns(icept)} + {slope:.3f} ns per byte, "
         f"R² = {1 - ss_res / ss_tot:.5f}.")
    emit("")

    # Instruction counts.
    emit("```")
    emit(Path(icount_txt).read_text().rstrip())
    emit("```")
    (out / "report.md").write_text("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
