#!/usr/bin/env python3
"""Measures the Python package against its peers and against the engine called from C++, and
prints each target's figure beside its bound with whether it is met.

  python3 bench/python_bench.py [--shell DBMS] [--rows N] [--rounds R] [--cpus LIST]
                                [--import-only]

Run it with the interpreter of an environment that has the package (dbms) and
python/requirements-test.txt installed. The process pins itself to --cpus (a list as taskset
takes it, "0-6"; default: the cores it may use now). Each comparison is paired: the two sides
take turns, R rounds (default 7) of one sample each, first one then the other first, and a figure is the median of its samples,
a ratio the median of the rounds' ratios. The tables are three short text columns of N rows
(default 1,000,000). --import-only runs the arrow import alone; every part runs by default.

  arrow export   pyarrow.table(t) of a dbms table, against DuckDB's
                 duckdb.sql("SELECT * FROM t").arrow() of the same rows held in DuckDB, read
                 whole; once after a change of the table (the offsets built) and once again
                 (the columns lend what they kept); and the time pyarrow.table(t) takes beyond
                 the engine's own export (the offsets built, the bytes lent), as the engine
                 times it from C++
  arrow import   e.from_arrow of a pyarrow.Table, against DuckDB's
                 CREATE TABLE t AS SELECT * FROM arrow_table
  insert_many    against the standard library's sqlite3 executemany into :memory:
  execute        INSERT lines through e.execute, against the shell (--shell) reading the same
                 lines from a file, less its run on no lines, per line
  operations     selection, projection, rename, union and product from Python, against the
                 same calls timed in C++ on the same tables (Engine._timed), 6 R pairs each
  GIL            a pure-Python loop in a second thread while a union of 10M rows (two tables of
                 5M) runs, against the loop alone
"""
import argparse
import os
import sqlite3
import statistics
import subprocess
import tempfile
import threading
import time

import dbms
import duckdb
import pyarrow as pa


def parse_cpus(text):
    cpus = set()
    for part in text.split(","):
        first, _, last = part.partition("-")
        cpus.update(range(int(first), int(last or first) + 1))
    return cpus


def seconds(call):
    """The seconds call takes; what it returns is given back after the clock is read, as the
    engine's own timings from C++ do, so that neither side counts freeing its last result."""
    started = time.perf_counter()
    result = call()
    elapsed = time.perf_counter() - started
    del result
    return elapsed


def paired(rounds, ours, theirs, setup=None):
    """Median seconds of ours and theirs, run in turn (each first in every other round, so that
    neither always meets the memory the other just gave back), and the median ratio of the
    pairs."""
    a, b = [], []
    for round in range(rounds):
        for side in ((ours, a), (theirs, b))[:: 1 if round % 2 == 0 else -1]:
            if setup:
                setup()
            side[1].append(seconds(side[0]))
    return statistics.median(a), statistics.median(b), statistics.median(
        x / y for x, y in zip(a, b))


def rows_of(n):
    return [(f"k{i}", f"name{i % 1000}", f"city{i % 97}") for i in range(n)]


results = []


def target(label, figure, bound, unit="", at_least=False):
    met = "met" if (figure >= bound if at_least else figure <= bound) else "NOT met"
    side = "at least" if at_least else "at most"
    results.append(f"{label}: {figure:.3f}{unit} ({side} {bound}{unit}) {met}")
    print(results[-1], flush=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--shell", help="the shell binary, for the execute target")
    parser.add_argument("--rows", type=int, default=1_000_000)
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--cpus")
    parser.add_argument("--import-only", action="store_true",
                        help="measure the arrow import alone")
    args = parser.parse_args()
    if args.cpus:
        os.sched_setaffinity(0, parse_cpus(args.cpus))
    n, rounds = args.rows, args.rounds
    cores = len(os.sched_getaffinity(0))
    print(f"dbms {dbms.__version__}, pyarrow {pa.__version__}, duckdb {duckdb.__version__}, "
          f"sqlite3 {sqlite3.sqlite_version}; {n:,} rows, {rounds} rounds, {cores} cores, "
          f"{time.strftime('%Y-%m-%d')}", flush=True)
    rows = rows_of(n)
    columns = [("k", "VARCHAR(12)"), ("name", "VARCHAR(12)"), ("city", "VARCHAR(12)")]

    e = dbms.Engine()
    t = e.create_table("T", columns)
    e.insert_many("T", rows)
    con = duckdb.connect()
    arrow_table = pa.table(t)
    con.register("arrow_table", arrow_table)
    con.execute("CREATE TABLE t AS SELECT * FROM arrow_table")

    if not args.import_only:
        # Arrow out. DuckDB's .arrow() hands back a RecordBatchReader whose batches are made as
        # they are read: reading them all gives the pyarrow.Table that pyarrow.table(t) gives.
        # Each sample of "built" follows a change of the table (one row added, untimed), so the
        # export builds the offsets; "again" exports the unchanged table, whose columns lend what
        # they kept.
        def duck_table():
            result = con.sql("SELECT * FROM t").arrow()
            return result.read_all() if hasattr(result, "read_all") else result

        def change():
            e.insert("T", ("k", "name", "city"))

        built, theirs, ratio = paired(rounds, lambda: pa.table(t), duck_table, setup=change)
        print(f"  pyarrow.table(t) after a change {built * 1000:.2f} ms, "
              f"DuckDB .arrow() read whole {theirs * 1000:.2f} ms")
        target(f"{n:,} rows to a pyarrow.Table after a change, dbms / DuckDB", ratio, 0.25)
        again, theirs, ratio = paired(rounds, lambda: pa.table(t), duck_table)
        print(f"  pyarrow.table(t) again {again * 1000:.3f} ms, DuckDB {theirs * 1000:.2f} ms")
        target(f"{n:,} rows to a pyarrow.Table again, dbms / DuckDB", ratio, 0.25)

        def timed_after_change(words):
            change()
            return e._timed("export", t, None, words)

        export = statistics.median(timed_after_change([]) for _ in range(rounds))
        unchecked = statistics.median(timed_after_change(["utf8"]) for _ in range(rounds))
        print(f"  the engine's export after a change, timed in C++: {export * 1000:.2f} ms (UTF-8 "
              f"checked), {unchecked * 1000:.2f} ms (text=utf8, offsets and lending alone)")
        target("pyarrow.table(t) after a change beyond the engine's checked export",
               (built - export) * 1000, 0.5, " ms")

    # Arrow in.
    counter = [0]

    def from_arrow():
        counter[0] += 1
        e.from_arrow(f"A{counter[0]}", arrow_table)

    def duck_from_arrow():
        counter[0] += 1
        con.execute(f"CREATE TABLE a{counter[0]} AS SELECT * FROM arrow_table")

    ours, theirs, ratio = paired(rounds, from_arrow, duck_from_arrow)
    print(f"  from_arrow {ours * 1000:.2f} ms, DuckDB CREATE TABLE AS {theirs * 1000:.2f} ms")
    target(f"{n:,}-row pyarrow.Table into the engine, dbms / DuckDB", ratio, 0.5)
    if args.import_only:
        print("\n".join(["", "targets:"] + results))
        return
    del e, t, con

    # insert_many against sqlite3's executemany; each sample into a fresh table.
    state = {}

    def fresh():
        state["e"] = dbms.Engine()
        state["e"].create_table("T", columns)
        state["db"] = sqlite3.connect(":memory:")
        state["db"].execute("CREATE TABLE t (k TEXT, name TEXT, city TEXT)")

    ours, theirs, ratio = paired(
        rounds, lambda: state["e"].insert_many("T", rows),
        lambda: state["db"].executemany("INSERT INTO t VALUES (?, ?, ?)", rows), setup=fresh)
    print(f"  insert_many {ours * 1000:.1f} ms, sqlite3 executemany {theirs * 1000:.1f} ms")
    target(f"{n:,} rows through insert_many, dbms / sqlite3", ratio, 0.5)
    state.clear()

    # execute("INSERT ...") lines against the shell reading them.
    if args.shell:
        shell_binary = os.path.abspath(args.shell)  # the shell runs in a folder of its own
        create = "CREATE TABLE T ( k VARCHAR(12) , name VARCHAR(12) , city VARCHAR(12) ) ;"
        lines = [f'INSERT INTO T VALUES FROM ( "{k}" , "{a}" , "{b}" ) ;' for k, a, b in rows]
        with tempfile.TemporaryDirectory() as folder:
            script = os.path.join(folder, "lines.txt")
            empty = os.path.join(folder, "empty.txt")
            with open(script, "w") as f:
                f.write(create + "\n" + "\n".join(lines) + "\n")
            with open(empty, "w") as f:
                f.write(create + "\n")

            def shell(path):
                with open(path) as given:
                    subprocess.run([shell_binary], stdin=given, stdout=subprocess.DEVNULL,
                                   cwd=folder, check=True)

            def through_execute():
                engine = dbms.Engine()
                engine.execute(create)
                run = engine.execute
                for line in lines:
                    run(line)

            per_line = []
            for _ in range(rounds):
                ours = seconds(through_execute)
                theirs = seconds(lambda: shell(script)) - seconds(lambda: shell(empty))
                per_line.append((ours - theirs) / n * 1e6)
            print(f"  execute {ours:.2f} s, the shell {theirs:.2f} s (last round)")
            target("execute('INSERT ...') beyond the shell, per line", statistics.median(per_line),
                   1.0, " us")

    # The five operations, from Python against the same calls in C++.
    e = dbms.Engine()
    t = e.create_table("T", columns)
    e.insert_many("T", rows)
    u = e.create_table("U", columns)
    e.insert_many("U", rows_of(n + n // 2)[n // 2:])
    small = e.create_table("S", [("x", "VARCHAR(4)")])
    e.insert_many("S", [["a"], ["b"]])
    operations = [
        ("selection", lambda: e.selection(t, "name", "name7"), (t, None, ["name", "name7"])),
        ("projection", lambda: e.projection(t, ["city", "k"]), (t, None, ["city", "k"])),
        ("rename", lambda: e.rename(t, ["a", "b", "c"]), (t, None, ["a", "b", "c"])),
        ("union", lambda: e.union(t, u), (t, u, [])),
        ("product", lambda: e.product(t, small), (t, small, [])),
    ]
    # Six times the rounds: at 0.3-25 ms a call, seven pairs moved the ratio by 20 % from run to
    # run on a machine at load 2, where 41 pairs agree within 1 %.
    for name, from_python, (first, second, words) in operations:
        ours, theirs, ratio = paired(6 * rounds, from_python,
                                     lambda: e._timed(name, first, second, words))
        print(f"  {name}: from Python {ours * 1000:.2f} ms, C++ {theirs * 1000:.2f} ms")
        target(f"{name} at {n:,} rows, Python / C++ - 1", ratio - 1, 0.05)
    del e, t, u, small

    # The GIL: a Python loop in a second thread while a 10M-row union runs here.
    e = dbms.Engine()
    left = e.create_table("L", columns)
    right = e.create_table("R", columns)
    half = 5_000_000
    big = rows_of(half + half // 2)
    e.insert_many("L", big[:half])
    e.insert_many("R", big[half // 2:])
    del big

    def loop_rate(work):
        stop = []
        counts = [0]

        def spin():
            n = 0
            while not stop:
                n += 1
            counts[0] = n

        spinner = threading.Thread(target=spin)
        started = time.perf_counter()
        spinner.start()
        work()
        stop.append(True)
        spinner.join()
        return counts[0] / (time.perf_counter() - started)

    shares = []
    for _ in range(rounds):
        solo = loop_rate(lambda: time.sleep(0.5))
        during = loop_rate(lambda: e.union(left, right))
        shares.append(during / solo)
    target("a Python loop's speed while a 10M-row union runs, share of solo",
           statistics.median(shares), 0.7, at_least=True)

    print("\n".join(["", "targets:"] + results))


if __name__ == "__main__":
    main()
