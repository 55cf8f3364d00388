#!/usr/bin/env python3
"""Compile benchmark: generates a script of about 200,000 lines (procedures
with locals, loops, ifs, case, records, static arrays, calls) and the same
program in Lua, then times how long `tarvel-run --check` takes to compile the
script against `luac5.4 -p` on the Lua file, and reports lines per second and
peak memory of both. Beside it, both programs compiled and run as a whole
(the run itself is short): the cost of a compile that keeps the code. The files are written to a temporary directory.

Before timing, a small program of the same shape is run in both languages and
must print the same.

  python3 bench/compile.py [--tarvel build/bin/tarvel-run] [--luac luac5.4]
                           [--lua lua5.4] [--lines 200000] [--runs 3]
                           [--json FILE]
"""
import argparse
import os
import statistics
import sys
import tempfile

import measure

TVL_MODULE = """\
// Module {k}
type TRow{k} = record
  Id: Integer;
  Weight: Float;
  Name: String;
end;

var rows{k}: array[1..8] of TRow{k};

function Clamp{k}(x, lo, hi: Integer): Integer;
begin
  if x < lo then
    Result := lo
  else if x > hi then
    Result := hi
  else
    Result := x;
end;

procedure Fill{k}(seed: Integer);
var
  i: Integer;
begin
  for i := 1 to 8 do
  begin
    rows{k}[i].Id := (seed * i + {k}) mod 101;
    rows{k}[i].Weight := i / 4.0 + seed;
    rows{k}[i].Name := 'r' + IntToStr(i);
  end;
end;

function Score{k}(a, b: Integer): Integer;
var
  i, total: Integer;
  w: Float;
  s: String;
begin
  total := 0;
  w := 0.0;
  s := '';
  for i := a to b do
  begin
    case i mod 4 of
      0: total := total + rows{k}[i mod 8 + 1].Id;
      1: total := total - Clamp{k}(i, 2, 50);
    else
      w := w + rows{k}[i mod 8 + 1].Weight;
    end;
    if Length(s) < 10 then
      s := s + rows{k}[i mod 8 + 1].Name;
  end;
  while total > 1000 do
    total := total div 2;
  Result := total + Length(s) + Trunc(w) mod 5;
end;

"""

TVL_MAIN = """\
Fill{k}({k} mod 13);
total := (total + Score{k}({k} mod 5, {k} mod 5 + 20)) mod 100000;
"""

LUA_MODULE = """\
-- Module {k}
rows{k} = {{}}

function clamp{k}(x, lo, hi)
  if x < lo then
    return lo
  elseif x > hi then
    return hi
  else
    return x
  end
end

function fill{k}(seed)
  for i = 1, 8 do
    rows{k}[i] = {{
      Id = (seed * i + {k}) % 101,
      Weight = i / 4.0 + seed,
      Name = 'r' .. i,
    }}
  end
end

function score{k}(a, b)
  local total = 0
  local w = 0.0
  local s = ''
  for i = a, b do
    local m = i % 4
    if m == 0 then
      total = total + rows{k}[i % 8 + 1].Id
    elseif m == 1 then
      total = total - clamp{k}(i, 2, 50)
    else
      w = w + rows{k}[i % 8 + 1].Weight
    end
    if #s < 10 then
      s = s .. rows{k}[i % 8 + 1].Name
    end
  end
  while total > 1000 do
    total = total // 2
  end
  return total + #s + math.floor(w) % 5
end

"""

LUA_MAIN = """\
fill{k}({k} % 13)
total = (total + score{k}({k} % 5, {k} % 5 + 20)) % 100000
"""


def module_count(lines):
    """The number of modules that makes a script of about `lines` lines."""
    per_module = TVL_MODULE.count("\n") + TVL_MAIN.count("\n")
    return max(1, (lines - 3) // per_module)


def generate(modules):
    """The script and the Lua program of `modules` modules."""
    tvl = ["// Generated for the compile benchmark.\n"]
    lua = ["-- Generated for the compile benchmark.\n"]
    for k in range(1, modules + 1):
        tvl.append(TVL_MODULE.format(k=k))
        lua.append(LUA_MODULE.format(k=k))
    tvl.append("var total: Integer;\ntotal := 0;\n")
    lua.append("local total = 0\n")
    for k in range(1, modules + 1):
        tvl.append(TVL_MAIN.format(k=k))
        lua.append(LUA_MAIN.format(k=k))
    tvl.append("PrintLn(IntToStr(total));\n")
    lua.append("print(total)\n")
    return "".join(tvl), "".join(lua)


def write(directory, name, text):
    path = os.path.join(directory, name)
    with open(path, "w") as f:
        f.write(text)
    return path


def verify(tarvel, lua, launcher, directory):
    """Runs a small program of the generated shape in both languages."""
    tvl_text, lua_text = generate(40)
    outputs = [measure.run(launcher, [tarvel, write(directory, "small.tvl", tvl_text)]).output,
               measure.run(launcher, [lua, write(directory, "small.lua", lua_text)]).output]
    if outputs[0] != outputs[1]:
        sys.exit("the generated programs print different results: %r / %r" % tuple(outputs))


def run(tarvel, luac, lua, runs, launcher, lines=200000):
    """Generates, verifies and times; prints a small table and returns the
    figures."""
    with tempfile.TemporaryDirectory(prefix="tarvel-compile-") as directory:
        verify(tarvel, lua, launcher, directory)
        tvl_text, lua_text = generate(module_count(lines))
        tvl_path = write(directory, "generated.tvl", tvl_text)
        lua_path = write(directory, "generated.lua", lua_text)
        figures = {}
        # A check, and beside it the whole program compiled to run and run
        # (its statements take a few milliseconds): what a compile that
        # keeps the code costs.
        for key, cmd, text in (("tarvel", [tarvel, "--check", tvl_path], tvl_text),
                               ("luac", [luac, "-p", lua_path], lua_text),
                               ("tarvel_run", [tarvel, tvl_path], tvl_text),
                               ("lua_run", [lua, lua_path], lua_text)):
            measured = [measure.run(launcher, cmd) for _ in range(runs)]
            seconds = statistics.median(m.seconds for m in measured)
            line_count = text.count("\n")
            figures[key] = {"lines": line_count, "bytes": len(text.encode()), "ms": seconds * 1000,
                            "lines_per_second": line_count / seconds,
                            "mib": max(m.max_rss_mib for m in measured)}
    t, l = figures["tarvel"], figures["luac"]
    figures["time_ratio"] = t["ms"] / l["ms"]
    figures["mem_ratio"] = t["mib"] / l["mib"]
    tr, lr = figures["tarvel_run"], figures["lua_run"]
    figures["run_time_ratio"] = tr["ms"] / lr["ms"]
    figures["run_mem_ratio"] = tr["mib"] / lr["mib"]
    print("%-22s %8s %9s %13s %8s" % ("compile", "lines", "ms", "lines/s", "MiB"))
    for label, f in (("tarvel-run --check", t), ("luac5.4 -p", l)):
        print("%-22s %8d %9.0f %13.0f %8.1f" % (label, f["lines"], f["ms"], f["lines_per_second"], f["mib"]))
    print("%-22s %8s %9.2f %13s %8.2f" % ("tarvel/luac", "", figures["time_ratio"], "", figures["mem_ratio"]))
    for label, f in (("tarvel-run (run)", tr), ("lua5.4 (run)", lr)):
        print("%-22s %8d %9.0f %13.0f %8.1f" % (label, f["lines"], f["ms"], f["lines_per_second"], f["mib"]))
    print("%-22s %8s %9.2f %13s %8.2f" % ("tarvel/lua", "", figures["run_time_ratio"], "", figures["run_mem_ratio"]))
    return figures


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    measure.add_common_options(ap)
    ap.add_argument("--lines", type=int, default=200000, help="size of the generated script")
    args = ap.parse_args()
    figures = run(args.tarvel, args.luac, args.lua, args.runs, measure.find_launcher(args.rusage), args.lines)
    if args.json:
        measure.write_json(args.json, figures)


if __name__ == "__main__":
    main()
