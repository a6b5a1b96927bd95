"""Tables in and out through the Arrow C stream: pyarrow, polars, DuckDB, pandas, Parquet."""

import gc

import pytest

import dbms

pa = pytest.importorskip("pyarrow")
pl = pytest.importorskip("polars")
duckdb = pytest.importorskip("duckdb")
pd = pytest.importorskip("pandas")
pq = pytest.importorskip("pyarrow.parquet")

pytestmark = pytest.mark.skipif(not dbms.has_arrow, reason="built without the Arrow exchange")


def as_bytes(value):
    return value if isinstance(value, bytes) else value.encode("utf-8", "surrogateescape")


def rows_of(table):
    """A table's rows with every value as bytes, for comparing across utf8 and binary."""
    return [tuple(as_bytes(v) for v in row) for row in table]


def fill(engine, name, columns, rows):
    engine.create_table(name, [(c, "VARCHAR(20)") for c in columns])
    engine.insert_many(name, rows)
    return engine.table(name)


# Tables worth a round trip: the label, the column names, the rows (bytes or str).
SMALL = [
    ("empty", ["a", "b"], []),
    ("one row", ["a", "b"], [["1", "x"]]),
    ("NUL bytes", ["a"], [[b"a\x00b"], [b"\x00"], [b""]]),
    ("invalid UTF-8", ["a", "b"], [[b"\xff\xfe", "ok"], [b"\xc3", "é"]]),
    ("70,000-byte values", ["a"], [[b"x" * 70000], [b"y" * 70001]]),
]


@pytest.fixture(params=SMALL + [("1M rows", None, None)], ids=lambda p: p[0])
def source(request, engine):
    label, columns, rows = request.param
    if rows is None:
        a = fill(engine, "A", ["a"], [[str(i)] for i in range(1000)])
        b = fill(engine, "B", ["b"], [["b" + str(i)] for i in range(1000)])
        return engine.product(a, b, name="S")
    return fill(engine, "S", columns, rows)


def consumers():
    # Each takes a dbms.Table and gives an object from_arrow takes back.
    return {
        "pyarrow": lambda t: pa.table(t),
        "pyarrow reader": lambda t: pa.RecordBatchReader.from_stream(t),
        "polars": lambda t: pl.DataFrame(t),
        "polars from_arrow": lambda t: pl.from_arrow(t),
        "duckdb": lambda t: duckdb.sql("SELECT * FROM t"),
        "pandas": lambda t: t.to_pandas(),
    }


@pytest.mark.parametrize("via", list(consumers()))
def test_round_trip_equal_value_for_value(engine, source, via):
    expected = rows_of(source)
    names = [c for c, _ in source.columns]
    t = source  # the name DuckDB's query finds
    back = engine.from_arrow("Back", consumers()[via](t))
    assert [c for c, _ in back.columns] == names
    assert rows_of(back) == expected
    assert engine.tables()[-1] == "Back"


def test_export_types_and_values(engine):
    t = fill(engine, "T", ["text", "bytes"], [["é", b"\xff"], ["x", "y"]])
    got = pa.table(t)
    assert got.schema.field("text").type == pa.utf8()
    assert got.schema.field("bytes").type == pa.binary()
    assert got.column("text").to_pylist() == ["é", "x"]
    assert got.column("bytes").to_pylist() == [b"\xff", b"y"]
    assert pa.table(t.arrow(text="binary")).schema.field("text").type == pa.binary()
    assert pa.table(t.arrow(text="utf8")).schema.field("text").type == pa.utf8()
    with pytest.raises(ValueError):
        t.arrow(text="latin1")
    # The column types come back from the field metadata.
    engine.create_table("K", [("id", "INTEGER"), ("name", "VARCHAR(7)")])
    engine.insert("K", ["1", "a"])
    assert engine.from_arrow("K2", pa.table(engine.table("K"))).columns == [
        ("id", "INTEGER"), ("name", "VARCHAR(7)")]


def test_export_lends_the_column_bytes(engine):
    t = fill(engine, "T", ["a", "b"], [["alpha", "1"], ["beta", "2"]])
    got = pa.table(t)
    for i in range(2):
        data = got.column(i).chunk(0).buffers()[2]
        assert data.address == t._value_bytes_address(i)


def test_exported_values_outlive_changes_and_the_engine():
    e = dbms.Engine()
    t = fill(e, "T", ["a"], [["one"], ["two"]])
    exported = pa.table(t)
    reader = pa.RecordBatchReader.from_stream(t)
    e.insert("T", ["three"])
    e.create_table("More", [("a", "INTEGER")])  # the catalog grows and may move
    assert exported.column("a").to_pylist() == ["one", "two"]
    e.close()
    del t, e
    gc.collect()
    assert exported.column("a").to_pylist() == ["one", "two"]
    assert reader.read_all().column("a").to_pylist() == ["one", "two"]


def test_import_of_numbers_and_many_batches(engine):
    batch = pa.record_batch({"i": pa.array([1, -2], pa.int64()), "f": [0.5, 3.0],
                             "s": pa.array(["x", "y"], pa.large_utf8()),
                             "v": pa.array(["p", "q"], pa.string_view()),
                             "u8": pa.array([255, 0], pa.uint8())})
    reader = pa.RecordBatchReader.from_batches(batch.schema, [batch] * 500)
    t = engine.from_arrow("N", reader)
    assert t.columns[0] == ("i", "INTEGER")
    assert len(t) == 1000
    assert t.fetchall()[:2] == [("1", "0.5", "x", "p", "255"), ("-2", "3", "y", "q", "0")]


@pytest.mark.parametrize("kind", [pa.utf8(), pa.large_utf8(), pa.string_view(), pa.binary()],
                         ids=str)
def test_import_of_slices_and_chunks_that_widen(engine, kind):
    # A slice starts inside its buffers (an array offset, first offsets past 0); the chunks leave
    # blocks of values open between them, and later chunks hold longer values.
    chunks = [[f"a{i}" for i in range(37)], ["b" * 300, "", "c"], [f"d{i}" for i in range(5)],
              ["e" * 70000] + [f"f{i}" for i in range(20)]]
    whole = pa.chunked_array([pa.array(c, kind) for c in chunks])
    sliced = pa.table({"v": whole}).slice(3, 60)
    expected = [v for c in chunks for v in c][3:63]
    back = engine.from_arrow("S", sliced)
    assert [as_bytes(v) for (v,) in back] == [as_bytes(v) for v in expected]


REFUSED = [
    ("null", pa.table({"a": ["x", None]}), "a"),
    ("nested", pa.table({"ok": [1], "n": pa.array([[1, 2]])}), "n"),
    ("boolean", pa.table({"b": [True]}), "b"),
]


@pytest.mark.parametrize("label,source,column", REFUSED, ids=[r[0] for r in REFUSED])
def test_import_refusal_names_the_column_and_creates_nothing(engine, label, source, column):
    with pytest.raises(dbms.DataError) as raised:
        engine.from_arrow("R", source)
    assert raised.value.kind == "arrowUnsupported"
    assert raised.value.column == column
    assert engine.tables() == []


def test_from_arrow_wants_a_stream(engine):
    with pytest.raises(TypeError):
        engine.from_arrow("R", [1, 2])
    assert engine.tables() == []


def test_parquet_through_pyarrow_and_duckdb(engine, tmp_path):
    t = fill(engine, "T", ["a", "b"], [["1", "é"], ["2", b"\x00\xff"], ["3", ""]])
    expected = rows_of(t)
    path = str(tmp_path / "t.parquet")
    pq.write_table(pa.table(t), path)
    assert rows_of(engine.from_arrow("P", pq.read_table(path))) == expected
    path2 = str(tmp_path / "t2.parquet")
    duckdb.sql(f"COPY (SELECT * FROM t) TO '{path2}' (FORMAT parquet)")
    assert rows_of(engine.from_arrow("D", duckdb.sql(f"SELECT * FROM '{path2}'"))) == expected


def test_to_pandas(engine, people):
    frame = engine.to_pandas("T")
    assert list(frame.columns) == ["id", "name"]
    assert frame["name"].tolist() == ["Ada", "Bob", "Cy"]
