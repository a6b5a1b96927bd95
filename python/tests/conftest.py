"""Fixtures shared by the package's tests."""

import pytest

import dbms


@pytest.fixture
def engine():
    with dbms.Engine() as e:
        yield e


@pytest.fixture
def people(engine):
    """A table T(id INTEGER, name VARCHAR(20)) of three rows in engine."""
    engine.create_table("T", [("id", "INTEGER"), ("name", "VARCHAR(20)")])
    engine.insert_many("T", [("1", "Ada"), ("2", "Bob"), ("3", "Cy")])
    return engine.table("T")


def snapshot(engine):
    """Everything an engine holds that a call could change: every table, in order."""
    return [
        (t.name, t.columns, t.fetchall())
        for t in (engine.table(name) for name in dict.fromkeys(engine.tables()))
    ] + [engine.tables()]
