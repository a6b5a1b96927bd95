#!/usr/bin/env python3
"""Round trips of tables between pyarrow and the engine through the Arrow C stream: pyarrow's
streams imported into the engine's tables and exported back, read by pyarrow and checked value
for value and by pyarrow's own full validation.

    arrow_pyarrow.py HELPER   (HELPER: the module built from arrow_pyarrow_helper.cpp)
"""
import ctypes
import struct
import sys

import pyarrow as pa


class Stream(ctypes.Structure):
    _fields_ = [(name, ctypes.c_void_p)
                for name in ("get_schema", "get_next", "get_last_error", "release",
                             "private_data")]


HELPER = ctypes.CDLL(sys.argv[1])
HELPER.dbms_round_trip.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int,
                                   ctypes.c_char_p, ctypes.c_size_t]
HELPER.dbms_round_trip_lent.argtypes = [ctypes.c_void_p, ctypes.c_void_p,
                                        ctypes.POINTER(ctypes.c_size_t), ctypes.c_size_t]
HELPER.dbms_import_types.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_size_t]
AUTOMATIC, UTF8, BINARY = 0, 1, 2
failures = []


def check(condition, label):
    if not condition:
        failures.append(label)
        print("FAIL:", label)


def reader_of(table, batch_rows=None):
    batches = table.to_batches(max_chunksize=batch_rows) if batch_rows else table.to_batches()
    return pa.RecordBatchReader.from_batches(table.schema, batches)


def round_trip(table, text=AUTOMATIC, batch_rows=None):
    """The table through the engine and back: (pyarrow table, None), or (None, the refusal as
    kind|column|message)."""
    source, result = Stream(), Stream()
    reader_of(table, batch_rows)._export_to_c(ctypes.addressof(source))
    message = ctypes.create_string_buffer(1024)
    status = HELPER.dbms_round_trip(ctypes.addressof(source), ctypes.addressof(result), text,
                                    message, len(message))
    check(source.release is None, "the engine released the stream it imported")
    if status != 0:
        return None, message.value.decode()
    back = pa.RecordBatchReader._import_from_c(ctypes.addressof(result)).read_all()
    back.validate(full=True)
    return back, None


def as_bytes(values):
    return [v.encode() if isinstance(v, str) else v for v in values]


def values_and_types():
    """Every type the engine takes, in many batches, each column's values as the engine's text."""
    text = ["", "a", "with\0NUL", "caf\u00e9", "x" * 70000, "\U0001F600"]
    rows = len(text)
    floats = [0.0, -0.0, 0.1, 1e30, 123456789.0, -2.5]
    table = pa.table({
        "utf8": pa.array(text, pa.string()),
        "large": pa.array(text, pa.large_string()),
        "view": pa.array(text, pa.string_view()),
        "bin": pa.array([b"\xff\xfe", b"", b"\0", b"ok", b"\xc3", b"\xa9"], pa.binary()),
        "largeBin": pa.array([t.encode() for t in text], pa.large_binary()),
        "i8": pa.array([-128, 127, 0, -1, 5, 6], pa.int8()),
        "u16": pa.array([0, 65535, 1, 2, 3, 4], pa.uint16()),
        "i32": pa.array([-2**31, 2**31 - 1, 0, 1, 2, 3], pa.int32()),
        "i64": pa.array([-2**63, 2**63 - 1, 0, 1, 2, 3], pa.int64()),
        "u64": pa.array([2**64 - 1, 0, 1, 2, 3, 4], pa.uint64()),
        "f32": pa.array(floats, pa.float32()),
        "f64": pa.array(floats, pa.float64()),
    })
    assert table.num_rows == rows
    return table


def test_every_type_over_many_batches():
    table = values_and_types()
    back, refused = round_trip(table, batch_rows=2)
    check(refused is None, f"every type imported: {refused}")
    if back is None:
        return
    check(back.num_rows == table.num_rows, "as many rows back")
    check(back.column_names == table.column_names, "the same column names back")
    for name in ("utf8", "large", "view", "largeBin"):
        check(back.schema.field(name).type == pa.string(), f"{name} back as utf8")
        check(as_bytes(back.column(name).to_pylist()) == as_bytes(table.column(name).to_pylist()),
              f"{name} back value for value")
    # Two bytes of one character split between two values: neither value is UTF-8 on its own.
    check(back.schema.field("bin").type == pa.binary(), "bin back as binary")
    check(back.column("bin").to_pylist() == table.column("bin").to_pylist(), "bin value for value")
    for name in ("i8", "u16", "i32", "i64", "u64"):
        check(back.column(name).to_pylist() == [str(v) for v in table.column(name).to_pylist()],
              f"{name} back as decimal text")
    # The shortest text that reads back as the same number of the column's width.
    for name, width in (("f32", "f"), ("f64", "d")):
        texts = back.column(name).to_pylist()
        for text, value in zip(texts, table.column(name).to_pylist()):
            check(struct.unpack(width, struct.pack(width, float(text)))[0] == value,
                  f"{name}: {text} reads back as {value}")
        check(texts[2] == "0.1", f"{name}: 0.1 as {texts[2]}")
    check(back.column("f64").to_pylist() == ["0", "-0", "0.1", "1e+30", "123456789", "-2.5"],
          f"f64 as text: {back.column('f64').to_pylist()}")
    metadata = back.schema.field("i64").metadata
    check(metadata == {b"dbms.type": b"INTEGER", b"dbms.width": b"0"},
          f"the engine's type text in the field's metadata: {metadata}")


def test_types_of_the_imported_columns():
    source = Stream()
    reader_of(pa.table({"n": pa.array([1], pa.int16()), "x": pa.array([1.5]),
                        "t": pa.array(["a"])}))._export_to_c(ctypes.addressof(source))
    types = ctypes.create_string_buffer(256)
    HELPER.dbms_import_types(ctypes.addressof(source), types, len(types))
    check(types.value == b"INTEGER|FLOAT|VARCHAR", f"the column types: {types.value}")


def test_shapes():
    million = pa.table({"a": pa.array([f"v{i % 1000}" for i in range(1_000_000)]),
                        "b": pa.array([str(i) for i in range(1_000_000)])})
    cases = [
        ("no rows", pa.table({"a": pa.array([], pa.string())}), None),
        ("one row", pa.table({"a": ["x"], "b": ["y"]}), None),
        ("a million rows in batches of 65,536", million, 65536),
    ]
    for label, table, batch_rows in cases:
        back, refused = round_trip(table, batch_rows=batch_rows)
        check(refused is None and back.column_names == table.column_names and
              all(back.column(n).equals(table.column(n)) for n in table.column_names), label)


def test_pyarrow_reads_the_lent_bytes_in_place():
    """pyarrow's data buffer of each column is the one the column's bytes were lent in."""
    table = pa.table({"a": ["one", "two"], "b": [b"\xff", b"x"]})
    source, result = Stream(), Stream()
    reader_of(table)._export_to_c(ctypes.addressof(source))
    addresses = (ctypes.c_size_t * 2)()
    status = HELPER.dbms_round_trip_lent(ctypes.addressof(source), ctypes.addressof(result),
                                         addresses, 2)
    check(status == 0, "the lending round trip")
    back = pa.RecordBatchReader._import_from_c(ctypes.addressof(result)).read_all()
    for k in range(2):
        data = back.column(k).chunks[0].buffers()[2]
        check(data.address == addresses[k], f"column {k}: data at {data.address:#x}, lent at "
                                            f"{addresses[k]:#x}")


def test_text_option():
    table = pa.table({"bad": pa.array([b"\xff"]), "good": pa.array([b"ok"])})
    for text, expected in ((AUTOMATIC, [pa.binary(), pa.string()]),
                           (BINARY, [pa.binary(), pa.binary()])):
        back, _ = round_trip(table, text)
        check([f.type for f in back.schema] == expected, f"text option {text}: {back.schema}")


def test_refusals():
    cases = [
        ("a null value", pa.table({"ok": ["a", "b"], "c": ["a", None]}), "arrowUnsupported", "c"),
        ("a null number", pa.table({"n": pa.array([1, None])}), "arrowUnsupported", "n"),
        ("a list", pa.table({"l": pa.array([[1]])}), "arrowUnsupported", "l"),
        ("a boolean", pa.table({"b": pa.array([True])}), "arrowUnsupported", "b"),
        ("a dictionary", pa.table({"d": pa.array(["a"]).dictionary_encode()}),
         "arrowUnsupported", "d"),
        ("a timestamp", pa.table({"t": pa.array([0], pa.timestamp("s"))}), "arrowUnsupported",
         "t"),
    ]
    for label, table, kind, column in cases:
        back, refused = round_trip(table)
        check(back is None and refused.split("|")[:2] == [kind, column], f"{label}: {refused}")


def main():
    test_every_type_over_many_batches()
    test_types_of_the_imported_columns()
    test_shapes()
    test_pyarrow_reads_the_lent_bytes_in_place()
    test_text_option()
    test_refusals()
    if failures:
        print(f"{len(failures)} checks failed")
        return 1
    print("pyarrow round trips passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
