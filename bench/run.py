#!/usr/bin/env python3
"""Measures the shell and the relational operations against sqlite3, side by side, and prints
each figure (wall time, CPU time, peak memory; median of the runs) and the ratios.

  bench/run.py BUILD_DIR [--runs N] [--quick] [--instructions] [--floor PROGRAM]

BUILD_DIR holds dbms and the benchmark binaries (configure with -DDBMS_BENCHMARKS=ON).
--quick uses smaller inputs, for a check that everything runs.
--floor runs PROGRAM, a yardstick that reads W1 on standard input and does only the work that
W1's output and stored rows require, in turn with the shell on W1 at the big size, and prints
the ratio of the two times.
W1 and W3 (workload.py) are measured against sqlite3 side by side, peak memory and time, each
target printed beside its figure with whether it is met.
--instructions counts, instead, the instructions that W1 and each relational operation execute
at the small and the big size (valgrind's callgrind): a figure the machine's load and caches do
not move, so its growth shows how the work grows with the input.
"""
import argparse
import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def ensure_tool(command, package):
    """Installs the Debian package that provides command when command is not on the PATH."""
    if shutil.which(command):
        return
    print(f"{command} is missing; installing the Debian package {package}", file=sys.stderr)
    for step in (["apt-get", "update"], ["apt-get", "install", "-y", package]):
        if subprocess.run(step, stdout=subprocess.DEVNULL).returncode != 0:
            sys.exit(f"could not install {package}: {' '.join(step)} failed")


def run_once(command, stdin_path, cwd):
    """Wall seconds, CPU seconds and peak resident MiB of one run, output discarded. The peak
    counts the pages the child shared with this interpreter before it started the program, so
    figures below about 16 MiB show the interpreter rather than the program."""
    with open(stdin_path, "rb") as stdin, open(os.devnull, "wb") as devnull:
        start = time.perf_counter()
        child = subprocess.Popen(command, stdin=stdin, stdout=devnull, stderr=devnull, cwd=cwd)
        _, status, usage = os.wait4(child.pid, 0)
        wall = time.perf_counter() - start
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"{command[0]} failed with status {status}")
    return wall, usage.ru_utime + usage.ru_stime, usage.ru_maxrss / 1024


def measure_side_by_side(first, second, runs, cwd):
    """Runs two (command, input) pairs in turn, runs times, so that both see the same machine:
    the median figures of each, and the median of the per-pair ratios of wall times."""
    a, b = [], []
    for _ in range(runs):
        a.append(run_once(*first, cwd))
        b.append(run_once(*second, cwd))
    median = lambda samples: tuple(statistics.median(s[i] for s in samples) for i in range(3))
    ratio = statistics.median(x[0] / y[0] for x, y in zip(a, b))
    return median(a), median(b), ratio


def measure(command, stdin_path, runs, cwd):
    """The median figures of runs runs of one command."""
    samples = [run_once(command, stdin_path, cwd) for _ in range(runs)]
    return tuple(statistics.median(s[i] for s in samples) for i in range(3))


def workload(kind, n, folder):
    path = os.path.join(folder, f"{kind}-{n}.txt")
    if not os.path.exists(path):
        with open(path, "w") as out:
            subprocess.run([sys.executable, os.path.join(HERE, "workload.py"), kind, str(n)],
                           stdout=out, check=True)
    return path


def google_benchmark(binary, pattern):
    """Real time in seconds of each benchmark whose name matches pattern."""
    result = subprocess.run([binary, f"--benchmark_filter={pattern}", "--benchmark_format=json",
                             "--benchmark_min_time=0.2"], stdout=subprocess.PIPE, check=True)
    times = {}
    for b in json.loads(result.stdout)["benchmarks"]:
        scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[b["time_unit"]]
        times[b["name"]] = b["real_time"] * scale
    return times


def sqlite_union_seconds(rows, runs):
    import sqlite3
    db = sqlite3.connect(":memory:")
    db.execute("CREATE TABLE A(a, b, c)")
    db.execute("CREATE TABLE B(a, b, c)")
    for table, offset in (("A", 0), ("B", rows // 2)):
        db.executemany(f"INSERT INTO {table} VALUES (?, ?, ?)",
                       ((f"a{i}", f"b{i}", f"c{i}") for i in range(offset, offset + rows)))
    db.commit()
    samples = []
    for _ in range(runs):
        start = time.perf_counter()
        db.execute("SELECT count(*) FROM (SELECT * FROM A UNION SELECT * FROM B)").fetchone()
        samples.append(time.perf_counter() - start)
    return statistics.median(samples)


def callgrind_instructions(command, stdin_path, function=None):
    """Instructions command executes under callgrind; with function, only those executed inside
    calls of it (a pattern of callgrind's --toggle-collect)."""
    with tempfile.TemporaryDirectory() as folder:
        options = ["--tool=callgrind", f"--callgrind-out-file={os.path.join(folder, 'out')}"]
        if function:
            options.append(f"--toggle-collect={function}")
        with open(stdin_path or os.devnull, "rb") as stdin:
            result = subprocess.run(["valgrind", *options, *command], stdin=stdin, cwd=folder,
                                    stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, check=True)
    return int(re.search(rb"Collected : (\d+)", result.stderr).group(1))


def instruction_growth(dbms, relational, big, small):
    """Instructions at the big and the small size, and their ratio, for W1 and each operation.
    Each operation runs once (the benchmark's first iteration at that size)."""
    rows = []
    with tempfile.TemporaryDirectory() as folder:
        counts = [callgrind_instructions([dbms], workload("w1", n, folder)) for n in (big, small)]
        rows.append(("W1", *counts))
    operations = {"Selection": "selection", "Projection": "projection", "Union": "setUnion",
                  "Product": "product"}
    for name, function in operations.items():
        counts = [callgrind_instructions(
            [relational, f"--benchmark_filter=BM_{name}/{n}$", "--benchmark_min_time=0"], None,
            f"DBEngine::{function}*") for n in (big, small)]
        rows.append((name, *counts))
    width = max(len(r[0]) for r in rows)
    print(f"instructions at N={big:,} and N={small:,} (linear: about 10; target <= 10.5)")
    for name, at_big, at_small in rows:
        print(f"{name.ljust(width)}  {at_big:>14,}  {at_small:>13,}  {at_big / at_small:6.2f}")


def fig(m):
    return f"{m[0]:.3f} s wall, {m[1]:.3f} s CPU, {m[2]:.1f} MiB"


def check(met, applies=True):
    """Whether a target is met; nothing for a size that the target is not set for."""
    if not applies:
        return "(the target is for the full sizes)"
    return "met" if met else "NOT MET"


def w1_and_w3_rows(dbms, floor, sizes, runs, folder):
    """The rows of W1's and W3's figures, each target beside the figure it bounds: peak memory
    against sqlite3's in the same run (W1 at the big and the huge size, W3 at the big one), time
    against sqlite3 (W1, W3) and against the floor (W1, when a floor program is given), and W1's
    growth from the small to the big size."""
    small, big, huge = sizes
    sqlite = ["sqlite3", ":memory:"]
    rows = []
    w1, w1_sqlite, w1_vs_sqlite = measure_side_by_side(
        ([dbms], workload("w1", big, folder)), (sqlite, workload("w1-sql", big, folder)),
        runs, folder)
    rows.append((f"W1 dbms N={big:,}", fig(w1), ""))
    rows.append((f"W1 sqlite3 :memory: N={big:,}", fig(w1_sqlite), ""))
    rows.append(("W1 time, dbms / sqlite3 (no worse than before: 0.10-0.13)",
                 f"{w1_vs_sqlite:.3f}", ""))
    limit = 0.9 * w1_sqlite[2]
    rows.append((f"W1 peak memory N={big:,} (target <= 0.9 x sqlite3's = {limit:.1f} MiB)",
                 f"{w1[2]:.1f} MiB", check(w1[2] <= limit, big == 1000000)))
    if floor:
        w1_paired, w1_floor, w1_vs_floor = measure_side_by_side(
            ([dbms], workload("w1", big, folder)), ([floor], workload("w1", big, folder)),
            runs, folder)
        rows.append((f"W1 dbms N={big:,}, paired with the floor", fig(w1_paired), ""))
        rows.append((f"W1 floor N={big:,}", fig(w1_floor), ""))
        rows.append(("W1 time, dbms / floor (target <= 1.6)", f"{w1_vs_floor:.3f}",
                     check(w1_vs_floor <= 1.6)))
    _, w1_small, w1_growth = measure_side_by_side(
        ([dbms], workload("w1", big, folder)), ([dbms], workload("w1", small, folder)),
        runs, folder)
    rows.append((f"W1 dbms N={small:,}", fig(w1_small), ""))
    rows.append(("W1 time(big) / time(small) (target <= 11)", f"{w1_growth:.2f}",
                 check(w1_growth <= 11)))
    w1_huge, w1_huge_sqlite, _ = measure_side_by_side(
        ([dbms], workload("w1", huge, folder)), (sqlite, workload("w1-sql", huge, folder)),
        max(1, runs // 2), folder)
    rows.append((f"W1 dbms N={huge:,}", fig(w1_huge), ""))
    rows.append((f"W1 sqlite3 :memory: N={huge:,}", fig(w1_huge_sqlite), ""))
    limit = 0.9 * w1_huge_sqlite[2]
    rows.append((f"W1 peak memory N={huge:,} (target <= 0.9 x sqlite3's = {limit:.1f} MiB)",
                 f"{w1_huge[2]:.1f} MiB", check(w1_huge[2] <= limit, huge == 5000000)))
    w3, w3_sqlite, w3_vs_sqlite = measure_side_by_side(
        ([dbms], workload("w3", big, folder)), (sqlite, workload("w3-sql", big, folder)),
        runs, folder)
    rows.append((f"W3 dbms N={big:,}", fig(w3), ""))
    rows.append((f"W3 sqlite3 :memory: N={big:,}", fig(w3_sqlite), ""))
    rows.append(("W3 time, dbms / sqlite3 (target <= 0.15)", f"{w3_vs_sqlite:.3f}",
                 check(w3_vs_sqlite <= 0.15)))
    rows.append((f"W3 peak memory N={big:,} (target <= 100 MiB)", f"{w3[2]:.1f} MiB",
                 check(w3[2] <= 100, big == 1000000)))
    return rows


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--quick", action="store_true")
    parser.add_argument("--instructions", action="store_true")
    parser.add_argument("--floor", metavar="PROGRAM")
    args = parser.parse_args()
    dbms = os.path.abspath(os.path.join(args.build, "dbms"))
    relational = os.path.abspath(os.path.join(args.build, "bench", "relational_bench"))
    big, small = (100000, 10000) if args.quick else (1000000, 100000)
    huge = 500000 if args.quick else 5000000
    tables_big, tables_small = (1000, 100) if args.quick else (10000, 1000)
    runs = args.runs
    if args.instructions:
        ensure_tool("valgrind", "valgrind")
        instruction_growth(dbms, relational, big, small)
        return

    ensure_tool("sqlite3", "sqlite3")
    floor = os.path.abspath(args.floor) if args.floor else None
    with tempfile.TemporaryDirectory() as folder:
        rows = w1_and_w3_rows(dbms, floor, (small, big, huge), runs, folder)
        w2_big, w2_small, w2_growth = measure_side_by_side(
            ([dbms], workload("w2", big, folder)), ([dbms], workload("w2", small, folder)),
            runs, folder)
        t_big, t_small, t_growth = measure_side_by_side(
            ([dbms], workload("tables", tables_big, folder)),
            ([dbms], workload("tables", tables_small, folder)), runs, folder)

    rows.append((f"W2 dbms N={big:,}", fig(w2_big), ""))
    rows.append((f"W2 dbms N={small:,}", fig(w2_small), ""))
    rows.append(("W2 time(big) / time(small) (target <= 11)", f"{w2_growth:.2f}", ""))
    rows.append((f"{tables_big:,} tables x 10 rows", fig(t_big), ""))
    rows.append((f"{tables_small:,} tables x 10 rows", fig(t_small), ""))
    rows.append(("tables time(big) / time(small) (target <= 11)", f"{t_growth:.2f}", ""))

    union_rows = 20000 if args.quick else 200000
    ops = google_benchmark(relational, "BM_(Selection|Projection|Union|Product)/")
    sqlite_union = sqlite_union_seconds(union_rows, runs)
    ours = ops[f"BM_Union/{union_rows}"] if f"BM_Union/{union_rows}" in ops else None
    if ours is not None:
        rows.append((f"union 2 x {union_rows:,} rows, dbms", f"{ours:.3f} s", ""))
        rows.append((f"union 2 x {union_rows:,} rows, sqlite3 UNION count", f"{sqlite_union:.3f} s", ""))
        rows.append(("union dbms / sqlite3 (target <= 0.3)", f"{ours / sqlite_union:.2f}", ""))
    for op in ("Selection", "Projection", "Union", "Product"):
        a, b = ops.get(f"BM_{op}/1000000"), ops.get(f"BM_{op}/100000")
        if a and b:
            rows.append((f"{op} time(1M) / time(100k) (linear: about 10)", f"{a / b:.2f}", ""))

    width = max(len(r[0]) for r in rows)
    print(f"{os.cpu_count()} cores, {time.strftime('%Y-%m-%d')}, median of {runs} runs "
          "(ratios: median of runs made in turn)")
    for name, value, met in rows:
        print(f"{name.ljust(width)}  {value}  {met}".rstrip())


if __name__ == "__main__":
    main()
