"""The engine's tables and operations on Apache Spark DataFrames.

A table of the engine becomes a Spark DataFrame through Arrow (``to_spark``) and a DataFrame
becomes a table of an engine (``from_spark``); a table is also written as a folder of Parquet
files, one file per partition, that ``spark.read.parquet`` reads, and such a folder (Spark's own
output included) is read back into an engine (``to_parquet``, ``from_parquet``).

The operations ``selection``, ``projection``, ``rename``, ``union`` and ``product`` take
DataFrames of text columns and return DataFrames whose rows are computed by the engine inside
Spark's Python workers, batch by batch through Arrow:

- selection, projection and rename run on each partition's batches (``mapInArrow``);
- product streams the larger DataFrame's batches past the smaller one, which is collected once
  and broadcast to every worker;
- union groups both DataFrames by a hash of the whole row (``cogroup().applyInArrow``), so that
  all copies of a row, from either side, meet in one group; the engine's union of each group's
  two tables is the union's rows of that group, and the groups together hold the rows of one
  engine's union of the whole tables, as a multiset. With ``ordered=True`` every row carries its
  side and its position, and the result is sorted on them at the end, which gives one engine's
  order at the price of two extra columns through the shuffle and one more shuffle for the sort.

Each operation is first run by an engine on the driver on empty tables of the DataFrames'
columns: that gives the result's columns and raises the engine's ``dbms.Error`` at once for a
column that does not exist or tables that cannot be united. A failure inside a worker travels
to the driver in the worker's exception text; ``engine_errors()`` (used by ``from_spark``)
turns it back into the ``dbms.Error`` class of the engine's kind.

Values are text: a DataFrame's columns must be strings (or binary), and a null is refused by the
engine. There are no transactions: a DataFrame computed twice is computed by new engines.
"""

from __future__ import annotations

import base64
import contextlib
import json
import os
import re
import uuid
from collections.abc import Iterator, Sequence
from functools import partial

import pyarrow as pa
import pyarrow.parquet as pq

import dbms

__all__ = [
    "to_spark",
    "from_spark",
    "to_parquet",
    "from_parquet",
    "selection",
    "projection",
    "rename",
    "union",
    "product",
    "engine_errors",
]

# Hidden columns of the ordered union: which side a row came from, and its position there.
_SIDE = "__dbms_side"
_POS = "__dbms_pos"
# The union's group of a row, from a hash of the whole row.
_BUCKET = "__dbms_bucket"

# How a worker's dbms.Error is written into the text of the exception Spark reports.
_ERROR_MARK = "DBMS-ENGINE-ERROR:"
_ERROR_RE = re.compile(re.escape(_ERROR_MARK) + r"([A-Za-z0-9+/=]+):END")

# The most bytes to_spark puts into one Arrow batch for a partition it was asked for.
_BATCH_BYTES = 1 << 30

# The most rows one product output batch holds: the smaller table times a slice of the larger.
_PRODUCT_BATCH_ROWS = 1 << 20


# ---------------------------------------------------------------------------------------------
# Errors


class _WorkerFailure(RuntimeError):
    """A dbms.Error raised in a Spark worker, carried as text to the driver."""


# The parts of a dbms.Error besides its class, kind and message that travel with it.
_DETAILS = ("table", "column", "column_type", "value", "given", "taken")


def _carry(err: BaseException) -> _WorkerFailure:
    payload = {
        "class": type(err).__name__,
        "kind": getattr(err, "kind", ""),
        "message": getattr(err, "message", str(err)),
        "details": {name: getattr(err, name) for name in _DETAILS if hasattr(err, name)},
    }
    encoded = base64.b64encode(json.dumps(payload).encode()).decode()
    return _WorkerFailure(f"{_ERROR_MARK}{encoded}:END ({type(err).__name__}: {err})")


def _engine_error_from(text: str) -> BaseException | None:
    """The dbms.Error that a worker's exception text carries, or None."""
    found = _ERROR_RE.search(text)
    if found is None:
        return None
    payload = json.loads(base64.b64decode(found.group(1)))
    cls = getattr(dbms, payload["class"], None)
    if not (isinstance(cls, type) and issubclass(cls, dbms.Error)):
        cls = dbms.Error
    return cls(payload["message"], payload["kind"], payload["details"])


@contextlib.contextmanager
def engine_errors() -> Iterator[None]:
    """Raise a failure of the engine inside a Spark worker as its ``dbms.Error`` class.

    Wrap the action that runs a DataFrame of this module (``collect()``, ``write``, ...)::

        with dbms.spark.engine_errors():
            rows = dbms.spark.selection(df, "name", "Ann").collect()

    Spark's own exception stays chained as ``__cause__``.
    """
    try:
        yield
    except dbms.Error:
        raise
    except Exception as exc:  # Spark's exception classes differ between its versions.
        err = _engine_error_from(str(exc))
        if err is None:
            raise
        raise err from exc


def _in_worker(run):
    """Runs a worker's generator, turning its dbms.Error into text Spark carries home."""

    def wrapped(*args):
        os.environ.setdefault("DBMS_THREADS", "1")
        try:
            yield from run(*args)
        except dbms.Error as err:
            raise _carry(err) from None

    return wrapped


def _in_worker_call(run):
    """As _in_worker, for a worker's function that returns its result."""

    def wrapped(*args):
        os.environ.setdefault("DBMS_THREADS", "1")
        try:
            return run(*args)
        except dbms.Error as err:
            raise _carry(err) from None

    return wrapped


# ---------------------------------------------------------------------------------------------
# Arrow helpers


def _arrow_schema(df) -> pa.Schema:
    """The Arrow schema of a DataFrame of text columns, duplicate names kept."""
    from pyspark.sql.types import BinaryType, StringType

    fields = []
    for field in df.schema.fields:
        if isinstance(field.dataType, StringType):
            fields.append(pa.field(field.name, pa.string()))
        elif isinstance(field.dataType, BinaryType):
            fields.append(pa.field(field.name, pa.binary()))
        else:
            raise TypeError(
                f"column {field.name!r} is {field.dataType.simpleString()}: "
                "the engine takes text columns only (cast it to string)"
            )
    return pa.schema(fields)


def _spark_schema(schema: pa.Schema):
    from pyspark.sql import types as T

    def spark_type(t: pa.DataType):
        if pa.types.is_binary(t) or pa.types.is_large_binary(t):
            return T.BinaryType()
        if t == pa.int8():
            return T.ByteType()
        if t == pa.int64():
            return T.LongType()
        return T.StringType()

    return T.StructType([T.StructField(f.name, spark_type(f.type), True) for f in schema])


def _positional(schema: pa.Schema) -> pa.Schema:
    """The schema under the names _0, _1, ...: Spark matches a worker's output columns by name,
    which two columns of one name (a projection or a product can make them) would confuse."""
    return pa.schema([pa.field(f"_{i}", f.type) for i, f in enumerate(schema)])


def _named(df, schema: pa.Schema):
    """A worker's positional output under the result's own names, duplicates kept."""
    return df.toDF(*schema.names)


def _plain(data: pa.Table | pa.RecordBatch) -> pa.Table:
    """A table the engine imports: large and view forms of text and bytes made plain."""
    if isinstance(data, pa.RecordBatch):
        data = pa.Table.from_batches([data])
    if not data.columns:
        return data
    casts = []
    for f in data.schema:
        if pa.types.is_large_binary(f.type) or pa.types.is_binary_view(f.type):
            casts.append(pa.field(f.name, pa.binary()))
        elif pa.types.is_large_string(f.type) or pa.types.is_string_view(f.type):
            casts.append(pa.field(f.name, pa.string()))
        else:
            casts.append(f)
    target = pa.schema(casts)
    return data if target == data.schema else data.cast(target)


class _Worker:
    """An engine in a worker, for the tables of one batch, group or partition, each loaded under
    a name of its own (the engine keeps every table made in it until it is closed)."""

    def __init__(self) -> None:
        self.engine = dbms.Engine()
        self.count = 0

    def load(self, data: pa.Table | pa.RecordBatch):
        self.count += 1
        return self.engine.from_arrow(f"part{self.count}", _plain(data))

    def close(self) -> None:
        self.engine.close()


def _out(result, schema: pa.Schema) -> Iterator[pa.RecordBatch]:
    """The batches of an engine's result, under the names Spark was promised."""
    if len(result) == 0:
        return
    yield from _as_table(result, schema).to_batches()


def _on_driver(op, types, *schemas: pa.Schema) -> pa.Schema:
    """Runs the operation on empty tables of the given columns: the result's columns, or the
    engine's dbms.Error raised here on the driver. ``types(names, *schemas)`` gives the Arrow
    type of each result column from the columns it came from (bytes stay bytes)."""
    with dbms.Engine() as engine:
        tables = [engine.from_arrow(f"in{i}", s.empty_table()) for i, s in enumerate(schemas)]
        names = [column[0] for column in op(engine, *tables).columns]
    return pa.schema([pa.field(n, t) for n, t in zip(names, types(names, *schemas))])


def _same_places(names, schema: pa.Schema):
    return schema.types


def _first_of_name(names, schema: pa.Schema):
    return [schema.field(schema.names.index(n)).type for n in names]


def _either_bytes(names, first: pa.Schema, second: pa.Schema):
    return [
        pa.binary() if pa.binary() in (a, b) else pa.string()
        for a, b in zip(first.types, second.types)
    ]


def _side_by_side(names, first: pa.Schema, second: pa.Schema):
    return first.types + second.types


# ---------------------------------------------------------------------------------------------
# Hand-off


def to_spark(spark, table, partitions: int | None = None):
    """A Spark DataFrame of an engine table's rows, in the table's order, through Arrow.

    ``table`` is a ``dbms.Table`` (or any object with ``__arrow_c_stream__``). Its columns
    become string columns (binary where the engine exports bytes that are not UTF-8).
    ``partitions`` asks for that many partitions (fewer when the table has fewer rows), each a
    consecutive slice of the rows in order (past 1 GiB a partition, through a range
    repartition on the rows' positions); by default a partition holds the session's
    ``spark.sql.execution.arrow.maxRecordsPerBatch`` rows.

    The table's Arrow batches go to Spark as they are and become rows in the tasks that read
    them, not on the driver: Spark would otherwise turn a table under its
    ``spark.sql.execution.arrow.localRelationThreshold`` into rows held in the query's plan,
    which costs more to make and much more to read back. The two settings are changed on the
    session for the call and put back after it.
    """
    data = pa.table(table)
    names = data.schema.names
    data = data.rename_columns(_positional(data.schema).names)
    if partitions is not None and partitions < 1:
        raise ValueError("partitions must be at least 1")
    settings = {"spark.sql.execution.arrow.localRelationThreshold": "0"}
    if partitions is not None and data.num_rows:
        if data.nbytes > partitions * _BATCH_BYTES:
            # Batches that large could pass what an Arrow text column holds: Spark's own
            # batches instead, ranged into the partitions on each row's position.
            data = data.append_column(_POS, pa.array(range(data.num_rows), pa.int64()))
            with _session_settings(spark, settings):
                df = spark.createDataFrame(data, schema=_spark_schema(data.schema))
            return _spread(df, partitions).drop(_POS).toDF(*names)
        # One Arrow batch for each partition: Spark makes a partition of each batch it is given
        # and splits none that is within its batch size.
        rows = data.num_rows
        bounds = [rows * part // partitions for part in range(partitions + 1)]
        batches = [
            data.slice(start, stop - start).combine_chunks().to_batches()[0]
            for start, stop in zip(bounds, bounds[1:])
            if stop > start
        ]
        data = pa.Table.from_batches(batches, data.schema)
        largest = max(batch.num_rows for batch in batches)
        settings["spark.sql.execution.arrow.maxRecordsPerBatch"] = str(largest)
    with _session_settings(spark, settings):
        df = spark.createDataFrame(data, schema=_spark_schema(data.schema))
    return df.toDF(*names)


def _spread(df, partitions: int):
    from pyspark.sql import functions as F

    return df.repartitionByRange(partitions, F.col(_POS)).sortWithinPartitions(_POS)


@contextlib.contextmanager
def _session_settings(spark, settings: dict[str, str]) -> Iterator[None]:
    """The session's settings changed for the length of the block, then put back."""
    before = {key: spark.conf.get(key) for key in settings}
    try:
        for key, value in settings.items():
            spark.conf.set(key, value)
        yield
    finally:
        for key, value in before.items():
            spark.conf.set(key, value)


def from_spark(engine, name: str, df):
    """Makes the table ``name`` in ``engine`` from a DataFrame's rows, in the DataFrame's order.

    The rows come to the driver as Arrow batches (``DataFrame.toArrow``) and into the engine
    through ``engine.from_arrow``; a failure of the engine inside the workers that compute the
    DataFrame is raised as its ``dbms.Error`` class. Returns the new table.
    """
    _arrow_schema(df)  # refuses a column that is not text before any work is done
    with engine_errors():
        data = df.toArrow()
    return engine.from_arrow(name, _plain(data))


def to_parquet(table, folder: str | os.PathLike, partitions: int = 1) -> list[str]:
    """Writes an engine table into ``folder`` (made if missing, which must hold no Parquet file)
    as ``partitions`` Parquet files through pyarrow, consecutive slices of the rows in order.

    ``spark.read.parquet(folder)`` reads it. Returns the paths of the files written.
    """
    if partitions < 1:
        raise ValueError("partitions must be at least 1")
    data = pa.table(table)
    os.makedirs(folder, exist_ok=True)
    if _parquet_files(folder):
        raise FileExistsError(f"{os.fspath(folder)} already holds Parquet files")
    rows = data.num_rows
    paths = []
    for part in range(partitions):
        start, stop = rows * part // partitions, rows * (part + 1) // partitions
        path = os.path.join(folder, f"part-{part:05d}.parquet")
        pq.write_table(data.slice(start, stop - start), path)
        paths.append(path)
    return paths


def _parquet_files(folder) -> list[str]:
    names = sorted(
        n for n in os.listdir(folder) if n.endswith(".parquet") and not n.startswith(("_", "."))
    )
    return [os.path.join(folder, n) for n in names]


def from_parquet(engine, name: str, folder: str | os.PathLike):
    """Makes the table ``name`` in ``engine`` from a folder of Parquet files (``to_parquet``'s
    or Spark's ``df.write.parquet``), the files taken in the order of their names."""
    files = _parquet_files(folder)
    if not files:
        raise FileNotFoundError(f"no Parquet file in {os.fspath(folder)}")
    parts = [pq.read_table(f) for f in files]
    return engine.from_arrow(name, _plain(pa.concat_tables(parts)))


# ---------------------------------------------------------------------------------------------
# Operations of one partition at a time


def _map_batches(op, schema: pa.Schema, batches: Iterator[pa.RecordBatch]):
    # An engine for each batch: the engine keeps every table made in it, and the batches of a
    # partition would otherwise pile up in one. The result's Arrow buffers outlive the engine.
    for batch in batches:
        if batch.num_rows == 0:
            continue
        worker = _Worker()
        try:
            out = list(_out(op(worker.engine, worker.load(batch)), schema))
        finally:
            worker.close()
        yield from out


def _per_partition(df, op, types):
    schema = _on_driver(op, types, _arrow_schema(df))
    wire = _positional(schema)
    run = partial(_in_worker(_map_batches), op, wire)
    return _named(df.mapInArrow(run, _spark_schema(wire)), schema)


def _selection(column, value, engine, t):
    return engine.selection(t, column, value)


def _projection(columns, engine, t):
    return engine.projection(t, columns)


def _rename(names, engine, t):
    return engine.rename(t, names)


def selection(df, column: str, value: str):
    """The rows of ``df`` whose value in ``column`` equals ``value`` exactly, in order.

    Raises the engine's ``dbms.Error`` when ``df`` has no such column."""
    return _per_partition(df, partial(_selection, column, value), _same_places)


def projection(df, columns: Sequence[str]):
    """The named columns of ``df`` in the order of ``columns``, as the engine projects them."""
    return _per_partition(df, partial(_projection, list(columns)), _first_of_name)


def rename(df, names: Sequence[str]):
    """``df`` with its columns renamed to ``names``, as the engine renames them."""
    return _per_partition(df, partial(_rename, list(names)), _same_places)


# ---------------------------------------------------------------------------------------------
# Union


def _union_group(columns: int, ordered: bool, schema: pa.Schema, left: pa.Table, right: pa.Table):
    """The engine's union of one group's two tables (with side and position when ordered)."""
    worker = _Worker()
    try:
        if not ordered:
            return _as_table(worker.engine.union(worker.load(left), worker.load(right)), schema)
        # Rows of a group arrive in no particular order: put each side in its own order, so
        # that the engine keeps the first of equal rows, and carry the positions beside.
        left, right = left.sort_by(_POS), right.sort_by(_POS)
        data = schema.remove(len(schema) - 1).remove(len(schema) - 2)
        united = _as_table(
            worker.engine.union(
                worker.load(left.select(range(columns))), worker.load(right.select(range(columns)))
            ),
            data,
        )
        tail = united.slice(left.num_rows)
        side = pa.array([0] * left.num_rows + [1] * tail.num_rows, pa.int8())
        pos = pa.concat_arrays(
            [left.column(_POS).combine_chunks(), _first_positions(tail, right, columns)]
        )
        return united.append_column(schema.field(_SIDE), side).append_column(
            schema.field(_POS), pos
        )
    finally:
        worker.close()


def _as_table(result, schema: pa.Schema) -> pa.Table:
    """An engine result as an Arrow table under the names and types Spark was promised."""
    table = pa.table(result).rename_columns(schema.names)
    return table if table.schema == schema else table.cast(schema)


def _first_positions(tail: pa.Table, right: pa.Table, columns: int) -> pa.Array:
    """The position in ``right`` of the first row equal to each row of ``tail``.

    ``tail`` holds the rows the engine took from the second table: distinct rows of ``right``,
    each at its first occurrence, in ``right``'s order."""
    if tail.num_rows == 0:
        return pa.array([], pa.int64())
    keys = [f"c{i}" for i in range(columns)]
    firsts = (
        right.select(range(columns))
        .rename_columns(keys)
        .append_column(_POS, right.column(_POS))
        .group_by(keys, use_threads=False)
        .aggregate([(_POS, "min")])
    )
    numbered = tail.rename_columns(keys).append_column(
        "__row", pa.array(range(tail.num_rows), pa.int64())
    )
    joined = numbered.join(firsts, keys, join_type="inner", use_threads=False).sort_by("__row")
    return joined.column(f"{_POS}_min").combine_chunks()


# The group keys found for each count of groups and of shuffle partitions: Spark's hash of a
# number is the same in every session.
_keys_found: dict[tuple[int, int], list[int]] = {}


def _group_keys(spark, groups: int, shuffle: int) -> list[int]:
    """``groups`` distinct numbers, the g-th of which Spark's hash partitioning into ``shuffle``
    partitions sends to partition g modulo ``shuffle``. The result's rows do not depend on them
    (equal rows get one key whatever the keys are), only how evenly the groups share the
    partitions."""
    from pyspark.sql import functions as F

    found = _keys_found.get((groups, shuffle))
    if found is not None:
        return found
    wanted = -(-groups // shuffle)  # keys needed for each partition
    span = 64 * shuffle * wanted
    while True:
        numbers = spark.range(span).select(F.col("id").cast("int").alias("k"))
        places = numbers.select("k", F.pmod(F.hash("k"), F.lit(shuffle)).alias("p")).collect()
        by_place: dict[int, list[int]] = {}
        for row in places:
            by_place.setdefault(row.p, []).append(row.k)
        if len(by_place) == shuffle and all(len(k) >= wanted for k in by_place.values()):
            break
        span *= 4
    keys = [by_place[g % shuffle][g // shuffle] for g in range(groups)]
    _keys_found[(groups, shuffle)] = keys
    return keys


def union(df1, df2, ordered: bool = False, partitions: int | None = None):
    """The engine's union of two DataFrames: the rows of ``df1``, then each row of ``df2`` not
    already among them, a row repeated in ``df2`` taken once.

    Both are grouped by a hash of the whole row into ``partitions`` groups (the session's
    ``spark.sql.shuffle.partitions`` by default), spread evenly over the shuffle's partitions,
    and each group is united by an engine. The
    result equals one engine's union as a multiset; with ``ordered=True`` also in its order
    (``df1``'s rows in ``df1``'s order, then ``df2``'s in ``df2``'s), at the cost of carrying
    each row's side and position and sorting on them at the end. Raises the engine's
    ``dbms.Error`` when the DataFrames' column names differ.
    """
    from pyspark.sql import functions as F

    left_schema, right_schema = _arrow_schema(df1), _arrow_schema(df2)
    schema = _on_driver(lambda e, a, b: e.union(a, b), _either_bytes, left_schema, right_schema)
    if partitions is None:
        partitions = int(df1.sparkSession.conf.get("spark.sql.shuffle.partitions"))
    if partitions < 1:
        raise ValueError("partitions must be at least 1")
    columns = len(schema)
    if columns == 0:
        return df1

    wire = _positional(schema)
    spark = df1.sparkSession
    # Each row's group is a hash of the whole row; the group's key is a number that Spark's
    # shuffle sends to a partition of its own (up to the shuffle's partition count), so that
    # the groups spread evenly over the partitions rather than as the shuffle's own hash of the
    # group numbers would put them, some together and some partitions empty.
    keys = _group_keys(spark, partitions, int(spark.conf.get("spark.sql.shuffle.partitions")))
    bucket = F.element_at(
        F.array(*[F.lit(k) for k in keys]), F.pmod(F.hash(*wire.names), F.lit(partitions)) + 1
    ).alias(_BUCKET)
    left, right = df1.toDF(*wire.names), df2.toDF(*wire.names)
    if ordered:
        wire = pa.schema([*wire, pa.field(_SIDE, pa.int8()), pa.field(_POS, pa.int64())])
        left = left.withColumn(_POS, F.monotonically_increasing_id())
        right = right.withColumn(_POS, F.monotonically_increasing_id())
    group = _in_worker_call(_union_group)

    def run(left_rows: pa.Table, right_rows: pa.Table) -> pa.Table:
        return group(columns, ordered, wire, left_rows, right_rows)

    grouped = left.groupBy(bucket).cogroup(right.groupBy(bucket))
    united = grouped.applyInArrow(run, _spark_schema(wire))
    if ordered:
        united = united.orderBy(_SIDE, _POS).drop(_SIDE, _POS)
    return _named(united, schema)


# ---------------------------------------------------------------------------------------------
# Product


# The last broadcast table a worker process read, by the token the driver gave it.
_broadcast_table: dict[str, pa.Table] = {}


def _small_table(token: str, broadcast) -> pa.Table:
    """The broadcast table, read once per worker process (Spark reuses its Python workers)."""
    table = _broadcast_table.get(token)
    if table is None:
        table = pa.ipc.open_stream(broadcast.value).read_all()
        _broadcast_table.clear()
        _broadcast_table[token] = table
    return table


def _product_batches(small_first: bool, token: str, broadcast, schema: pa.Schema, batches):
    worker = _Worker()
    try:
        small_data = _small_table(token, broadcast)
        if small_data.num_rows == 0:
            return
        small = worker.load(small_data)
        step = max(1, _PRODUCT_BATCH_ROWS // small_data.num_rows)
        for batch in batches:
            for start in range(0, batch.num_rows, step):
                big = worker.load(batch.slice(start, step))
                result = (
                    worker.engine.product(small, big)
                    if small_first
                    else worker.engine.product(big, small)
                )
                yield from _out(result, schema)
    finally:
        worker.close()


def product(df1, df2):
    """The engine's product of two DataFrames: ``df1``'s columns then ``df2``'s, each row of
    ``df1`` with each row of ``df2``.

    The smaller DataFrame (by rows, counted first) is collected on the driver and broadcast;
    the other's partitions are streamed past it. When ``df1`` is the larger one the result is
    in one engine's order; otherwise the rows are the same, grouped by ``df2``'s partitions.
    """
    left_schema, right_schema = _arrow_schema(df1), _arrow_schema(df2)
    schema = _on_driver(lambda e, a, b: e.product(a, b), _side_by_side, left_schema, right_schema)
    rows1, rows2 = df1.count(), df2.count()
    small_first = rows1 < rows2
    small_df, big_df = (df1, df2) if small_first else (df2, df1)
    with engine_errors():
        small = _plain(small_df.toArrow())
    sink = pa.BufferOutputStream()
    with pa.ipc.new_stream(sink, small.schema) as writer:
        writer.write_table(small)
    shared = big_df.sparkSession.sparkContext.broadcast(sink.getvalue().to_pybytes())
    wire = _positional(schema)
    token = uuid.uuid4().hex
    run = partial(_in_worker(_product_batches), small_first, token, shared, wire)
    return _named(big_df.mapInArrow(run, _spark_schema(wire)), schema)
