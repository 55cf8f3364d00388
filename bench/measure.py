"""Runs one process and measures it: wall-clock time (process start
included), peak memory (maximum resident set size) and its output.

Every measured process is started through tarvel-bench-rusage (bench/rusage.cpp),
which forks it, collects its resource usage with wait4 and reports time and
peak memory. Started straight from Python, a process would report at least
Python's own size as its peak: Linux carries the peak memory of the process
that calls exec over into the program it starts."""
import json
import os
import subprocess
import sys
import tempfile
from dataclasses import dataclass

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
BIN = os.path.join(ROOT, "build", "bin")


@dataclass
class Measured:
    seconds: float
    max_rss_mib: float
    output: str


def find_launcher(path=None):
    """The path of tarvel-bench-rusage; exits with a hint when it is not built."""
    path = path or os.path.join(BIN, "tarvel-bench-rusage")
    if not os.access(path, os.X_OK):
        sys.exit("%s is missing: build the project (bash scripts/build.sh build) or pass --rusage" % path)
    return path


def run(launcher, cmd):
    """Runs cmd to its end and returns its figures; exits with a message when
    it fails. Print and PrintLn end lines with CR LF, Lua's print with LF: the
    output returned has LF."""
    with tempfile.NamedTemporaryFile("r") as report:
        proc = subprocess.run([launcher, report.name] + cmd, stdin=subprocess.DEVNULL, capture_output=True)
        if proc.returncode != 0:
            sys.exit("failed (%d): %s\n%s" % (proc.returncode, " ".join(cmd),
                                              proc.stderr.decode(errors="replace")))
        _, seconds, max_rss_kib = report.read().split()
    return Measured(float(seconds), int(max_rss_kib) / 1024.0,
                    proc.stdout.decode(errors="replace").replace("\r\n", "\n"))



def add_common_options(ap):
    """The options run.py and compile.py share."""
    ap.add_argument("--tarvel", default=os.path.join(BIN, "tarvel-run"))
    ap.add_argument("--lua", default="lua5.4")
    ap.add_argument("--luac", default="luac5.4")
    ap.add_argument("--rusage", help="path of tarvel-bench-rusage (default: in build/bin)")
    ap.add_argument("--runs", type=int, default=3, help="runs of every measured program; the median time counts")
    ap.add_argument("--json", metavar="FILE", help="write the figures to FILE as JSON")


def write_json(path, figures):
    with open(path, "w") as f:
        json.dump(figures, f, indent=2)
        f.write("\n")
