"""dbms.spark against one engine: every operation on DataFrames of 0, 1, 1,000 and 200,000 rows
in 1 to 16 partitions gives the rows one engine gives for the same tables (as a multiset, and in
its order where that is asked for), values with blanks, quotes, NUL bytes and 70,000 bytes among
them; the hand-off through Arrow and through Parquet folders both ways; the engine's failures
raised on the driver as its dbms.Error classes; and a worker killed in the middle retried.

DBMS_SPARK_FULL=1 runs every partition count from 1 to 16 at every size.
"""

import collections
import os

import pytest

import dbms

pa = pytest.importorskip("pyarrow")
pytest.importorskip("pyspark")
import dbms.spark as ds  # noqa: E402

pytestmark = pytest.mark.skipif(not dbms.has_arrow, reason="built without the Arrow exchange")

# Values that a text path could mangle: blanks, both quotes, NUL bytes, non-ASCII, 70,000 bytes.
ODD = ["", " ", "  two leading", "trailing  ", 'say "hi"', "it's", "a\x00b", "\x00", "é漢字",
       "tab\there", "line\nend"]
LONG = "x" * 70_000

FULL = os.environ.get("DBMS_SPARK_FULL") == "1"
PARTITIONS = list(range(1, 17)) if FULL else [1, 2, 3, 7, 16]
BIG_PARTITIONS = PARTITIONS if FULL else [1, 16]
SIZES = [(0, PARTITIONS), (1, PARTITIONS), (1000, PARTITIONS), (200_000, BIG_PARTITIONS)]
CASES = [(rows, parts) for rows, counts in SIZES for parts in counts]


def columns(rows, seed):
    """Three text columns of `rows` rows with repeats inside the table (every value of `key`
    recurs) and, between two seeds, rows in common; the odd values spread through them, and
    a 70,000-byte value in every 997th row from the 997th (not in the small tables a product
    pairs with every row of a large one)."""

    def name(i):
        if i % 997 == 996:
            return LONG
        return ODD[(i + seed) % len(ODD)] if i % 5 == 0 else f"n{i % 11}"

    key = [f"k{(i * 7 + seed) % max(1, rows // 3)}" for i in range(rows)]
    name = [name(i) for i in range(rows)]
    tag = [f"t{(i + seed) % 4}" for i in range(rows)]
    return pa.table({c: pa.array(v, pa.string()) for c, v in
                     [("key", key), ("name", name), ("tag", tag)]})


def rows_of(data):
    """The rows of an engine table, an Arrow table or a DataFrame's Arrow form, as tuples of
    bytes (so that text and binary columns compare alike)."""
    table = pa.table(data)
    cols = [c.cast(pa.binary()).to_pylist() for c in table.columns]
    return list(zip(*cols)) if cols else []


def same_multiset(a, b):
    return collections.Counter(a) == collections.Counter(b)


@pytest.fixture(scope="module")
def engine():
    with dbms.Engine() as e:
        yield e


_names = iter(range(1_000_000))


def load(engine, data):
    """An engine table of an Arrow table, under a fresh name."""
    return engine.from_arrow(f"t{next(_names)}", data)


def frame(spark, engine, data, parts):
    return ds.to_spark(spark, load(engine, data), partitions=parts)


def collected(df):
    with ds.engine_errors():
        return rows_of(df.toArrow())


@pytest.mark.parametrize("rows,parts", CASES)
def test_row_operations_equal_one_engine(spark, engine, rows, parts):
    data = columns(rows, 0)
    t = load(engine, data)
    df = ds.to_spark(spark, t, partitions=parts)
    assert df.rdd.getNumPartitions() == min(parts, rows)
    value = "k1" if rows else "anything"
    for got, want in [
        (ds.selection(df, "key", value), engine.selection(t, "key", value)),
        (ds.selection(df, "name", LONG), engine.selection(t, "name", LONG)),
        (ds.projection(df, ["tag", "key", "tag"]), engine.projection(t, ["tag", "key", "tag"])),
        (ds.rename(df, ["a", "b", "c"]), engine.rename(load(engine, data), ["a", "b", "c"])),
    ]:
        assert list(got.columns) == [c[0] if isinstance(c, tuple) else c for c in want.columns]
        # Row operations keep the DataFrame's order, which is the table's.
        assert collected(got) == rows_of(want)


@pytest.mark.parametrize("rows,parts", CASES)
def test_union_equals_one_engine(spark, engine, rows, parts):
    first, second = columns(rows, 0), columns(rows // 2 + 1, 3)
    t1, t2 = load(engine, first), load(engine, second)
    df1, df2 = ds.to_spark(spark, t1, partitions=parts), ds.to_spark(spark, t2, partitions=parts)
    want = rows_of(engine.union(t1, t2))
    assert same_multiset(collected(ds.union(df1, df2, partitions=parts)), want)
    assert collected(ds.union(df1, df2, ordered=True, partitions=parts)) == want
    # The second table's repeated rows are taken once, and its rows already in the first not at
    # all, which a union of the two DataFrames in Spark would not do.
    assert collected(ds.union(df2, df2, ordered=True)) == rows_of(engine.union(t2, t2))


@pytest.mark.parametrize("groups,shuffle", [(16, 16), (7, 16), (20, 8)])
def test_union_groups_spread_over_the_shuffles_partitions(spark, groups, shuffle):
    # Group g's key must be sent by Spark's hash partitioning to partition g modulo the count.
    from pyspark.sql import functions as F

    keys = ds._group_keys(spark, groups, shuffle)
    assert len(set(keys)) == groups
    placed = (
        spark.createDataFrame([(k,) for k in keys], "k int")
        .repartition(shuffle, "k")
        .select("k", F.spark_partition_id().alias("p"))
        .collect()
    )
    assert sorted((row.k, row.p) for row in placed) == sorted(
        (k, g % shuffle) for g, k in enumerate(keys)
    )


@pytest.mark.parametrize("rows,parts", [(0, 1), (1, 1), (1000, 3), (1000, 16), (10_000, 7)])
def test_product_equals_one_engine(spark, engine, rows, parts):
    big, small = columns(rows, 0), columns(min(rows, 17), 5)
    tb, ts = load(engine, big), load(engine, small)
    dfb, dfs = ds.to_spark(spark, tb, partitions=parts), ds.to_spark(spark, ts)
    # The larger first: streamed in order past the broadcast smaller one, one engine's order.
    assert collected(ds.product(dfb, dfs)) == rows_of(engine.product(tb, ts))
    got = ds.product(dfs, dfb)
    assert list(got.columns) == ["key", "name", "tag"] * 2
    assert same_multiset(collected(got), rows_of(engine.product(ts, tb)))


def test_union_of_tables_with_repeated_column_names(spark, engine):
    # A product's columns repeat names; such a table still unites with itself by position.
    data = columns(50, 1)
    t = load(engine, data)
    p = engine.product(t, load(engine, data.slice(0, 2)))
    df = ds.to_spark(spark, p, partitions=3)
    assert collected(ds.union(df, df, ordered=True)) == rows_of(engine.union(p, p))


def test_bytes_that_are_not_utf8_stay_bytes(spark, engine):
    data = pa.table({"a": pa.array([b"\xff\xfe", b"ok", b"\xc3", b"ok"], pa.binary()),
                     "b": ["1", "2", "3", "2"]})
    t = load(engine, data)
    df = ds.to_spark(spark, t, partitions=2)
    assert [f.dataType.simpleString() for f in df.schema.fields] == ["binary", "string"]
    for got, want in [
        (ds.rename(df, ["x", "y"]), engine.rename(t, ["x", "y"])),
        (ds.projection(df, ["b", "a"]), engine.projection(t, ["b", "a"])),
        (ds.selection(df, "b", "2"), engine.selection(t, "b", "2")),
        (ds.union(df, df, ordered=True), engine.union(t, t)),
    ]:
        assert collected(got) == rows_of(want)
    assert rows_of(ds.from_spark(engine, "bytes_back", df)) == rows_of(data)


ARROW_SETTINGS = ["spark.sql.execution.arrow.localRelationThreshold",
                  "spark.sql.execution.arrow.maxRecordsPerBatch"]


@pytest.mark.parametrize("parts", [None, 1, 5])
def test_hand_off_through_arrow_both_ways(spark, engine, parts):
    data = columns(1000, 2)
    t = load(engine, data)
    before = [spark.conf.get(key) for key in ARROW_SETTINGS]
    df = ds.to_spark(spark, t, partitions=parts)
    # The settings to_spark changes for its call are the session's own again after it.
    assert [spark.conf.get(key) for key in ARROW_SETTINGS] == before
    assert [f.dataType.simpleString() for f in df.schema.fields] == ["string"] * 3
    back = ds.from_spark(engine, f"back{parts}", df)
    assert back.name == f"back{parts}"
    assert [c[0] if isinstance(c, tuple) else c for c in back.columns] == ["key", "name", "tag"]
    assert rows_of(back) == rows_of(data)


def test_hand_off_into_partitions_past_a_batchs_bytes(spark, engine, monkeypatch):
    # Partitions too large for one Arrow batch each are made by ranging the rows on position.
    monkeypatch.setattr(ds, "_BATCH_BYTES", 1)
    data = columns(1000, 4)
    df = ds.to_spark(spark, load(engine, data), partitions=3)
    assert 1 < df.rdd.getNumPartitions() <= 3
    assert df.columns == ["key", "name", "tag"]
    assert collected(df) == rows_of(data)


def test_hand_off_of_an_empty_table(spark, engine):
    empty = columns(0, 0)
    df = ds.to_spark(spark, load(engine, empty))
    assert df.columns == ["key", "name", "tag"] and df.count() == 0
    assert rows_of(ds.from_spark(engine, "back_empty", df)) == []


@pytest.mark.parametrize("parts", [1, 4])
def test_parquet_folders_both_ways(spark, engine, tmp_path, parts):
    data = columns(1000, 4)
    t = load(engine, data)
    folder = tmp_path / "out"
    paths = ds.to_parquet(t, folder, partitions=parts)
    assert len(paths) == parts and all(os.path.exists(p) for p in paths)
    # Back into an engine as written, in order.
    assert rows_of(ds.from_parquet(engine, f"pq{parts}", folder)) == rows_of(data)
    # Spark reads the folder; Spark need not keep the files' order, so a multiset.
    df = spark.read.parquet(str(folder))
    assert same_multiset(collected(df), rows_of(data))
    # Spark's own Parquet output, read back into an engine.
    spark_folder = tmp_path / "spark"
    ds.selection(df, "tag", "t1").write.parquet(str(spark_folder))
    back = ds.from_parquet(engine, f"pq_spark{parts}", spark_folder)
    assert same_multiset(rows_of(back), rows_of(engine.selection(t, "tag", "t1")))
    with pytest.raises(FileExistsError):
        ds.to_parquet(t, folder)


def engine_failure(call):
    with pytest.raises(dbms.Error) as caught:
        call()
    return caught.value


def test_failures_raise_the_engines_error_on_the_driver(spark, engine):
    data = columns(100, 0)
    t = load(engine, data)
    other = load(engine, data.rename_columns(["key", "tag", "name"]))
    df, df_other = ds.to_spark(spark, t), ds.to_spark(spark, other)
    for spark_call, engine_call in [
        (lambda: ds.selection(df, "missing", "x"), lambda: engine.selection(t, "missing", "x")),
        (lambda: ds.union(df, df_other), lambda: engine.union(t, other)),
        (lambda: ds.union(df, df_other, ordered=True), lambda: engine.union(t, other)),
        (lambda: ds.rename(df, ["only"]), lambda: engine.rename(t, ["only"])),
    ]:
        got, want = engine_failure(spark_call), engine_failure(engine_call)
        assert type(got) is type(want) and got.kind == want.kind and got.kind


def test_failure_inside_a_worker_reaches_the_driver_as_the_engines_error(spark, engine):
    # The engine refuses a null value; only the worker that meets the row finds out.
    with_null = pa.table({"key": ["a", None, "c"], "name": ["1", "2", "3"]})
    want = engine_failure(lambda: load(engine, with_null))
    df = spark.createDataFrame(with_null).repartition(3)
    for call in [lambda: collected(ds.selection(df, "name", "2")),
                 lambda: ds.from_spark(engine, "never", ds.projection(df, ["key"]))]:
        got = engine_failure(call)
        assert type(got) is type(want) and got.kind == want.kind
    assert "never" not in engine.tables()


def test_a_killed_worker_is_retried_and_the_result_is_right(spark, engine, kill_folder):
    data, other = columns(20_000, 0), columns(10_000, 3)
    t1, t2 = load(engine, data), load(engine, other)
    df1, df2 = ds.to_spark(spark, t1, partitions=4), ds.to_spark(spark, t2, partitions=4)
    (kill_folder / "armed").write_text("")
    try:
        got = collected(ds.union(df1, df2, ordered=True))
    finally:
        (kill_folder / "armed").unlink()
    assert (kill_folder / "fired").exists(), "no worker was killed"
    assert got == rows_of(engine.union(t1, t2))
