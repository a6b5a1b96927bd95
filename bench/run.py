#!/usr/bin/env python3
"""Measures the shell and the relational operations against sqlite3, side by side, and prints
each figure (wall time, CPU time, peak memory; median of the runs) and the ratios.

  bench/run.py BUILD_DIR [--runs N] [--quick] [--instructions] [--floor PROGRAM]
                         [--operations] [--rounds R] [--ten-million] [--seed S]

BUILD_DIR holds dbms and the benchmark binaries (configure with -DDBMS_BENCHMARKS=ON).
--quick uses smaller inputs, for a check that everything runs.
--seed S measures W1 and W3 on a second data set of the same kinds, drawn with S (workload.py).
--floor runs PROGRAM, a yardstick that reads W1 on standard input and does only the work that
W1's output and stored rows require, in turn with the shell on W1 at the big size, and prints
the ratio of the two times.
W1 and W3 (workload.py) are measured against sqlite3 side by side, peak memory and time, each
target printed beside its figure with whether it is met.
--instructions counts, instead, the instructions that W1 and each relational operation execute
at the small and the big size (valgrind's callgrind): a figure the machine's load and caches do
not move, so its growth shows how the work grows with the input.
--operations runs only the relational operations against their peers (below); --ten-million
adds the union and the selection of 10M rows, their first calls in fresh processes at 1M and
10M, and what first writes to fresh memory cost on the machine (bench/fresh_pages).

The relational operations (union, selection, product) are also timed against two engines run as
black boxes on the same values: sqlite3 in memory, through Python's sqlite3 module, and DuckDB
in memory on one thread and on every core this process may use, through the npm package
@duckdb/node-api at a pinned version, which this script installs into a cache folder outside
the repository (~/.cache/dbms-bench) when node and npm exist; without them it says so and skips
that peer. Each peer stores its result (CREATE TABLE r AS SELECT ...), as the engine's
operations return theirs. The engines take turns for R rounds (--rounds, default 3) of --runs
samples each; each figure is the median of all its samples, each ratio the median of the
rounds' ratios.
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


SEED = None  # --seed: the data set of W1 and W3


def workload(kind, n, folder):
    seeded = SEED is not None and kind in ("w1", "w1-sql", "w3", "w3-sql")
    path = os.path.join(folder, f"{kind}-{n}{f'-{SEED}' if seeded else ''}.txt")
    if not os.path.exists(path):
        with open(path, "w") as out:
            subprocess.run([sys.executable, os.path.join(HERE, "workload.py"), kind, str(n)] +
                           ([str(SEED)] if seeded else []), stdout=out, check=True)
    return path


def real_seconds(benchmark):
    """The real time of one entry of Google Benchmark's JSON output, in seconds."""
    scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[benchmark["time_unit"]]
    return benchmark["real_time"] * scale


def google_benchmark(binary, pattern):
    """Real time in seconds of each benchmark whose name matches pattern."""
    result = subprocess.run([binary, f"--benchmark_filter={pattern}", "--benchmark_format=json",
                             "--benchmark_min_time=0.2"], stdout=subprocess.PIPE, check=True)
    times = {}
    for b in json.loads(result.stdout)["benchmarks"]:
        times[b["name"]] = real_seconds(b)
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


DUCKDB_PACKAGE = "@duckdb/node-api"
DUCKDB_VERSION = "1.5.6-r.1"


def duckdb_package_folder():
    """The cache folder holding the pinned DuckDB package, installed there by npm when it is not
    yet; None, with the reason on standard error, when node or npm is missing or npm fails."""
    missing = [tool for tool in ("node", "npm") if not shutil.which(tool)]
    if missing:
        print(f"{' and '.join(missing)} not found: the DuckDB peer is skipped", file=sys.stderr)
        return None
    cache = os.environ.get("XDG_CACHE_HOME") or os.path.join(os.path.expanduser("~"), ".cache")
    folder = os.path.join(cache, "dbms-bench", f"duckdb-node-api-{DUCKDB_VERSION}")
    if os.path.isfile(os.path.join(folder, "node_modules", *DUCKDB_PACKAGE.split("/"),
                                   "package.json")):
        return folder
    print(f"installing {DUCKDB_PACKAGE}@{DUCKDB_VERSION} into {folder}", file=sys.stderr)
    os.makedirs(folder, exist_ok=True)
    install = subprocess.run(["npm", "install", "--no-audit", "--no-fund", "--no-save",
                              "--prefix", folder, f"{DUCKDB_PACKAGE}@{DUCKDB_VERSION}"],
                             stdout=subprocess.DEVNULL)
    if install.returncode != 0:
        print("npm could not install the DuckDB package: the DuckDB peer is skipped",
              file=sys.stderr)
        return None
    return folder


def duckdb_samples(folder, threads, samples, sizes):
    """DuckDB's seconds for each operation of sizes ({"union": [n, ...], "selection": [n, ...],
    "product": [side, ...]}), samples of each, keyed "union/n" and so on, and its version."""
    settings = dict(sizes, threads=threads, samples=samples)
    result = subprocess.run(["node", os.path.join(HERE, "duckdb_peer.js"), folder,
                             json.dumps(settings)], stdout=subprocess.PIPE, check=True)
    return json.loads(result.stdout)


def sqlite_samples(samples, sizes):
    """sqlite3's seconds for the same operations on the same values, in memory."""
    import sqlite3
    db = sqlite3.connect(":memory:")

    def three_columns(name, rows, offset, names=("a", "b", "c")):
        db.execute(f"DROP TABLE IF EXISTS {name}")
        db.execute(f"CREATE TABLE {name}({', '.join(names)})")
        db.executemany(f"INSERT INTO {name} VALUES (?, ?, ?)",
                       ((f"a{i}", f"b{i}", f"c{i}") for i in range(offset, offset + rows)))

    times = {}

    rows = {}

    def time_query(label, sql):
        times[label] = []
        for _ in range(samples):
            start = time.perf_counter()
            db.execute(sql)
            times[label].append(time.perf_counter() - start)
            rows[label] = db.execute("SELECT count(*) FROM r").fetchone()[0]
            db.execute("DROP TABLE r")

    for n in sizes["union"]:
        three_columns("a", n, 0)
        three_columns("b", n, n // 2)
        time_query(f"union/{n}", "CREATE TABLE r AS SELECT * FROM a UNION SELECT * FROM b")
    for n in sizes["selection"]:
        db.execute("DROP TABLE IF EXISTS t")
        db.execute("CREATE TABLE t(a, b, c)")
        db.executemany("INSERT INTO t VALUES (?, ?, ?)",
                       ((f"a{i}", f"b{i}", "miss" if i % 10 else "hit") for i in range(n)))
        time_query(f"selection/{n}", "CREATE TABLE r AS SELECT * FROM t WHERE c = 'hit'")
    for side in sizes["product"]:
        three_columns("p", side, 0)
        three_columns("q", side, 0, ("d", "e", "f"))
        time_query(f"product/{side}", "CREATE TABLE r AS SELECT * FROM p, q")
    times["rows"] = rows
    return times


def dbms_samples(relational, samples, sizes):
    """The engine's seconds for the same operations: each repetition of relational_bench's
    benchmark (inputs copied and results destroyed outside the timed part)."""
    names = {f"BM_Union/{n}": f"union/{n}" for n in sizes["union"]}
    names.update({f"BM_Selection/{n}": f"selection/{n}" for n in sizes["selection"]})
    names.update({f"BM_Product/{side * side}": f"product/{side}" for side in sizes["product"]})
    pattern = "|".join(f"^{name}$" for name in names)
    result = subprocess.run([relational, f"--benchmark_filter={pattern}",
                             f"--benchmark_repetitions={samples}", "--benchmark_min_time=0.05",
                             "--benchmark_format=json"], stdout=subprocess.PIPE, check=True)
    times = {label: [] for label in names.values()}
    for b in json.loads(result.stdout)["benchmarks"]:
        if b.get("run_type") != "iteration":
            continue
        times[names[b["run_name"]]].append(real_seconds(b))
    return times


def first_calls(relational, rounds, samples, big, huge):
    """The engine's first call of the union and of the selection, each in a process of its own,
    at the big and the huge size in turn: rounds * samples seconds of each, keyed "union/n" and so
    on. The benchmark builds its tables, copies them and times one call."""
    times = {}
    for _ in range(rounds * samples):
        for operation, label in (("Union", "union"), ("Selection", "selection")):
            for n in (big, huge):
                result = subprocess.run([relational, f"--benchmark_filter=^BM_{operation}/{n}$",
                                         "--benchmark_min_time=0", "--benchmark_format=json"],
                                        stdout=subprocess.PIPE, check=True)
                first = json.loads(result.stdout)["benchmarks"][0]
                times.setdefault(f"{label}/{n}", []).append(real_seconds(first))
    return times


def fresh_pages(relational):
    """What bench/fresh_pages (beside relational, the relational benchmark) prints: first writes
    to 200 MiB on every core, straight after the same amount was freed and after 3 seconds of the
    memory lying unused."""
    result = subprocess.run([os.path.join(os.path.dirname(relational), "fresh_pages"), "200", "3"],
                            stdout=subprocess.PIPE, check=True)
    return json.loads(result.stdout)


def check_rows(engine, rows, sizes):
    """Ends the run when a peer's result has other rows than the engine's operation gives: a
    union of two n-row tables sharing half their rows holds 1.5n, a selection of every tenth
    row n / 10, a product side * side."""
    expected = {f"union/{n}": n + n // 2 for n in sizes["union"]}
    expected.update({f"selection/{n}": (n + 9) // 10 for n in sizes["selection"]})
    expected.update({f"product/{side}": side * side for side in sizes["product"]})
    for label, count in expected.items():
        if rows.get(label) != count:
            sys.exit(f"{engine}: {label} gave {rows.get(label)} rows, not {count}")


def operations_against_peers(relational, rounds, samples, quick, ten_million=False):
    """Times the engine, DuckDB on one thread and on every core, and sqlite3 in turn, rounds
    times, and prints the table of figures and the union's targets beside their figures; with
    ten_million, the union and the selection of 10M rows too, and their targets."""
    big, small = (100000, 10000) if quick else (1000000, 100000)
    sizes = {"union": [small, big], "selection": [big], "product": [300, 1000] if quick else [1000, 3000]}
    if ten_million:
        sizes["union"].append(10 * big)
        sizes["selection"].append(10 * big)
    cores = len(os.sched_getaffinity(0))
    folder = duckdb_package_folder()
    engines = ["dbms"] + (["duckdb/1", f"duckdb/{cores}"] if folder else []) + ["sqlite3"]
    per_round = []  # per round: engine -> label -> median seconds
    version = None
    for _ in range(rounds):
        figures = {"dbms": dbms_samples(relational, samples, sizes)}
        if folder:
            for threads in (1, cores):
                times = duckdb_samples(folder, threads, samples, sizes)
                version = times.pop("version")
                check_rows(f"DuckDB on {threads} threads", times.pop("rows"), sizes)
                figures[f"duckdb/{threads}"] = times
        times = sqlite_samples(samples, sizes)
        check_rows("sqlite3", times.pop("rows"), sizes)
        figures["sqlite3"] = times
        per_round.append(figures)

    def all_samples(engine, label):
        return [t for figures in per_round for t in figures[engine][label]]

    def median(engine, label):
        return statistics.median(all_samples(engine, label))

    def ratio(numerator, denominator):
        """The median over the rounds of each round's ratio of medians."""
        return statistics.median(
            statistics.median(figures[numerator[0]][numerator[1]]) /
            statistics.median(figures[denominator[0]][denominator[1]]) for figures in per_round)

    titles = {"dbms": "dbms", "duckdb/1": "DuckDB, 1 thread",
              f"duckdb/{cores}": f"DuckDB, {cores} threads", "sqlite3": "sqlite3"}
    rows = [("union", f"{n:,}", f"union/{n}") for n in sizes["union"]]
    rows += [("selection", f"{n:,}", f"selection/{n}") for n in sizes["selection"]]
    rows += [("product", f"{side:,} x {side:,}", f"product/{side}") for side in sizes["product"]]
    print(f"{cores} cores, {time.strftime('%Y-%m-%d')}, medians of {rounds * samples} samples over "
          f"{rounds} rounds (engines in turn); DuckDB {version or 'skipped'}, sqlite3 "
          f"{__import__('sqlite3').sqlite_version}; milliseconds")
    print("| operation | n | " + " | ".join(titles[e] for e in engines) + " |")
    print("|---|---|" + "---|" * len(engines))
    for operation, n, label in rows:
        cells = " | ".join(f"{median(e, label) * 1000:.1f}" for e in engines)
        print(f"| {operation} | {n} | {cells} |")
    targets = [(f"union {big:,} / union {small:,}, dbms wall time", 12,
                ratio(("dbms", f"union/{big}"), ("dbms", f"union/{small}")))]
    if folder:
        targets.append((f"union {big:,}, dbms / DuckDB on 1 thread", 0.3,
                        ratio(("dbms", f"union/{big}"), ("duckdb/1", f"union/{big}"))))
        targets.append((f"union {big:,}, dbms / DuckDB on {cores} threads", 1.0,
                        ratio(("dbms", f"union/{big}"), (f"duckdb/{cores}", f"union/{big}"))))
    if ten_million:
        huge = 10 * big
        for op in ("union", "selection"):
            targets.append((f"{op} {huge:,} / {op} {big:,}, dbms wall time", 11,
                            ratio(("dbms", f"{op}/{huge}"), ("dbms", f"{op}/{big}"))))
        if folder:
            for op, most in (("union", 0.7), ("selection", 0.5)):
                targets.append((f"{op} {huge:,}, dbms / DuckDB on {cores} threads", most,
                                ratio(("dbms", f"{op}/{huge}"), (f"duckdb/{cores}", f"{op}/{huge}"))))
    side = sizes["product"][-1]
    peers = [e for e in engines if e != "dbms"]
    targets.append((f"product {side:,} x {side:,}, dbms / best peer", 0.2, statistics.median(
        statistics.median(figures["dbms"][f"product/{side}"]) /
        min(statistics.median(figures[e][f"product/{side}"]) for e in peers)
        for figures in per_round)))
    width = max(len(t[0]) for t in targets)
    for name, most, figure in targets:
        met = "met" if figure <= most else "NOT met"
        print(f"{name.ljust(width)}  {figure:6.2f}  (target <= {most}: {met})")
    if ten_million:
        # The repetitions above time the 1M operations on memory the process reused moments
        # before, and each 10M one after seconds of building its tables: on a machine whose host
        # takes back free pages, only the second pays for fresh memory. So the first calls too,
        # each size in a fresh process, and what fresh memory costs here.
        calls = first_calls(relational, rounds, samples, big, 10 * big)
        print(f"first calls, each in a fresh process ({rounds * samples} of each, sizes in turn), "
              "dbms milliseconds, median (lowest-highest):")
        for op in ("union", "selection"):
            small_call, huge_call = calls[f"{op}/{big}"], calls[f"{op}/{10 * big}"]
            print(f"  {op} {big:,}: {statistics.median(small_call) * 1000:.1f} "
                  f"({min(small_call) * 1000:.1f}-{max(small_call) * 1000:.1f}); "
                  f"{10 * big:,}: {statistics.median(huge_call) * 1000:.1f} "
                  f"({min(huge_call) * 1000:.1f}-{max(huge_call) * 1000:.1f}); growth "
                  f"{statistics.median(huge_call) / statistics.median(small_call):.2f} "
                  f"(target <= 11)")
        pages = fresh_pages(relational)
        print(f"fresh memory, first writes to {pages['mib']} MiB on {pages['threads']} threads: "
              f"{statistics.median(pages['reused_ms']):.1f} ms straight after it was freed, "
              f"{statistics.median(pages['idle_ms']):.1f} ms after 3 s unused")


def callgrind_instructions(command, stdin_path, function=None):
    """Instructions command executes under callgrind; with function, only those executed inside
    calls of it (a pattern of callgrind's --toggle-collect)."""
    with tempfile.TemporaryDirectory() as folder:
        options = ["--tool=callgrind", f"--callgrind-out-file={os.path.join(folder, 'out')}"]
        if function:
            options.append(f"--toggle-collect={function}")
        with open(stdin_path or os.devnull, "rb") as stdin:
            # One thread: callgrind collects a toggled function's callees on its own thread only.
            result = subprocess.run(["valgrind", *options, *command], stdin=stdin, cwd=folder,
                                    stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, check=True,
                                    env={**os.environ, "DBMS_THREADS": "1"})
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
            f"dbms::DBEngine::{function}*") for n in (big, small)]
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


def huge_peak_rows(label, kind, dbms, huge, runs, folder):
    """The rows of a workload's peak memory at the huge size against sqlite3's, in half the runs."""
    sqlite = ["sqlite3", ":memory:"]
    ours, theirs, _ = measure_side_by_side(
        ([dbms], workload(kind, huge, folder)), (sqlite, workload(f"{kind}-sql", huge, folder)),
        max(1, runs // 2), folder)
    limit = 0.9 * theirs[2]
    return [(f"{label} dbms N={huge:,}", fig(ours), ""),
            (f"{label} sqlite3 :memory: N={huge:,}", fig(theirs), ""),
            (f"{label} peak memory N={huge:,} (target <= 0.9 x sqlite3's = {limit:.1f} MiB)",
             f"{ours[2]:.1f} MiB", check(ours[2] <= limit, huge == 5000000))]


def w1_and_w3_rows(dbms, floor, sizes, runs, folder):
    """The rows of W1's and W3's figures, each target beside the figure it bounds: peak memory
    against sqlite3's in the same run (W1 and W3 at the big and the huge size), time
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
    limit = 0.8 * w1_sqlite[2]
    rows.append((f"W1 peak memory N={big:,} (target <= 0.8 x sqlite3's = {limit:.1f} MiB)",
                 f"{w1[2]:.1f} MiB", check(w1[2] <= limit, big == 1000000)))
    if floor:
        w1_paired, w1_floor, w1_vs_floor = measure_side_by_side(
            ([dbms], workload("w1", big, folder)), ([floor], workload("w1", big, folder)),
            runs, folder)
        rows.append((f"W1 dbms N={big:,}, paired with the floor", fig(w1_paired), ""))
        rows.append((f"W1 floor N={big:,}", fig(w1_floor), ""))
        rows.append(("W1 time, dbms / floor (target <= 1.15)", f"{w1_vs_floor:.3f}",
                     check(w1_vs_floor <= 1.15)))
    _, w1_small, w1_growth = measure_side_by_side(
        ([dbms], workload("w1", big, folder)), ([dbms], workload("w1", small, folder)),
        runs, folder)
    rows.append((f"W1 dbms N={small:,}", fig(w1_small), ""))
    rows.append(("W1 time(big) / time(small) (target <= 11)", f"{w1_growth:.2f}",
                 check(w1_growth <= 11)))
    rows += huge_peak_rows("W1", "w1", dbms, huge, runs, folder)
    w3, w3_sqlite, w3_vs_sqlite = measure_side_by_side(
        ([dbms], workload("w3", big, folder)), (sqlite, workload("w3-sql", big, folder)),
        runs, folder)
    rows.append((f"W3 dbms N={big:,}", fig(w3), ""))
    rows.append((f"W3 sqlite3 :memory: N={big:,}", fig(w3_sqlite), ""))
    rows.append(("W3 time, dbms / sqlite3 (target <= 0.12)", f"{w3_vs_sqlite:.3f}",
                 check(w3_vs_sqlite <= 0.12)))
    limit = 0.9 * w3_sqlite[2]
    rows.append((f"W3 peak memory N={big:,} (target <= 0.9 x sqlite3's = {limit:.1f} MiB)",
                 f"{w3[2]:.1f} MiB", check(w3[2] <= limit, big == 1000000)))
    rows += huge_peak_rows("W3", "w3", dbms, huge, runs, folder)
    return rows


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--quick", action="store_true")
    parser.add_argument("--instructions", action="store_true")
    parser.add_argument("--floor", metavar="PROGRAM")
    parser.add_argument("--operations", action="store_true")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--ten-million", action="store_true")
    parser.add_argument("--seed", type=int)
    args = parser.parse_args()
    global SEED
    SEED = args.seed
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

    if args.operations:
        operations_against_peers(relational, args.rounds, runs, args.quick, args.ten_million)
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
    print()
    operations_against_peers(relational, args.rounds, runs, args.quick)


if __name__ == "__main__":
    main()
