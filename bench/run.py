#!/usr/bin/env python3
"""Runs every benchmark script of this directory with tarvel-run (as users run
scripts, and again with -O) and its Lua 5.4 twin, checks that all print the
same result, and reports per benchmark the median times, the ratios
tarvel/lua, the peak memory of each process (the largest of the runs) and the
geometric means of the ratios.

  python3 bench/run.py [--tarvel build/bin/tarvel-run] [--lua lua5.4]
                       [--runs 3] [--no-optimized] [--hostcall] [--compile]
                       [--json FILE] [NAME ...]

--hostcall also runs tarvel-bench-hostcall (cost of a call of a host function
and of a script function); --compile also runs compile.py (compile speed of a
200,000-line script against luac5.4 -p).
"""
import argparse
import os
import platform
import re
import statistics
import subprocess
import sys

import measure


def bench_names():
    return sorted(f[:-4] for f in os.listdir(measure.HERE)
                  if f.endswith(".tvl") and os.path.exists(os.path.join(measure.HERE, f[:-4] + ".lua")))


def run_benchmark(name, variants, runs, launcher):
    """Runs each variant (label -> command) `runs` times, interleaved; returns
    label -> {"times", "mib", "output"} and exits when outputs differ."""
    results = {label: {"times": [], "mib": [], "output": None} for label in variants}
    for _ in range(runs):
        for label, cmd in variants.items():
            m = measure.run(launcher, cmd)
            r = results[label]
            if r["output"] is not None and r["output"] != m.output:
                sys.exit("%s: %s printed something else in another run" % (name, label))
            r["output"] = m.output
            r["times"].append(m.seconds)
            r["mib"].append(m.max_rss_mib)
    outputs = {label: r["output"] for label, r in results.items()}
    if len(set(outputs.values())) != 1:
        sys.exit("%s: the outputs differ\n%s" % (name, "\n".join("  %-10s %r" % (label, out[:300])
                                                               for label, out in outputs.items())))
    return results


def run_hostcall(path):
    """Runs tarvel-bench-hostcall and returns its ns-per-call figures."""
    if not os.access(path, os.X_OK):
        sys.exit("%s is missing: build the project (bash scripts/build.sh build)" % path)
    text = subprocess.run([path], check=True, capture_output=True, text=True).stdout
    figures = {}
    for key, pattern in (("host_ns", r"host function: ([\d.]+)"), ("by_name_ns", r"host function by name: ([\d.]+)"),
                         ("script_ns", r"script function: ([\d.]+)"), ("loop_ns", r"loop alone: ([\d.]+)")):
        figures[key] = float(re.search(pattern, text).group(1))
    figures["host_over_script"] = figures["host_ns"] / figures["script_ns"]
    figures["by_name_over_script"] = figures["by_name_ns"] / figures["script_ns"]
    return figures


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    measure.add_common_options(ap)
    ap.add_argument("--no-optimized", action="store_true", help="skip the runs with -O")
    ap.add_argument("--hostcall", action="store_true", help="also run tarvel-bench-hostcall")
    ap.add_argument("--hostcall-bin", default=os.path.join(measure.BIN, "tarvel-bench-hostcall"))
    ap.add_argument("--compile", action="store_true", help="also run the compile benchmark (compile.py)")
    ap.add_argument("names", nargs="*", help="benchmarks to run (default: all)")
    args = ap.parse_args()
    launcher = measure.find_launcher(args.rusage)

    names = args.names or bench_names()
    with_opt = not args.no_optimized
    header = "%-11s %9s %9s %9s %7s %7s %8s %8s %7s" % (
        "benchmark", "tarvel ms", "-O ms", "lua ms", "ratio", "ratio-O", "tvl MiB", "lua MiB", "mem")
    print(header)
    rows = []
    for name in names:
        tvl = os.path.join(measure.HERE, name + ".tvl")
        lua = os.path.join(measure.HERE, name + ".lua")
        variants = {"tarvel": [args.tarvel, tvl]}
        if with_opt:
            variants["tarvel -O"] = [args.tarvel, "-O", tvl]
        variants["lua"] = [args.lua, lua]
        res = run_benchmark(name, variants, args.runs, launcher)
        row = {"name": name, "output": res["lua"]["output"]}
        for label, key in (("tarvel", "tarvel"), ("tarvel -O", "tarvel_opt"), ("lua", "lua")):
            if label in res:
                row[key + "_ms"] = statistics.median(res[label]["times"]) * 1000
                row[key + "_mib"] = max(res[label]["mib"])
                row[key + "_runs_ms"] = [t * 1000 for t in res[label]["times"]]
        row["ratio"] = row["tarvel_ms"] / row["lua_ms"]
        row["ratio_opt"] = row["tarvel_opt_ms"] / row["lua_ms"] if with_opt else None
        row["mem_ratio"] = row["tarvel_mib"] / row["lua_mib"]
        rows.append(row)
        print("%-11s %9.0f %9s %9.0f %7.2f %7s %8.1f %8.1f %7.2f" % (
            name, row["tarvel_ms"], "%.0f" % row["tarvel_opt_ms"] if with_opt else "-", row["lua_ms"],
            row["ratio"], "%.2f" % row["ratio_opt"] if with_opt else "-",
            row["tarvel_mib"], row["lua_mib"], row["mem_ratio"]), flush=True)

    geo = {}
    if rows:
        geo = {"ratio": statistics.geometric_mean(r["ratio"] for r in rows),
               "mem_ratio": statistics.geometric_mean(r["mem_ratio"] for r in rows)}
        if with_opt:
            geo["ratio_opt"] = statistics.geometric_mean(r["ratio_opt"] for r in rows)
        print("%-11s %9s %9s %9s %7.2f %7s %8s %8s %7.2f" % (
            "geomean", "", "", "", geo["ratio"], "%.2f" % geo["ratio_opt"] if with_opt else "-", "", "",
            geo["mem_ratio"]))

    report = {"machine": {"system": platform.platform(), "cpus": os.cpu_count()},
              "runs": args.runs, "benchmarks": rows, "geomean": geo}
    if args.hostcall:
        hc = run_hostcall(args.hostcall_bin)
        report["hostcall"] = hc
        print("\nhost call: %.1f ns per call of a host function (by position), %.1f ns by name, "
              "%.1f ns per call of a script function (host/script %.2f, by name/script %.2f)"
              % (hc["host_ns"], hc["by_name_ns"], hc["script_ns"], hc["host_over_script"], hc["by_name_over_script"]))
    if args.compile:
        import compile as compile_bench
        print()
        report["compile"] = compile_bench.run(args.tarvel, args.luac, args.lua, args.runs, launcher)
    if args.json:
        measure.write_json(args.json, report)


if __name__ == "__main__":
    main()
