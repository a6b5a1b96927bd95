#!/usr/bin/env python3
"""Measures dbms.spark's operations on Spark DataFrames: the engine's union and selection on
local[4] against local[1], each against Spark's own way to the same rows on the same session and
data, the product beside Spark's cross join, and the hand-off of a table to a DataFrame and back
against spark.createDataFrame of the same pyarrow table.

  bench/spark_bench.py [--rows N] [--rounds R] [--runs K] [--cpus LIST] [--quick]

Run it in the virtual environment where the package and PySpark are installed. Each round starts
one process for local[4] and one for local[1], in turn (the first of the pair alternates from
round to round), both pinned with taskset to the same CPUs (--cpus, default 0-5: four task
threads and room for the JVM's own). A process makes its tables in Spark from spark.range, in 16
partitions cached in memory, runs every operation once to warm up, then K times each, the
engine's way and Spark's way in turn; every operation writes its rows to Spark's "noop" sink, so
the rows are computed and nothing is collected. Figures are medians; local[4] against local[1] is
the median of the rounds' ratios; the engine against Spark the median of the paired ratios.

Data (N rows, default 10,000,000): the union unites a table of N/2 rows with another of N/2 rows,
half of them rows of the first, a quarter new and a quarter repeats of its own (N rows go in,
5N/8 come out); the selection keeps the
rows of an N-row table whose name is one of 1,000 values; the product is of N/100 rows with 10;
the hand-off is of a 1,000,000-row table (N/10 below 10M rows) of three short text columns. The
ordered union (union(..., ordered=True)) is timed beside the same Spark plan, for its cost.
Each time covers building the DataFrame (the call) and writing its rows.

Spark's own ways: union as df1.unionAll(df2.subtract(df1)) (the first table, then the second's
rows not in it, deduplicated), selection as df.filter(df.name == value), product as
df1.crossJoin(df2).

Beside them, what the Arrow crossing costs alone: a mapInArrow without the engine that passes
every batch of the selection's table back unchanged, and one that reads every batch and gives
nothing back, each timed against the same filter; and Spark's own round trip of the hand-off's
table, spark.createDataFrame and the DataFrame's toArrow(), against createDataFrame alone.
"""

import argparse
import json
import os
import statistics
import subprocess
import sys
import time

HERE = os.path.abspath(__file__)


def child(master, rows, runs):
    """Measures one Spark master's figures; prints them as JSON on the last line."""
    os.environ["PYSPARK_PYTHON"] = sys.executable
    os.environ["SPARK_LOCAL_IP"] = "127.0.0.1"
    import pyarrow as pa
    from pyspark.sql import SparkSession
    from pyspark.sql import functions as F

    import dbms
    import dbms.spark as ds

    spark = (
        SparkSession.builder.master(master)
        .config("spark.ui.enabled", "false")
        .config("spark.driver.host", "127.0.0.1")
        .config("spark.driver.memory", "8g")
        .config("spark.sql.shuffle.partitions", "16")
        .config("spark.ui.showConsoleProgress", "false")
        .getOrCreate()
    )
    spark.sparkContext.setLogLevel("ERROR")

    def text(prefix, expr):
        return F.concat(F.lit(prefix), expr.cast("string"))

    def table(n, source=lambda ids: ids):
        """n rows, row i made of the number source(i): its key is unique to the number."""
        ids = source(F.col("id"))
        return (
            spark.range(n, numPartitions=16)
            .select(
                text("k", ids).alias("key"),
                text("n", (ids * 31) % 1000).alias("name"),
                text("t", ids % 4).alias("tag"),
            )
            .cache()
        )

    half = rows // 2
    first = table(half)
    # Numbers half/2 .. 5 half/4, then half/2 .. 3 half/4 again: half of them the first table's
    # rows, a quarter new, a quarter repeats of its own.
    second = table(half, lambda ids: F.lit(half // 2) + ids % (3 * half // 4))
    big = table(rows)
    product_left, product_right = table(max(1, rows // 100)), table(10, lambda ids: ids + 7)
    for df in (first, second, big, product_left, product_right):
        df.count()

    def sink(build):
        """Seconds to build the DataFrame (what an operation does at the call: the engine's
        check on the driver, the product's counts and broadcast) and write its rows."""
        started = time.perf_counter()
        build().write.format("noop").mode("overwrite").save()
        return time.perf_counter() - started

    # The ordered union last: the memory its sort takes was seen to slow the workers of what ran
    # after it.
    pairs = {
        "selection": (lambda: ds.selection(big, "name", "n7"),
                      lambda: big.filter(big.name == "n7")),
        "union": (lambda: ds.union(first, second),
                  lambda: first.unionAll(second.subtract(first))),
        "product": (lambda: ds.product(product_left, product_right),
                    lambda: product_left.crossJoin(product_right)),
        "ordered union": (lambda: ds.union(first, second, ordered=True),
                          lambda: first.unionAll(second.subtract(first))),
    }
    # What any operation through mapInArrow pays, without the engine, beside Spark's filter: every
    # batch into a Python worker and back unchanged, and every batch into one with nothing back.
    pairs["pass-through"] = (lambda: big.mapInArrow(_pass, big.schema),
                             lambda: big.filter(big.name == "n7"))
    pairs["read-only"] = (lambda: big.mapInArrow(_drop, big.schema),
                          lambda: big.filter(big.name == "n7"))
    pairs["ordered union"] = pairs.pop("ordered union")
    figures = {}
    for name, (ours, theirs) in pairs.items():
        sink(ours), sink(theirs)  # warm-up
        mine, spark_own = [], []
        for _ in range(runs):
            mine.append(sink(ours))
            spark_own.append(sink(theirs))
        figures[name] = {
            "engine": statistics.median(mine),
            "spark": statistics.median(spark_own),
            "ratio": statistics.median(m / s for m, s in zip(mine, spark_own)),
        }

    # The hand-off: an engine table to a DataFrame and back, against createDataFrame alone.
    n = 1_000_000 if rows >= 10_000_000 else max(1, rows // 10)
    data = pa.table({
        "key": [f"k{i}" for i in range(n)],
        "name": [f"n{i % 1000}" for i in range(n)],
        "tag": [f"t{i % 4}" for i in range(n)],
    })
    with dbms.Engine() as engine:
        t = engine.from_arrow("H", data)
        trips, creates, spark_trips = [], [], []
        for i in range(runs + 1):
            started = time.perf_counter()
            df = ds.to_spark(spark, t)
            back = ds.from_spark(engine, f"back{i}", df)
            trip = time.perf_counter() - started
            assert len(back) == n
            started = time.perf_counter()
            own = spark.createDataFrame(data)
            create = time.perf_counter() - started
            # Spark's own way there and back, for comparison: its DataFrame's toArrow() after.
            assert own.toArrow().num_rows == n
            spark_trip = time.perf_counter() - started
            if i:  # the first of each warms up
                trips.append(trip)
                creates.append(create)
                spark_trips.append(spark_trip)
    figures["hand-off"] = {
        "engine": statistics.median(trips),
        "spark": statistics.median(creates),
        "ratio": statistics.median(a / b for a, b in zip(trips, creates)),
    }
    figures["Spark's round trip"] = {
        "engine": statistics.median(spark_trips),
        "spark": statistics.median(creates),
        "ratio": statistics.median(a / b for a, b in zip(spark_trips, creates)),
    }
    spark.stop()
    print(json.dumps(figures))


def _pass(batches):
    yield from batches


def _drop(batches):
    for _ in batches:
        pass
    yield from ()


def measure(master, args):
    command = ["taskset", "-c", args.cpus, sys.executable, HERE, "--child", master,
               "--rows", str(args.rows), "--runs", str(args.runs)]
    done = subprocess.run(command, stdout=subprocess.PIPE, text=True, check=True)
    return json.loads(done.stdout.strip().splitlines()[-1])


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--rows", type=int, default=10_000_000)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--cpus", default="0-5")
    parser.add_argument("--quick", action="store_true", help="100,000 rows, one round")
    parser.add_argument("--child", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.child:
        child(args.child, args.rows, args.runs)
        return
    if args.quick:
        args.rows, args.rounds, args.runs = 100_000, 1, 1
    masters = ["local[4]", "local[1]"]
    rounds = []
    for r in range(args.rounds):
        order = masters if r % 2 == 0 else masters[::-1]
        rounds.append({m: measure(m, args) for m in order})
        print(f"round {r + 1}: {json.dumps(rounds[-1])}", file=sys.stderr)

    def med(master, op, key):
        return statistics.median(x[master][op][key] for x in rounds)

    print(f"rows {args.rows:,}, {args.rounds} rounds of {args.runs} runs, taskset -c {args.cpus}")
    for op in ("union", "selection"):
        growth = statistics.median(x["local[1]"][op]["engine"] / x["local[4]"][op]["engine"]
                                   for x in rounds)
        print(f"{op}: engine local[4] {med('local[4]', op, 'engine'):.3f} s, local[1] "
              f"{med('local[1]', op, 'engine'):.3f} s, local[1]/local[4] {growth:.2f} "
              f"(target at least 2.5: {'met' if growth >= 2.5 else 'not met'})")
    for op in ("union", "selection", "product", "ordered union"):
        ratio = med("local[4]", op, "ratio")
        verdict = "" if op in ("product", "ordered union") else \
            f" (target at most 1.0: {'met' if ratio <= 1.0 else 'not met'})"
        print(f"{op} on local[4]: engine {med('local[4]', op, 'engine'):.3f} s, Spark's own "
              f"{med('local[4]', op, 'spark'):.3f} s, engine/Spark {ratio:.2f}{verdict}")
    for op in ("pass-through", "read-only"):
        print(f"{op} mapInArrow without the engine on local[4]: {med('local[4]', op, 'engine'):.3f}"
              f" s, Spark's filter {med('local[4]', op, 'spark'):.3f} s, ratio "
              f"{med('local[4]', op, 'ratio'):.2f}")
    ratio = med("local[4]", "hand-off", "ratio")
    print(f"hand-off on local[4]: to_spark + from_spark {med('local[4]', 'hand-off', 'engine'):.3f}"
          f" s, createDataFrame {med('local[4]', 'hand-off', 'spark'):.3f} s, ratio {ratio:.2f} "
          f"(target at most 2: {'met' if ratio <= 2.0 else 'not met'})")
    own = "Spark's round trip"
    print(f"Spark's own round trip on local[4]: createDataFrame + toArrow "
          f"{med('local[4]', own, 'engine'):.3f} s, ratio to createDataFrame "
          f"{med('local[4]', own, 'ratio'):.2f}")


if __name__ == "__main__":
    main()
