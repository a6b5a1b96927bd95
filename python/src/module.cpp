// The extension module dbms._dbms: the engine's types Engine and Table for Python, over the C++
// engine library. The package dbms (python/dbms/__init__.py) re-exports them and defines the
// exception classes; this module raises them through dbms._error_from_engine.
//
// Threads and the GIL. Every engine has one mutex, which each call holds while it works on that
// engine, so that calls on one engine from several threads run one after another (serialized);
// separate engines never wait for each other. The GIL is released while the engine works and
// while a call waits for the engine's mutex, and taken back once a batch of Python objects is to
// be made. A call never waits for an engine's mutex while it holds the GIL (lockEngine), and so
// a thread holding the mutex may always take the GIL: no deadlock.
//
// Interrupts. The relational operations run on the calling thread with the GIL released; on the
// main thread a SIGINT handler of the module's stands in front of the interpreter's meanwhile and
// sets the engine's interrupt flag, which the engine polls as it works: the operation stops having
// changed nothing, and the call raises KeyboardInterrupt. insert_many checks for signals between
// its batches and takes back the rows it added before it raises; execute raises once its line
// has run (the engine stops a SHOW early).
// Python's headers first, before any standard header, as Python asks.
// clang-format off
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
// clang-format on

#include <dbms/DBEngine.h>
#include <dbms/Error.h>
#include <dbms/Parserv4.h>
#include <dbms/Relation.h>
#include <dbms/Version.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>
#if __has_include(<dbms/Arrow.h>)
#include <dbms/Arrow.h>
#define DBMS_HAS_ARROW 1
#else
#define DBMS_HAS_ARROW 0
#endif

namespace py = pybind11;

// The engine's names, every one in namespace dbms.
using namespace dbms;  // NOLINT(google-build-using-namespace)

namespace {

// Every text this module gives to its exceptions, in one place.
const char kClosed[] = "the engine is closed";
const char kOtherEngine[] =
    "the table is in another engine's catalog: pass its name, or a table an operation returned";
const char kNotTable[] = "a table is a dbms.Table or the name of one (str)";
const char kNotValue[] = "a value is a str or bytes";
const char kColumnPair[] = "a column is a (name, type) pair of str";
const char kNoSuchTable[] = "No Relation with this name.";
const char kSizes[] = "Failure to insert: the sizes do not match.";
const char kOutOfMemory[] = "out of memory";
const char kNoArrow[] = "this build of the engine has no Arrow exchange";
const char kNotArrowStream[] =
    "from_arrow takes an object with __arrow_c_stream__ (a pyarrow table or record batch reader, "
    "a polars frame, a DuckDB result, a pandas frame)";
const char kTextOption[] = "text is \"auto\", \"utf8\" or \"binary\"";
const char kStreamCapsule[] = "arrow_array_stream";

// A failure of this module's own, raised as the dbms exception of its kind.
struct PackageError {
  PackageError(std::string kind, std::string message, std::string table = {}, std::size_t given = 0,
               std::size_t taken = 0)
      : kind(std::move(kind)),
        message(std::move(message)),
        table(std::move(table)),
        given(given),
        taken(taken) {}
  std::string kind;
  std::string message;
  std::string table;
  std::size_t given;
  std::size_t taken;
};

// The engine's failure kinds by name, as Error.kind gives them.
const char* kindName(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::noSuchTable:
      return "noSuchTable";
    case ErrorKind::noSuchColumn:
      return "noSuchColumn";
    case ErrorKind::sizesDoNotMatch:
      return "sizesDoNotMatch";
    case ErrorKind::notUnionCompatible:
      return "notUnionCompatible";
    case ErrorKind::renameCountMismatch:
      return "renameCountMismatch";
    case ErrorKind::renameUnknownNames:
      return "renameUnknownNames";
    case ErrorKind::fileNotWritten:
      return "fileNotWritten";
    case ErrorKind::valueOfWrongForm:
      return "valueOfWrongForm";
    case ErrorKind::tooManyValues:
      return "tooManyValues";
    case ErrorKind::tooFewValues:
      return "tooFewValues";
    case ErrorKind::exitStatement:
      return "exitStatement";
    case ErrorKind::syntaxError:
      return "syntaxError";
    case ErrorKind::missingSemicolon:
      return "missingSemicolon";
    case ErrorKind::notImplemented:
      return "notImplemented";
    case ErrorKind::badFileName:
      return "badFileName";
    case ErrorKind::attributesDoNotMatch:
      return "attributesDoNotMatch";
    case ErrorKind::indexOutOfBounds:
      return "indexOutOfBounds";
    case ErrorKind::interrupted:
      return "interrupted";
#if DBMS_HAS_ARROW
    case ErrorKind::arrowUnsupported:
      return "arrowUnsupported";
    case ErrorKind::arrowStreamFailed:
      return "arrowStreamFailed";
#endif
  }
  return "unknown";
}

// Text to Python: UTF-8 where it is valid, the other bytes kept as lone surrogates
// ("surrogateescape"), so that encoding the str the same way gives back the stored bytes.
PyObject* toStr(std::string_view text) {
  PyObject* str =
      PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "surrogateescape");
  if (str == nullptr) throw py::error_already_set();
  return str;
}

// Sets the dbms exception of kind as the current Python error.
void raiseKind(const std::string& kind, const std::string& message, const py::dict& details) {
  py::object factory = py::module_::import("dbms").attr("_error_from_engine");
  py::object error = factory(kind, message, details);
  PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
}

void translate(std::exception_ptr thrown) {
  try {
    if (thrown) std::rethrow_exception(thrown);
  } catch (const Error& failure) {
    const ErrorDetails& d = failure.details();
    py::dict details;
    details["table"] = py::reinterpret_steal<py::object>(toStr(d.table));
    details["column"] = py::reinterpret_steal<py::object>(toStr(d.column));
    details["column_type"] = py::reinterpret_steal<py::object>(toStr(d.columnType));
    details["value"] = py::reinterpret_steal<py::object>(toStr(d.value));
    details["given"] = d.given;
    details["taken"] = d.taken;
    details["closed"] = d.closed;
    details["statement"] = py::reinterpret_steal<py::object>(toStr(d.statement));
    raiseKind(kindName(failure.kind()), failure.what(), details);
  } catch (const PackageError& failure) {
    py::dict details;
    details["table"] = failure.table;
    details["given"] = failure.given;
    details["taken"] = failure.taken;
    raiseKind(failure.kind, failure.message, details);
  } catch (const std::bad_alloc&) {
    raiseKind("outOfMemory", kOutOfMemory, py::dict());
  }
}

// One engine and what guards it, shared by the Engine object and every Table of its catalog.
struct EngineState {
  std::mutex lock;
  std::unique_ptr<DBEngine> engine;  // null once closed
  std::atomic<bool> interrupt{false};
  // What execute's line prints, kept from line to line (under the mutex): a stream made for each
  // line took a tenth of execute("INSERT ...")'s time.
  std::ostringstream printed;
};

// Takes the engine's mutex, with the GIL held on entry and on return; the GIL is given up while
// the mutex is waited for.
std::unique_lock<std::mutex> lockEngine(EngineState& state) {
  std::unique_lock<std::mutex> held(state.lock, std::try_to_lock);
  if (!held.owns_lock()) {
    py::gil_scoped_release released;
    held.lock();
  }
  return held;
}

// The open engine of state, whose mutex the caller holds.
DBEngine& openEngine(EngineState& state) {
  if (!state.engine) throw PackageError{"engineClosed", kClosed};
  return *state.engine;
}

// A table as the package hands it out: either a table of an engine's catalog, reached by name
// (the first table of that name, which stays the same table: tables are never removed), seeing
// every later change; or a table an operation returned, held by the Table objects alone and
// never changed.
struct Table {
  std::shared_ptr<EngineState> owner;    // catalog tables
  std::string name;                      // catalog tables
  std::shared_ptr<const Relation> held;  // results

  // The table itself; for a catalog table the caller holds its engine's mutex.
  const Relation& get() const {
    if (held) return *held;
    return openEngine(*owner).getTableFromName(name);
  }
  // Runs f(table) with the table in hand, the GIL held throughout (f makes Python objects).
  template <class F>
  auto read(F&& f) const {
    if (held) return f(*held);
    std::unique_lock<std::mutex> guard = lockEngine(*owner);
    return f(get());
  }
};

// A table argument: a Table or the name of a table of the engine the call is made on.
Table tableArgument(const std::shared_ptr<EngineState>& state, const py::handle& argument) {
  if (py::isinstance<py::str>(argument)) return Table{state, argument.cast<std::string>(), {}};
  if (py::isinstance<Table>(argument)) {
    Table table = argument.cast<Table>();
    if (!table.held && table.owner != state) throw PackageError{"otherEngine", kOtherEngine};
    return table;
  }
  throw py::type_error(kNotTable);
}

// A value argument as bytes: str encoded as UTF-8 (lone surrogates from surrogateescape back to
// their bytes), or bytes as they are. The view is valid while value lives (and, for a str, while
// holder does).
std::string_view valueBytes(PyObject* value, py::object& holder) {
  if (PyUnicode_Check(value)) {
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(value, &size);
    if (data != nullptr) return std::string_view(data, static_cast<std::size_t>(size));
    PyErr_Clear();
    PyObject* encoded = PyUnicode_AsEncodedString(value, "utf-8", "surrogateescape");
    if (encoded == nullptr) throw py::error_already_set();
    holder = py::reinterpret_steal<py::object>(encoded);
    value = encoded;
  }
  if (PyBytes_Check(value)) {
    return std::string_view(PyBytes_AS_STRING(value),
                            static_cast<std::size_t>(PyBytes_GET_SIZE(value)));
  }
  throw py::type_error(kNotValue);
}

// Rows read from Python in one batch, their values as views into the Python objects (kept alive
// by the caller's sequence and the holders).
struct RowBatch {
  std::vector<std::string_view> values;
  std::vector<py::object> holders;
  std::size_t rows = 0;
};

// Reads one row (a sequence of values) into batch; refuses a row whose length is not width. The
// values are read while the GIL is given up: a list is taken as a tuple of its items, so that
// another thread emptying the list meanwhile frees none of them.
void readRow(const py::handle& row, std::size_t width, const std::string& table, RowBatch& batch) {
  py::object fast = py::reinterpret_steal<py::object>(
      PyList_Check(row.ptr()) ? PyList_AsTuple(row.ptr())
                              : PySequence_Fast(row.ptr(), "a row is a sequence of values"));
  if (!fast) throw py::error_already_set();
  const Py_ssize_t size = PySequence_Fast_GET_SIZE(fast.ptr());
  if (static_cast<std::size_t>(size) != width) {
    throw PackageError{"sizesDoNotMatch", kSizes, table, static_cast<std::size_t>(size), width};
  }
  PyObject** items = PySequence_Fast_ITEMS(fast.ptr());
  for (Py_ssize_t i = 0; i < size; ++i) {
    py::object holder;
    batch.values.push_back(valueBytes(items[i], holder));
    if (holder) batch.holders.push_back(std::move(holder));
  }
  batch.holders.push_back(std::move(fast));
  ++batch.rows;
}

// A column's type as the table listing writes it: "VARCHAR(20)", "INTEGER".
std::string typeText(const Attribute& column) {
  const std::string type = column.getType();
  if (type != "VARCHAR" && column.getWidth() == 0) return type;
  return type + "(" + std::to_string(column.getWidth()) + ")";
}

// The rows [first, last) of table as a list of tuples of str, made with the GIL held.
py::list rowsOf(const Relation& table, std::size_t first, std::size_t last) {
  const std::vector<Attribute>& columns = table.viewAttributes();
  std::vector<Attribute::Values> values;
  values.reserve(columns.size());
  for (const Attribute& column : columns) values.push_back(column.viewValues());
  py::list rows(last - first);
  for (std::size_t row = first; row < last; ++row) {
    py::tuple tuple(columns.size());
    for (std::size_t c = 0; c < columns.size(); ++c) {
      PyTuple_SET_ITEM(tuple.ptr(), static_cast<Py_ssize_t>(c), toStr(values[c][row]));
    }
    PyList_SET_ITEM(rows.ptr(), static_cast<Py_ssize_t>(row - first), tuple.release().ptr());
  }
  return rows;
}

// Rows read from Python and inserted per batch in insert_many.
constexpr std::size_t kBatchRows = 8192;

// The interpreter's main thread, the one that runs signal handlers (set at import).
unsigned long mainThread = 0;

// While an operation runs on the main thread, a SIGINT handler of this module's own stands in
// front of the interpreter's: it sets the running engine's interrupt flag, which the engine
// polls, and then calls the interpreter's handler, which notes the signal for Python to raise
// KeyboardInterrupt once the call returns. Only async-signal-safe steps: an atomic store and a
// call of the previous handler.
std::atomic<std::atomic<bool>*> interruptTarget{nullptr};
struct sigaction interpreterHandler;

extern "C" void onInterrupt(int signal, siginfo_t* info, void* context) {
  std::atomic<bool>* flag = interruptTarget.load();
  if (flag != nullptr) flag->store(true);
  if ((interpreterHandler.sa_flags & SA_SIGINFO) != 0) {
    interpreterHandler.sa_sigaction(signal, info, context);
  } else if (interpreterHandler.sa_handler != SIG_DFL && interpreterHandler.sa_handler != SIG_IGN) {
    interpreterHandler.sa_handler(signal);
  }
}

// Puts onInterrupt in front of the interpreter's SIGINT handler for its lifetime, on the main
// thread, when the interpreter handles SIGINT itself (Python's default); otherwise does nothing.
class InterruptScope {
 public:
  explicit InterruptScope(std::atomic<bool>& flag) {
    if (PyThread_get_thread_ident() != mainThread) return;
    struct sigaction current;
    if (sigaction(SIGINT, nullptr, &current) != 0) return;
    if ((current.sa_flags & SA_SIGINFO) == 0 &&
        (current.sa_handler == SIG_DFL || current.sa_handler == SIG_IGN)) {
      return;
    }
    interpreterHandler = current;
    interruptTarget.store(&flag);
    struct sigaction ours = current;
    ours.sa_sigaction = onInterrupt;
    ours.sa_flags = current.sa_flags | SA_SIGINFO;
    active = sigaction(SIGINT, &ours, nullptr) == 0;
    if (!active) interruptTarget.store(nullptr);
  }
  ~InterruptScope() {
    if (!active) return;
    sigaction(SIGINT, &interpreterHandler, nullptr);
    interruptTarget.store(nullptr);
  }
  InterruptScope(const InterruptScope&) = delete;
  InterruptScope& operator=(const InterruptScope&) = delete;

 private:
  bool active = false;
};

using Operation = std::function<Relation(const DBEngine&, const Relation&, const Relation*)>;

// Runs op on the engine with its table arguments (the second may be absent) and returns its
// result as a Table, on the calling thread with the GIL released. On the main thread a Ctrl-C
// meanwhile stops the operation (InterruptScope) and raises KeyboardInterrupt; the operation
// changes nothing, and a result it still gives is dropped.
Table runOperation(const std::shared_ptr<EngineState>& state, const Table& first,
                   const Table* second, const Operation& op) {
  std::unique_lock<std::mutex> guard = lockEngine(*state);
  const DBEngine& engine = openEngine(*state);
  const Relation& a = first.get();
  const Relation* b = second ? &second->get() : nullptr;
  state->interrupt = false;
  std::shared_ptr<const Relation> result;
  std::exception_ptr failure;
  {
    InterruptScope interruptible(state->interrupt);
    py::gil_scoped_release released;
    try {
      result = std::make_shared<const Relation>(op(engine, a, b));
    } catch (...) {
      failure = std::current_exception();
    }
  }
  guard.unlock();
  // A Ctrl-C during the operation: KeyboardInterrupt, whatever the operation gave.
  if (PyErr_CheckSignals() != 0) throw py::error_already_set();
  if (failure) std::rethrow_exception(failure);
  return Table{nullptr, {}, std::move(result)};
}

#if DBMS_HAS_ARROW
// The capsule's destructor: releases a stream that no consumer took over, then frees it.
void releaseStreamCapsule(PyObject* capsule) {
  auto* stream = static_cast<ArrowArrayStream*>(PyCapsule_GetPointer(capsule, kStreamCapsule));
  if (stream == nullptr) {
    PyErr_Clear();
    return;
  }
  if (stream->release != nullptr) stream->release(stream);
  delete stream;
}

ArrowExportOptions exportOptions(const std::string& text) {
  ArrowExportOptions options;
  if (text == "auto") {
    options.text = ArrowExportOptions::Text::automatic;
  } else if (text == "utf8") {
    options.text = ArrowExportOptions::Text::utf8;
  } else if (text == "binary") {
    options.text = ArrowExportOptions::Text::binary;
  } else {
    throw py::value_error(kTextOption);
  }
  return options;
}
#endif

// A table's rows as an Arrow C stream in a PyCapsule ("arrow_array_stream"), the object that
// __arrow_c_stream__ returns. The values' bytes are lent, not copied, and stay valid and
// unchanged whatever later happens to the table or its engine.
py::object exportStream(const Table& table, const std::string& text) {
#if DBMS_HAS_ARROW
  const ArrowExportOptions options = exportOptions(text);
  auto stream = std::make_unique<ArrowArrayStream>();
  stream->release = nullptr;
  table.read([&](const Relation& r) {
    py::gil_scoped_release released;
    exportArrowStream(r, stream.get(), options);
    return 0;
  });
  PyObject* capsule = PyCapsule_New(stream.get(), kStreamCapsule, releaseStreamCapsule);
  if (capsule == nullptr) {
    stream->release(stream.get());
    throw py::error_already_set();
  }
  stream.release();
  return py::reinterpret_steal<py::object>(capsule);
#else
  (void)table;
  (void)text;
  throw PackageError("notSupported", kNoArrow);
#endif
}

// A table exported with a chosen text type: what Table.arrow(text=...) returns.
struct ArrowExport {
  Table table;
  std::string text;
};

// The engine a Python Engine object owns.
class Engine {
 public:
  explicit Engine(unsigned threads) : state(std::make_shared<EngineState>()) {
    state->engine = std::make_unique<DBEngine>();
    state->engine->setFailureMode(FailureMode::throwAlways);
    state->engine->setThreads(threads);
    state->engine->setInterruptFlag(&state->interrupt);
  }

  void close() {
    std::unique_ptr<DBEngine> gone;
    {
      std::unique_lock<std::mutex> guard = lockEngine(*state);
      gone = std::move(state->engine);
    }
    py::gil_scoped_release released;
    gone.reset();
  }
  bool closed() {
    std::unique_lock<std::mutex> guard = lockEngine(*state);
    return !state->engine;
  }

  py::object execute(const py::handle& line) {
    py::object holder;
    const std::string text(valueBytes(line.ptr(), holder));
    std::unique_lock<std::mutex> guard = lockEngine(*state);
    DBEngine& engine = openEngine(*state);
    std::string printed;
    state->interrupt = false;
    {
      // A Ctrl-C stops a SHOW of a long table; any other line runs to its end first. So only a
      // line that may be a SHOW puts the module's handler in front of the interpreter's, which
      // takes three system calls: a third of execute("INSERT ...")'s time.
      std::optional<InterruptScope> interruptible;
      if (text.find("SHOW") != std::string::npos) interruptible.emplace(state->interrupt);
      py::gil_scoped_release released;
      printed = runStatement(engine, text, state->printed);
    }
    guard.unlock();
    if (PyErr_CheckSignals() != 0) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(toStr(printed));
  }

  std::vector<std::string> tables() {
    std::unique_lock<std::mutex> guard = lockEngine(*state);
    return openEngine(*state).getTableNames();
  }

  Table table(const std::string& name) {
    std::unique_lock<std::mutex> guard = lockEngine(*state);
    openEngine(*state).getTableFromName(name);
    return Table{state, name, {}};
  }

  Table createTable(const std::string& name, const py::iterable& columns) {
    std::vector<Attribute> attributes;
    for (const py::handle& column : columns) {
      py::tuple pair;
      try {
        pair = column.cast<py::tuple>();
      } catch (const py::cast_error&) {
        throw py::type_error(kColumnPair);
      }
      if (pair.size() != 2 || !py::isinstance<py::str>(pair[0]) ||
          !py::isinstance<py::str>(pair[1])) {
        throw py::type_error(kColumnPair);
      }
      attributes.push_back(columnOf(pair[0].cast<std::string>(), pair[1].cast<std::string>()));
    }
    std::unique_lock<std::mutex> guard = lockEngine(*state);
    DBEngine& engine = openEngine(*state);
    {
      py::gil_scoped_release released;
      engine.createTable(name, std::move(attributes));
    }
    return Table{state, name, {}};
  }

  void insert(const std::string& name, const py::handle& row) {
    std::unique_lock<std::mutex> guard = lockEngine(*state);
    DBEngine& engine = openEngine(*state);
    const std::size_t width = widthOf(engine, name);
    RowBatch batch;
    readRow(row, width, name, batch);
    py::gil_scoped_release released;
    engine.insertRow(name, batch.values);
  }

  // Every row or none: a row that does not fit, a Ctrl-C or a failed allocation takes back the
  // rows inserted before it.
  std::size_t insertMany(const std::string& name, const py::iterable& rows) {
    std::unique_lock<std::mutex> guard = lockEngine(*state);
    DBEngine& engine = openEngine(*state);
    const std::size_t width = widthOf(engine, name);
    std::size_t inserted = 0;
    try {
      py::iterator next = py::iter(rows);
      RowBatch batch;
      while (next != py::iterator::sentinel()) {
        batch.values.clear();
        batch.holders.clear();
        batch.rows = 0;
        // Items stay alive through their holders until the batch is inserted.
        while (batch.rows < kBatchRows && next != py::iterator::sentinel()) {
          py::object row = py::reinterpret_borrow<py::object>(*next);
          readRow(row, width, name, batch);
          batch.holders.push_back(std::move(row));
          ++next;
        }
        if (PyErr_CheckSignals() != 0) throw py::error_already_set();
        py::gil_scoped_release released;
        std::vector<std::string_view> values(width);
        for (std::size_t r = 0; r < batch.rows; ++r) {
          for (std::size_t c = 0; c < width; ++c) values[c] = batch.values[r * width + c];
          engine.insertRow(name, values);
          ++inserted;
        }
      }
    } catch (...) {
      takeBack(engine, name, inserted);
      throw;
    }
    return inserted;
  }

  Table selection(const py::handle& table, const std::string& column, const std::string& value) {
    return runOperation(state, tableArgument(state, table), nullptr,
                        [column, value](const DBEngine& e, const Relation& t, const Relation*) {
                          return e.selectionOf(t, column, value);
                        });
  }
  Table projection(const py::handle& table, const std::vector<std::string>& columns) {
    return runOperation(state, tableArgument(state, table), nullptr,
                        [columns](const DBEngine& e, const Relation& t, const Relation*) {
                          return e.projectionOf(t, columns);
                        });
  }
  // The engine renames in place: here a copy is renamed and returned, the argument unchanged.
  Table rename(const py::handle& table, const std::vector<std::string>& names) {
    return runOperation(state, tableArgument(state, table), nullptr,
                        [names](const DBEngine& e, const Relation& t, const Relation*) {
                          Relation copy = t;
                          e.rename(copy, copy.getAttributeNames(), names);
                          return copy;
                        });
  }
  Table setUnion(const py::handle& first, const py::handle& second) {
    const Table b = tableArgument(state, second);
    return runOperation(
        state, tableArgument(state, first), &b,
        [](const DBEngine& e, const Relation& x, const Relation* y) { return e.unionOf(x, *y); });
  }
  Table product(const py::handle& first, const py::handle& second, const py::object& name) {
    const Table a = tableArgument(state, first);
    const Table b = tableArgument(state, second);
    const bool named = !name.is_none();
    const std::string given = named ? name.cast<std::string>() : std::string();
    return runOperation(state, a, &b,
                        [named, given](const DBEngine& e, const Relation& x, const Relation* y) {
                          const std::string title = named ? given : x.getTableName() + " Product";
                          return e.productOf(title, x, *y);
                        });
  }

  // A table of the catalog made from any object with __arrow_c_stream__; nothing is created
  // when the stream or one of its columns is refused.
  Table fromArrow(const std::string& name, const py::object& source) {
#if DBMS_HAS_ARROW
    if (!py::hasattr(source, "__arrow_c_stream__")) throw py::type_error(kNotArrowStream);
    py::object capsule = source.attr("__arrow_c_stream__")();
    auto* given =
        static_cast<ArrowArrayStream*>(PyCapsule_GetPointer(capsule.ptr(), kStreamCapsule));
    if (given == nullptr) throw py::error_already_set();
    // Moved out of the capsule: its destructor then finds it released.
    ArrowArrayStream stream = *given;
    given->release = nullptr;
    std::unique_lock<std::mutex> guard = lockEngine(*state);
    DBEngine& engine = openEngine(*state);
    {
      py::gil_scoped_release released;
      Relation imported = importArrowStream(name, &stream, engine.threads());
      engine.createTable(std::move(imported));
    }
    return Table{state, name, {}};
#else
    (void)name;
    (void)source;
    throw PackageError("notSupported", kNoArrow);
#endif
  }

  // Seconds that one operation takes when called from C++ on the same tables, the steady clock
  // read around the engine's call alone: the benchmark's yardstick for the cost of the binding.
  double timed(const std::string& op, const py::handle& first, const py::handle& second,
               const std::vector<std::string>& words) {
    const Table a = tableArgument(state, first);
    const Table b = second.is_none() ? a : tableArgument(state, second);
    std::unique_lock<std::mutex> guard = lockEngine(*state);
    const DBEngine& engine = openEngine(*state);
    const Relation& x = a.get();
    const Relation& y = b.get();
    const std::string word = words.empty() ? std::string() : words.front();
    const std::string other = words.size() < 2 ? std::string() : words[1];
    py::gil_scoped_release released;
    // The result outlives the clock's second reading, as a Python caller's does: what is timed
    // is making it, not giving it back.
    Relation result("", {});
    const auto started = std::chrono::steady_clock::now();
    if (op == "selection") {
      result = engine.selectionOf(x, word, other);
    } else if (op == "projection") {
      result = engine.projectionOf(x, words);
    } else if (op == "rename") {
      result = x;
      engine.rename(result, result.getAttributeNames(), words);
    } else if (op == "union") {
      result = engine.unionOf(x, y);
    } else if (op == "product") {
      result = engine.productOf(x.getTableName() + " Product", x, y);
#if DBMS_HAS_ARROW
    } else if (op == "export") {
      // The whole export as a consumer takes it: the stream, its schema and its batch.
      ArrowArrayStream stream;
      exportArrowStream(x, &stream, exportOptions(word.empty() ? "auto" : word));
      ArrowSchema schema;
      ArrowArray batch;
      const bool got = stream.get_schema(&stream, &schema) == 0;
      const bool read = stream.get_next(&stream, &batch) == 0;
      const auto ended = std::chrono::steady_clock::now();
      if (read && batch.release != nullptr) batch.release(&batch);
      if (got) schema.release(&schema);
      stream.release(&stream);
      return std::chrono::duration<double>(ended - started).count();
#endif
    } else {
      throw std::invalid_argument("unknown operation " + op);
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  }

  std::string repr() {
    std::unique_lock<std::mutex> guard = lockEngine(*state);
    if (!state->engine) return "<dbms.Engine closed>";
    return "<dbms.Engine with " + std::to_string(state->engine->getTableNames().size()) +
           " tables>";
  }

 private:
  // A column from a type text as CREATE TABLE reads it: "INTEGER", a text, or a text followed by
  // a width in parentheses ("VARCHAR(20)").
  static Attribute columnOf(const std::string& name, const std::string& type) {
    const std::string::size_type paren = type.find('(');
    if (paren == std::string::npos || type == "INTEGER") return Attribute(name, type, false);
    int width = 0;
    try {
      width = std::stoi(type.substr(paren + 1));
    } catch (const std::exception&) {
      throw py::value_error("a type's width is a number: VARCHAR(20)");
    }
    return Attribute(name, type.substr(0, paren), false, width);
  }

  // The number of columns of the first table named name; a name no table has is refused.
  static std::size_t widthOf(DBEngine& engine, const std::string& name) {
    const Relation* table = engine.findTable(name);
    if (table == nullptr) throw PackageError{"noSuchTable", kNoSuchTable, name};
    return static_cast<std::size_t>(table->getSize());
  }

  // Removes the last count rows of the table named name, which this call added.
  static void takeBack(DBEngine& engine, const std::string& name, std::size_t count) noexcept {
    Relation* table = engine.findTable(name);
    for (std::size_t i = 0; table != nullptr && i < count; ++i) table->dropLastTuple();
  }

  // Runs line on engine and returns what it printed, through out, which it leaves empty.
  static std::string runStatement(DBEngine& engine, const std::string& line,
                                  std::ostringstream& out) {
    struct Emptied {
      std::ostringstream& out;
      ~Emptied() {
        out.str(std::string());
        out.clear();
      }
    } emptied{out};
    runLine(line, engine, out);
    return out.str();
  }

  std::shared_ptr<EngineState> state;
};

// Iterates over a table's rows, reading them in batches: the table's lock and the GIL are taken
// once per batch.
struct RowIterator {
  explicit RowIterator(Table table) : table(std::move(table)) {}
  Table table;
  std::size_t next = 0;
  py::list batch;
  std::size_t inBatch = 0;
  static constexpr std::size_t kRows = 1024;

  py::object step() {
    if (inBatch == batch.size()) {
      batch = table.read([&](const Relation& t) {
        const std::size_t count = static_cast<std::size_t>(t.getRowCount());
        const std::size_t last = std::min(count, next + kRows);
        return next < last ? rowsOf(t, next, last) : py::list();
      });
      inBatch = 0;
      if (batch.empty()) throw py::stop_iteration();
      next += batch.size();
    }
    return batch[inBatch++];
  }
};

}  // namespace

PYBIND11_MODULE(_dbms, m) {
  m.doc() = "The engine's types; import them from the package dbms.";
  py::register_exception_translator(translate);
  mainThread =
      py::module_::import("threading").attr("main_thread")().attr("ident").cast<unsigned long>();
  m.attr("engine_version") = DBMS_VERSION_STRING;

  py::class_<Table>(m, "Table",
                    "A table of text values: a table of an engine's catalog, which shows every "
                    "later change, or the result of an operation, which never changes.")
      .def_property_readonly(
          "name",
          [](const Table& t) {
            return t.read([](const Relation& r) {
              return py::reinterpret_steal<py::object>(toStr(r.getTableName()));
            });
          },
          "The table's name.")
      .def_property_readonly(
          "columns",
          [](const Table& t) {
            return t.read([](const Relation& r) {
              py::list columns;
              for (const Attribute& column : r.viewAttributes()) {
                columns.append(py::make_tuple(
                    py::reinterpret_steal<py::object>(toStr(column.getName())), typeText(column)));
              }
              return columns;
            });
          },
          "The columns as (name, type) pairs, in order; a type as the table listing writes it "
          "(\"INTEGER\", \"VARCHAR(20)\").")
      .def(
          "__len__",
          [](const Table& t) {
            return t.read(
                [](const Relation& r) { return static_cast<std::size_t>(r.getRowCount()); });
          },
          "The number of rows.")
      .def(
          "__iter__", [](const Table& t) { return RowIterator(t); },
          "The rows in order, each a tuple of str.")
      .def(
          "fetchall",
          [](const Table& t) {
            return t.read([](const Relation& r) {
              return rowsOf(r, 0, static_cast<std::size_t>(r.getRowCount()));
            });
          },
          "Every row as a list of tuples of str.")
      .def(
          "to_pylist",
          [](const Table& t) {
            return t.read([](const Relation& r) {
              py::list names;
              for (const Attribute& column : r.viewAttributes()) {
                names.append(py::reinterpret_steal<py::object>(toStr(column.getName())));
              }
              py::list rows = rowsOf(r, 0, static_cast<std::size_t>(r.getRowCount()));
              py::list out(rows.size());
              for (std::size_t i = 0; i < rows.size(); ++i) {
                py::dict row;
                py::tuple values = rows[i];
                for (std::size_t c = 0; c < names.size(); ++c) row[names[c]] = values[c];
                PyList_SET_ITEM(out.ptr(), static_cast<Py_ssize_t>(i), row.release().ptr());
              }
              return out;
            });
          },
          "Every row as a dict from column name to value (a name twice keeps its last "
          "column).")
      .def(
          "__arrow_c_stream__",
          [](const Table& t, const py::object&) { return exportStream(t, "auto"); },
          py::arg("requested_schema") = py::none(),
          "The table as an Arrow C stream in a PyCapsule (the Arrow PyCapsule interface), which "
          "pyarrow.table(t), polars.DataFrame(t) and DuckDB read; the values are lent, not "
          "copied. A column is utf8 when its every value is valid UTF-8, binary otherwise.")
      .def(
          "arrow",
          [](const Table& t, const std::string& text) {
#if DBMS_HAS_ARROW
            exportOptions(text);
#endif
            return ArrowExport{t, text};
          },
          py::arg("text") = "auto",
          "The table for an Arrow consumer with its text columns typed as chosen: \"auto\" "
          "(utf8 where every value is valid UTF-8, binary elsewhere), \"utf8\" or \"binary\".")
      .def(
          "_value_bytes_address",
          [](const Table& t, std::size_t column) {
            return t.read([&](const Relation& r) -> std::uintptr_t {
              if (column >= static_cast<std::size_t>(r.getSize())) throw py::index_error();
              const Attribute& held = r.viewAttributes()[column];
              if (held.viewValues().empty()) return 0;
              return reinterpret_cast<std::uintptr_t>(held.viewValue(0).data());
            });
          },
          py::arg("column"),
          "Where the column's value bytes are held (0 when it has no values): for tests of the "
          "Arrow export, which lends them.")
      .def("__repr__", [](const Table& t) {
        return t.read([](const Relation& r) {
          return "<dbms.Table " + r.getTableName() + ": " + std::to_string(r.getSize()) +
                 " columns, " + std::to_string(r.getRowCount()) + " rows>";
        });
      });

  py::class_<ArrowExport>(m, "_ArrowExport", "A table for an Arrow consumer (Table.arrow).")
      .def(
          "__arrow_c_stream__",
          [](const ArrowExport& x, const py::object&) { return exportStream(x.table, x.text); },
          py::arg("requested_schema") = py::none(), "The table as an Arrow C stream.");

  py::class_<RowIterator>(m, "_RowIterator", "Iterates over a table's rows.")
      .def("__iter__", [](RowIterator& it) -> RowIterator& { return it; })
      .def("__next__", &RowIterator::step);

  py::class_<Engine>(m, "Engine",
                     "An in-memory database: a catalog of tables and the console language. "
                     "Failures raise dbms.Error; nothing is printed and the interpreter never "
                     "ends. There are no transactions: every call that succeeds is kept.")
      .def(py::init<unsigned>(), py::arg("threads") = 0,
           "A new, empty engine. threads: the most threads an operation may use (0: every core "
           "the process may run on, or the environment variable DBMS_THREADS).")
      .def("close", &Engine::close,
           "Releases the engine and its tables; later calls raise dbms.ProgrammingError. Tables "
           "an operation returned stay usable.")
      .def_property_readonly("closed", &Engine::closed, "Whether close() has been called.")
      .def(
          "__enter__", [](py::object self) { return self; }, "Returns the engine itself.")
      .def(
          "__exit__",
          [](Engine& e, const py::args&) {
            e.close();
            return false;
          },
          "Closes the engine; an exception raised in the block goes on.")
      .def("execute", &Engine::execute, py::arg("line"),
           "Runs one statement line of the console language and returns what the shell prints "
           "for it (without the prompt).")
      .def("tables", &Engine::tables, "The names of the catalog's tables, in creation order.")
      .def("table", &Engine::table, py::arg("name"), "The first table of that name in the catalog.")
      .def("create_table", &Engine::createTable, py::arg("name"), py::arg("columns"),
           "Adds a table of the given (column, type) pairs to the catalog, beside any table of "
           "the same name, and returns the first table of that name (the new one unless the "
           "name was taken).")
      .def("insert", &Engine::insert, py::arg("name"), py::arg("row"),
           "Inserts one row (a sequence of str or bytes) into every table of that name.")
      .def("insert_many", &Engine::insertMany, py::arg("name"), py::arg("rows"),
           "Inserts rows (an iterable of sequences) into every table of that name and returns "
           "how many: every row or none (a row that does not fit, a Ctrl-C, a failed allocation "
           "takes back the rows before it; in the first table of the name only, when several "
           "share it).")
      .def("selection", &Engine::selection, py::arg("table"), py::arg("column"), py::arg("value"),
           "The rows whose value in column equals value.")
      .def("projection", &Engine::projection, py::arg("table"), py::arg("columns"),
           "The named columns, in the order given.")
      .def("rename", &Engine::rename, py::arg("table"), py::arg("names"),
           "A copy of the table with its columns renamed; the table itself is unchanged.")
      .def("union", &Engine::setUnion, py::arg("first"), py::arg("second"),
           "The rows of first, then the rows of second not among them yet.")
      .def("product", &Engine::product, py::arg("first"), py::arg("second"),
           py::arg("name") = py::none(),
           "The Cartesian product, named name (by default first's name and \" Product\").")
      .def("from_arrow", &Engine::fromArrow, py::arg("name"), py::arg("source"),
           "Adds a table named name made from an object with __arrow_c_stream__ and returns "
           "it: text and bytes as they are, integers and floating point numbers as their text. "
           "A null, a nested type or a column too large is refused (dbms.DataError naming the "
           "column) and nothing is created.")
      .def("_timed", &Engine::timed, py::arg("op"), py::arg("first"), py::arg("second"),
           py::arg("words"),
           "Seconds one operation (selection, projection, rename, union, product, export) takes "
           "called from C++ on the same tables: for the benchmark.")
      .def("__repr__", &Engine::repr);
  m.attr("has_arrow") = static_cast<bool>(DBMS_HAS_ARROW);
}
