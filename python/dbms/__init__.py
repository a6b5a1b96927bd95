"""The dbms engine from Python: an in-memory database of text tables.

    import dbms
    with dbms.Engine() as e:
        e.create_table("T", [("id", "INTEGER"), ("name", "VARCHAR(20)")])
        e.insert("T", ("1", "Ada"))
        print(e.execute("SHOW T ;"))

Failures raise dbms.Error or one of its subclasses, named as in PEP 249; the engine is left as
it was before the failed call. There are no transactions: a call that succeeds is kept.
"""

from ._dbms import Engine, Table, engine_version, has_arrow

__all__ = [
    "Engine",
    "Table",
    "Error",
    "Warning",
    "InterfaceError",
    "DatabaseError",
    "DataError",
    "OperationalError",
    "IntegrityError",
    "InternalError",
    "ProgrammingError",
    "NotSupportedError",
    "OutOfMemoryError",
    "engine_version",
    "has_arrow",
]

__version__ = engine_version


class Warning(Exception):  # noqa: A001 - the name PEP 249 gives it
    """Not raised by the engine; present for PEP 249's family of names."""


class Error(Exception):
    """A failure of the engine or of a call to it.

    kind is the engine's failure kind as a string ("noSuchTable", "sizesDoNotMatch", ...);
    table, column, column_type, value, given, taken and statement (a syntax error's keyword)
    are the parts of the request that the engine names for that kind ("" or 0 where it names none); str(error) is the message the
    console prints for it.
    """

    def __init__(self, message="", kind="", details=None):
        super().__init__(message)
        details = details or {}
        self.kind = kind
        self.message = message
        self.table = details.get("table", "")
        self.column = details.get("column", "")
        self.column_type = details.get("column_type", "")
        self.value = details.get("value", "")
        self.given = details.get("given", 0)
        self.taken = details.get("taken", 0)
        self.statement = details.get("statement", "")

    def __str__(self):
        return self.message.rstrip("\n") or self.kind

    def __repr__(self):
        return f"{type(self).__name__}(kind={self.kind!r}, message={self.message!r})"


class InterfaceError(Error):
    """A misuse of the package itself."""


class DatabaseError(Error):
    """A failure of the engine."""


class DataError(DatabaseError):
    """A value or a row that does not fit its table."""


class OperationalError(DatabaseError):
    """A failure of the machine: memory or a file."""


class IntegrityError(DatabaseError):
    """Not raised: the engine enforces no keys."""


class InternalError(DatabaseError):
    """A failure the engine does not name."""


class ProgrammingError(DatabaseError):
    """A missing table or column, tables that do not go together, a syntax error, a closed
    engine."""


class NotSupportedError(DatabaseError):
    """A statement the package does not carry out (EXIT: close the Engine instead)."""


class OutOfMemoryError(OperationalError, MemoryError):
    """The engine could not allocate memory; the engine is as it was. Also a MemoryError."""


# Each failure kind's class.
_CLASSES = {
    "noSuchTable": ProgrammingError,
    "noSuchColumn": ProgrammingError,
    "notUnionCompatible": ProgrammingError,
    "renameCountMismatch": ProgrammingError,
    "renameUnknownNames": ProgrammingError,
    "syntaxError": ProgrammingError,
    "missingSemicolon": ProgrammingError,
    "badFileName": ProgrammingError,
    "attributesDoNotMatch": ProgrammingError,
    "indexOutOfBounds": ProgrammingError,
    "notImplemented": NotSupportedError,
    "engineClosed": ProgrammingError,
    "otherEngine": ProgrammingError,
    "sizesDoNotMatch": DataError,
    "valueOfWrongForm": DataError,
    "tooManyValues": DataError,
    "tooFewValues": DataError,
    "columnDoesNotFit": DataError,
    "fileNotWritten": OperationalError,
    "outOfMemory": OutOfMemoryError,
    "exitStatement": NotSupportedError,
    "arrowUnsupported": DataError,
    "arrowStreamFailed": DataError,
    "notSupported": NotSupportedError,
}


def _error_from_engine(kind, message, details):
    """The exception for a failure of the extension module (called by it)."""
    if kind == "interrupted":
        return KeyboardInterrupt()
    if kind == "exitStatement":
        message = "EXIT ends the console; close the Engine instead"
    return _CLASSES.get(kind, InternalError)(message, kind, details)


def _table_to_pandas(self):
    """The table as a pandas DataFrame, through pyarrow (both must be installed)."""
    import pyarrow

    return pyarrow.table(self).to_pandas()


def _engine_to_pandas(self, name):
    """The catalog's table of that name as a pandas DataFrame (see Table.to_pandas)."""
    return self.table(name).to_pandas()


Table.to_pandas = _table_to_pandas
Engine.to_pandas = _engine_to_pandas
