#!/usr/bin/env python3
"""Runs every benchmark script of this directory with tarvel-run and its Lua 5.4
twin, checks that both print the same result, and reports the median times,
the ratio tarvel/lua per benchmark and the geometric mean of the ratios.

  python3 bench/run.py [--tarvel build/bin/tarvel-run] [--lua lua5.4]
                       [--runs 5] [--no-optimize] [NAME ...]
"""
import argparse
import math
import os
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)


def timed_run(cmd):
    start = time.perf_counter()
    proc = subprocess.run(cmd, capture_output=True)
    elapsed = time.perf_counter() - start
    if proc.returncode != 0:
        sys.exit("failed (%d): %s\n%s" % (proc.returncode, " ".join(cmd),
                                          proc.stderr.decode(errors="replace")))
    # Print/PrintLn end lines with CR LF, Lua's print with LF.
    return elapsed, proc.stdout.decode(errors="replace").replace("\r\n", "\n")


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--tarvel", default=os.path.join(ROOT, "build", "bin", "tarvel-run"))
    ap.add_argument("--lua", default="lua5.4")
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--no-optimize", action="store_true", help="compile the scripts without -O")
    ap.add_argument("names", nargs="*")
    args = ap.parse_args()

    names = args.names or sorted(f[:-4] for f in os.listdir(HERE)
                                 if f.endswith(".tvl") and os.path.exists(os.path.join(HERE, f[:-4] + ".lua")))
    tarvel = [args.tarvel] + ([] if args.no_optimize else ["-O"])
    print("%-10s %12s %12s %8s  %s" % ("benchmark", "tarvel (ms)", "lua (ms)", "ratio", "result"))
    ratios = []
    for name in names:
        tvl = os.path.join(HERE, name + ".tvl")
        lua = os.path.join(HERE, name + ".lua")
        t_times, l_times = [], []
        t_out = l_out = None
        for _ in range(args.runs):
            t, t_out = timed_run(tarvel + [tvl])
            t_times.append(t)
            t, l_out = timed_run([args.lua, lua])
            l_times.append(t)
        if t_out != l_out:
            sys.exit("%s: the outputs differ\n  tarvel: %r\n  lua:    %r" % (name, t_out, l_out))
        tm, lm = statistics.median(t_times), statistics.median(l_times)
        ratios.append(tm / lm)
        print("%-10s %12.1f %12.1f %8.2f  %s" % (name, tm * 1000, lm * 1000, tm / lm, t_out.strip()))
    if ratios:
        geo = math.exp(sum(math.log(r) for r in ratios) / len(ratios))
        print("%-10s %12s %12s %8.2f" % ("geomean", "", "", geo))


if __name__ == "__main__":
    main()
