"""Type stubs of the dbms package."""

from types import TracebackType
from typing import Any, Iterable, Iterator, Literal, Mapping, Optional, Sequence, Tuple, Type, Union

__version__: str
engine_version: str
has_arrow: bool

Value = Union[str, bytes]
TableArg = Union["Table", str]

class Table:
    """A table of text values: one of an engine's catalog, or an operation's result."""

    @property
    def name(self) -> str:
        """The table's name."""
    @property
    def columns(self) -> list[Tuple[str, str]]:
        """The columns as (name, type) pairs, in order."""
    def __len__(self) -> int:
        """The number of rows."""
    def __iter__(self) -> Iterator[Tuple[str, ...]]:
        """The rows in order, each a tuple of str."""
    def fetchall(self) -> list[Tuple[str, ...]]:
        """Every row as a list of tuples of str."""
    def to_pylist(self) -> list[dict[str, str]]:
        """Every row as a dict from column name to value."""
    def to_pandas(self) -> Any:
        """The table as a pandas DataFrame, through pyarrow."""
    def __arrow_c_stream__(self, requested_schema: object = ...) -> object:
        """The table as an Arrow C stream in a PyCapsule; the values are lent, not copied."""
    def arrow(self, text: Literal["auto", "utf8", "binary"] = ...) -> "_ArrowExport":
        """The table for an Arrow consumer with its text columns typed as chosen."""

class _ArrowExport:
    """A table for an Arrow consumer (Table.arrow)."""

    def __arrow_c_stream__(self, requested_schema: object = ...) -> object:
        """The table as an Arrow C stream in a PyCapsule."""

class Engine:
    """An in-memory database: a catalog of tables and the console language."""

    def __init__(self, threads: int = 0) -> None:
        """A new, empty engine; threads: the most threads an operation may use (0: all)."""
    def close(self) -> None:
        """Releases the engine and its tables."""
    @property
    def closed(self) -> bool:
        """Whether close() has been called."""
    def __enter__(self) -> "Engine":
        """Returns the engine itself."""
    def __exit__(
        self,
        exc_type: Optional[Type[BaseException]],
        exc: Optional[BaseException],
        tb: Optional[TracebackType],
    ) -> Literal[False]:
        """Closes the engine."""
    def execute(self, line: Value) -> str:
        """Runs one statement line and returns what the shell prints for it."""
    def tables(self) -> list[str]:
        """The names of the catalog's tables, in creation order."""
    def table(self, name: str) -> Table:
        """The first table of that name in the catalog."""
    def create_table(self, name: str, columns: Iterable[Tuple[str, str]]) -> Table:
        """Adds a table of the given (column, type) pairs and returns it."""
    def insert(self, name: str, row: Sequence[Value]) -> None:
        """Inserts one row into every table of that name."""
    def insert_many(self, name: str, rows: Iterable[Sequence[Value]]) -> int:
        """Inserts rows, every one or none; returns how many."""
    def selection(self, table: TableArg, column: str, value: str) -> Table:
        """The rows whose value in column equals value."""
    def projection(self, table: TableArg, columns: Sequence[str]) -> Table:
        """The named columns, in the order given."""
    def rename(self, table: TableArg, names: Sequence[str]) -> Table:
        """A copy of the table with its columns renamed."""
    def union(self, first: TableArg, second: TableArg) -> Table:
        """The rows of first, then those of second not among them yet."""
    def product(self, first: TableArg, second: TableArg, name: Optional[str] = ...) -> Table:
        """The Cartesian product."""
    def from_arrow(self, name: str, source: Any) -> Table:
        """Adds a table made from an object with __arrow_c_stream__ and returns it."""
    def to_pandas(self, name: str) -> Any:
        """The catalog's table of that name as a pandas DataFrame."""

class Warning(Exception):
    """Not raised by the engine."""

class Error(Exception):
    """A failure of the engine or of a call to it."""

    kind: str
    message: str
    table: str
    column: str
    column_type: str
    value: str
    given: int
    taken: int
    statement: str
    def __init__(
        self, message: str = ..., kind: str = ..., details: Optional[Mapping[str, object]] = ...
    ) -> None:
        """An error of the given kind and details."""

class InterfaceError(Error):
    """A misuse of the package itself."""

class DatabaseError(Error):
    """A failure of the engine."""

class DataError(DatabaseError):
    """A value or a row that does not fit its table."""

class OperationalError(DatabaseError):
    """A failure of memory or a file."""

class IntegrityError(DatabaseError):
    """Not raised."""

class InternalError(DatabaseError):
    """A failure the engine does not name."""

class ProgrammingError(DatabaseError):
    """A missing table or column, a syntax error, a closed engine."""

class NotSupportedError(DatabaseError):
    """A statement the package does not carry out."""

class OutOfMemoryError(OperationalError, MemoryError):
    """The engine could not allocate memory."""
