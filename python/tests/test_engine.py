"""The package's interface: every name, the values it hands back, its errors."""

import os
import subprocess
import sys
import textwrap

import pytest

import dbms
from conftest import snapshot


def test_table_interface(engine, people):
    assert people.name == "T"
    assert people.columns == [("id", "INTEGER"), ("name", "VARCHAR(20)")]
    assert len(people) == 3
    assert list(people) == [("1", "Ada"), ("2", "Bob"), ("3", "Cy")]
    assert people.fetchall() == list(people)
    assert people.to_pylist() == [
        {"id": "1", "name": "Ada"},
        {"id": "2", "name": "Bob"},
        {"id": "3", "name": "Cy"},
    ]
    assert repr(people) == "<dbms.Table T: 2 columns, 3 rows>"
    assert engine.tables() == ["T"]
    assert repr(engine) == "<dbms.Engine with 1 tables>"


def test_catalog_table_sees_later_rows(engine, people):
    rows = iter(people)
    assert next(rows) == ("1", "Ada")
    engine.insert("T", ["4", "Di"])
    assert len(people) == 4
    assert engine.table("T").fetchall()[-1] == ("4", "Di")


def test_iteration_crosses_batches(engine):
    engine.create_table("N", [("n", "INTEGER")])
    count = 2500  # more than one batch of the row iterator
    assert engine.insert_many("N", ([str(i)] for i in range(count))) == count
    assert [int(row[0]) for row in engine.table("N")] == list(range(count))


def test_values_keep_their_bytes(engine):
    engine.create_table("B", [("v", "VARCHAR(8)")])
    values = [b"\xff\xfe", b"a\x00b", "é€😀".encode(), b"", b"x" * 70000]
    engine.insert_many("B", [[v] for v in values])
    got = [row[0] for row in engine.table("B")]
    # Invalid UTF-8 comes back as lone surrogates, which encode to the stored bytes again.
    assert [g.encode("utf-8", "surrogateescape") for g in got] == values
    assert got[2] == "é€😀"
    # A str with such surrogates goes in as those bytes.
    engine.insert("B", [got[0]])
    assert engine.table("B").fetchall()[-1][0].encode("utf-8", "surrogateescape") == b"\xff\xfe"


def test_operations(engine, people):
    selected = engine.selection("T", "name", "Bob")
    assert (selected.name, selected.fetchall()) == ("TEMP", [("2", "Bob")])
    assert selected.columns == people.columns
    projected = engine.projection(people, ["name", "id"])
    assert projected.name == "T Projection"
    assert projected.fetchall() == [("Ada", "1"), ("Bob", "2"), ("Cy", "3")]
    renamed = engine.rename(people, ["key", "who"])
    assert renamed.columns == [("key", "INTEGER"), ("who", "VARCHAR(20)")]
    assert people.columns == [("id", "INTEGER"), ("name", "VARCHAR(20)")]
    more = engine.create_table("U", people.columns)
    engine.insert_many("U", [("3", "Cy"), ("9", "Zed")])
    assert engine.union(people, more).fetchall() == people.fetchall() + [("9", "Zed")]
    product = engine.product("T", more)
    assert product.name == "T Product"
    assert [c for c, _ in product.columns] == ["id", "name", "id", "name"]
    assert product.fetchall() == [a + b for a in people for b in more]
    assert engine.product(people, more, name="P").name == "P"
    # Results are not entered into the catalog, and operations take results as well.
    assert engine.tables() == ["T", "U"]
    assert engine.selection(product, "name", "Ada").fetchall()[0] == ("1", "Ada", "3", "Cy")


def test_execute_returns_what_the_shell_prints(engine):
    assert engine.execute("CREATE TABLE K ( a INTEGER ) ;").startswith("TokenList: CREATE  TABLE")
    out = engine.execute('INSERT INTO K VALUES FROM ( 7 ) ;')
    assert out.startswith("TokenList: INSERT  INTO  K")
    assert engine.table("K").fetchall() == [("7",)]
    shown = engine.execute("SHOW K ;")
    assert shown.endswith("-------------\na\nINTEGER\n\n7\n-------------\n--------------------------\n")
    shell = os.environ.get("DBMS_SHELL")
    if shell:
        # The same lines through the shell print the same, after its start-up tables and prompts.
        lines = "CREATE TABLE K ( a INTEGER ) ;\nINSERT INTO K VALUES FROM ( 7 ) ;\nSHOW K ;\n"
        printed = subprocess.run([shell], input=lines.encode(), capture_output=True).stdout
        assert printed.decode().endswith(shown + "Enter DBMS Commands: ")


def test_context_manager_and_close():
    with dbms.Engine() as e:
        t = e.create_table("T", [("a", "INTEGER")])
        e.insert("T", ["1"])
        kept = e.projection(t, ["a"])
        assert not e.closed
    assert e.closed
    # A result outlives its engine; a catalog table and the engine's calls do not.
    assert kept.fetchall() == [("1",)]
    for call in (lambda: len(t), lambda: e.tables(), lambda: e.insert("T", ["2"]),
                 lambda: e.execute("SHOW T ;"), lambda: e.selection(kept, "a", "1")):
        with pytest.raises(dbms.ProgrammingError) as raised:
            call()
        assert raised.value.kind == "engineClosed"
    assert repr(e) == "<dbms.Engine closed>"
    e.close()  # twice is harmless


def test_exception_in_block_is_not_swallowed():
    with pytest.raises(KeyError):
        with dbms.Engine() as e:
            raise KeyError("x")
    assert e.closed


def test_error_family():
    assert issubclass(dbms.DatabaseError, dbms.Error)
    assert issubclass(dbms.Error, Exception)
    for cls in (dbms.DataError, dbms.OperationalError, dbms.ProgrammingError,
                dbms.IntegrityError, dbms.InternalError, dbms.NotSupportedError):
        assert issubclass(cls, dbms.DatabaseError)
    assert issubclass(dbms.OutOfMemoryError, MemoryError)
    assert issubclass(dbms.OutOfMemoryError, dbms.OperationalError)


# Each failure: the call, its class, its kind, the details it must carry.
FAILURES = [
    ("missing table", lambda e: e.table("Nope"), dbms.ProgrammingError, "noSuchTable",
     {"table": "Nope"}),
    ("insert into a missing table", lambda e: e.insert("Nope", ["1"]), dbms.ProgrammingError,
     "noSuchTable", {"table": "Nope"}),
    ("selection on a missing table", lambda e: e.selection("Nope", "id", "1"),
     dbms.ProgrammingError, "noSuchTable", {"table": "Nope"}),
    ("missing column", lambda e: e.selection("T", "age", "1"), dbms.ProgrammingError,
     "noSuchColumn", {"column": "age"}),
    ("row too short", lambda e: e.insert("T", ["4"]), dbms.DataError, "sizesDoNotMatch",
     {"table": "T", "given": 1, "taken": 2}),
    ("last row of a batch too long", lambda e: e.insert_many("T", [["4", "D"], ["5", "E", "x"]]),
     dbms.DataError, "sizesDoNotMatch", {"given": 3, "taken": 2}),
    ("union of other columns", lambda e: e.union("T", e.projection("T", ["name"])),
     dbms.ProgrammingError, "notUnionCompatible", {"table": "T"}),
    ("rename with too few names", lambda e: e.rename("T", ["a"]), dbms.ProgrammingError,
     "renameCountMismatch", {"given": 1, "taken": 2}),
    ("INSERT of a quoted integer", lambda e: e.execute('INSERT INTO T VALUES FROM ( "4" , "D" ) ;'),
     dbms.DataError, "valueOfWrongForm", {"table": "T", "column": "id", "value": '"4"',
                                          "column_type": "INTEGER"}),
    ("INSERT of too many values", lambda e: e.execute('INSERT INTO T VALUES FROM ( 4 , "D" , 5 ) ;'),
     dbms.DataError, "tooManyValues", {"table": "T", "taken": 2}),
    ("INSERT of too few values", lambda e: e.execute("INSERT INTO T VALUES FROM ( 4 ) ;"),
     dbms.DataError, "tooFewValues", {"table": "T", "given": 1, "taken": 2}),
    ("SHOW of a missing table", lambda e: e.execute("SHOW Nope ;"), dbms.ProgrammingError,
     "noSuchTable", {"table": "Nope"}),
    ("EXIT", lambda e: e.execute("EXIT ;"), dbms.NotSupportedError, "exitStatement", {}),
    ("syntax error", lambda e: e.execute("CREATE T ;"), dbms.ProgrammingError, "syntaxError",
     {"statement": "CREATE", "value": "T"}),
    ("no semicolon", lambda e: e.execute("SHOW T"), dbms.ProgrammingError, "missingSemicolon",
     {"value": "T"}),
    ("INSERT from a relation", lambda e: e.execute("INSERT INTO T VALUES FROM RELATION ;"),
     dbms.NotSupportedError, "notImplemented", {}),
]


@pytest.mark.parametrize("label,call,cls,kind,details", FAILURES, ids=[f[0] for f in FAILURES])
def test_failure_raises_its_class_and_changes_nothing(engine, people, label, call, cls, kind,
                                                      details):
    before = snapshot(engine)
    with pytest.raises(cls) as raised:
        call(engine)
    assert raised.value.kind == kind
    for name, value in details.items():
        assert getattr(raised.value, name) == value, name
    assert snapshot(engine) == before
    # The engine and the interpreter go on.
    engine.insert("T", ["9", "Zed"])
    assert len(people) == 4


def test_save_that_cannot_write(engine, people, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    (tmp_path / "T.txt").mkdir()  # SAVE cannot replace a folder by its file
    before = snapshot(engine)
    with pytest.raises(dbms.OperationalError) as raised:
        engine.execute("SAVE T ;")
    assert raised.value.kind == "fileNotWritten"
    assert snapshot(engine) == before


def test_wrong_argument_types(engine, people):
    for call in (lambda: engine.insert("T", [1, "a"]), lambda: engine.selection(3, "id", "1"),
                 lambda: engine.create_table("X", [("a",)]), lambda: engine.insert("T", 5)):
        with pytest.raises(TypeError):
            call()
    assert engine.tables() == ["T"]


def test_catalog_table_of_another_engine(engine, people):
    with dbms.Engine() as other:
        with pytest.raises(dbms.ProgrammingError) as raised:
            other.selection(people, "id", "1")
        assert raised.value.kind == "otherEngine"
        # A result belongs to no catalog and goes anywhere.
        assert len(other.selection(engine.projection(people, ["id"]), "id", "1")) == 1


def test_memory_failure_is_a_memory_error(tmp_path):
    if os.environ.get("DBMS_ASAN"):
        pytest.skip("AddressSanitizer needs the whole address space")
    script = textwrap.dedent("""
        import resource, dbms
        e = dbms.Engine(threads=1)
        e.create_table("T", [("v", "VARCHAR(100)")])
        e.insert_many("T", [["x" * 100] for _ in range(20000)])
        resource.setrlimit(resource.RLIMIT_AS, (2 << 30, 2 << 30))
        try:
            e.product("T", "T")  # 400 million rows of 200 bytes
        except MemoryError as failure:
            assert isinstance(failure, dbms.OutOfMemoryError), type(failure)
            assert failure.kind == "outOfMemory"
        else:
            raise SystemExit("no MemoryError")
        assert e.tables() == ["T"] and len(e.table("T")) == 20000
        print("survived")
    """)
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                          timeout=120)
    assert done.returncode == 0, done.stderr
    assert done.stdout == "survived\n"


def public_names(cls):
    return {n for n in dir(cls) if not n.startswith("_")} | (
        {"__arrow_c_stream__"} & set(dir(cls)))


def test_every_name_has_a_docstring_and_a_stub():
    import ast
    import pathlib

    stub = ast.parse((pathlib.Path(dbms.__file__).parent / "__init__.pyi").read_text())
    stubbed = {node.name: {item.name for item in node.body if isinstance(item, ast.FunctionDef)}
               for node in stub.body if isinstance(node, ast.ClassDef)}
    assert (pathlib.Path(dbms.__file__).parent / "py.typed").exists()
    for name in dbms.__all__:
        obj = getattr(dbms, name)
        if isinstance(obj, type):
            assert obj.__doc__, name
            assert name in stubbed, name
    for cls in (dbms.Engine, dbms.Table):
        for name in public_names(cls):
            assert getattr(cls, name).__doc__, f"{cls.__name__}.{name}"
            assert name in stubbed[cls.__name__], f"{cls.__name__}.{name} has no stub"
