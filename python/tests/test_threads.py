"""Threads, the GIL and Ctrl-C."""

import os
import signal
import threading
import time

import pytest

import dbms
from conftest import snapshot

# ASan makes the engine several times slower; the tables shrink so that the run stays short,
# and the engine's last steps after a Ctrl-C get longer than the 0.1 s an ordinary build keeps to.
SCALE = 4 if os.environ.get("DBMS_ASAN") else 1
INTERRUPTED_WITHIN = 0.1 if SCALE == 1 else 0.25


def two_tables(engine, rows):
    """Tables L and R(a, b) of `rows` rows each, half of R's rows in L; made by products."""
    engine.create_table("A", [("a", "VARCHAR(8)")])
    engine.create_table("A2", [("a", "VARCHAR(8)")])
    engine.create_table("B", [("b", "VARCHAR(8)")])
    tens = rows // 1000
    engine.insert_many("A", [[str(i)] for i in range(tens)])
    engine.insert_many("A2", [[str(i)] for i in range(tens // 2, tens + tens // 2)])
    engine.insert_many("B", [["b" + str(i)] for i in range(1000)])
    return engine.product("A", "B", name="L"), engine.product("A2", "B", name="L")


def timed(call):
    started = time.perf_counter()
    call()
    return time.perf_counter() - started


def test_gil_is_released_while_the_engine_works():
    e = dbms.Engine(threads=1)
    left, right = two_tables(e, 2_000_000 // SCALE)

    def loop_rate(work):
        """Iterations a second of a Python loop while another thread runs work."""
        finished = []
        worker = threading.Thread(target=lambda: (work(), finished.append(True)))
        n, started = 0, time.perf_counter()
        worker.start()
        while not finished:
            n += 1
        elapsed = time.perf_counter() - started
        worker.join()
        return n / elapsed, elapsed

    solo, _ = loop_rate(lambda: time.sleep(0.2))
    during, elapsed = loop_rate(lambda: e.union(left, right))
    assert elapsed > 0.05, "the union is too short to tell"
    # Held for the union, the GIL would stop the loop for all of it (a few per cent of its speed
    # are left then); ASan's allocator slows the loop beside the union by itself.
    assert during > (0.15 if SCALE > 1 else 0.5) * solo, (during, solo)


def test_two_engines_in_two_threads_run_at_once():
    engines = [dbms.Engine(threads=1) for _ in range(2)]
    inputs = [two_tables(e, 1_500_000 // SCALE) for e in engines]

    def union(i):
        engines[i].union(*inputs[i])

    def on_threads(*which):
        workers = [threading.Thread(target=union, args=(i,)) for i in which]
        for w in workers:
            w.start()
        for w in workers:
            w.join()

    # Medians of five, each union on a thread of its own in both cases (a new thread's memory
    # comes from an arena of its own), after a first call of each.
    union(0), union(1)
    alone = sorted(timed(lambda: on_threads(0)) for _ in range(5))[2]
    together = sorted(timed(lambda: on_threads(0, 1)) for _ in range(5))[2]
    # One after the other would take twice as long as one.
    assert together < 1.6 * alone, (together, alone)


def test_one_engine_from_two_threads_is_serialized(engine):
    engine.create_table("T", [("who", "VARCHAR(2)"), ("n", "INTEGER")])
    rows = 50_000

    def fill(who):
        engine.insert_many("T", ([who, str(i)] for i in range(rows)))

    workers = [threading.Thread(target=fill, args=(who,)) for who in ("x", "y")]
    for w in workers:
        w.start()
    while any(w.is_alive() for w in workers):
        engine.selection("T", "who", "x")  # a third caller meanwhile
    for w in workers:
        w.join()
    got = engine.table("T").fetchall()
    assert len(got) == 2 * rows
    # Each call's rows are together and in order: the calls did not interleave.
    first = got[0][0]
    assert got[:rows] == [(first, str(i)) for i in range(rows)]
    assert {who for who, _ in got[rows:]} == {"y" if first == "x" else "x"}


def interrupt_after(seconds):
    """Sends SIGINT to the process after `seconds`; returns the time it was sent, in a list."""
    sent = []

    def send():
        time.sleep(seconds)
        sent.append(time.perf_counter())
        os.kill(os.getpid(), signal.SIGINT)

    threading.Thread(target=send, daemon=True).start()
    return sent


@pytest.mark.parametrize("operation", ["product", "union"])
def test_ctrl_c_interrupts_a_long_operation(operation):
    e = dbms.Engine(threads=1)
    left, right = two_tables(e, 8_000_000 // SCALE)
    e.create_table("C", [("c", "VARCHAR(2)")])
    e.insert_many("C", [[str(i)] for i in range(4)])
    run = {"product": lambda: e.product(left, "C"), "union": lambda: e.union(left, right)}[operation]
    run()  # the first call maps the pages the later ones reuse
    whole = timed(run)
    assert whole > 0.2, "the operation is too short to interrupt"
    before = snapshot(e)
    sent = interrupt_after(0.05)
    with pytest.raises(KeyboardInterrupt):
        run()
    assert time.perf_counter() - sent[0] < min(INTERRUPTED_WITHIN, whole / 2)
    assert snapshot(e) == before
    assert len(e.union(left, right)) == len(left) + len(right) // 2
    # The interpreter's own handling of Ctrl-C is back once the call has returned.
    interrupt_after(0.01)
    with pytest.raises(KeyboardInterrupt):
        time.sleep(2)


def test_ctrl_c_during_insert_many_inserts_nothing(engine, people):
    before = snapshot(engine)
    sent = interrupt_after(0.2)
    with pytest.raises(KeyboardInterrupt):
        engine.insert_many("T", ([str(i), "x"] for i in range(100_000_000)))
    assert time.perf_counter() - sent[0] < INTERRUPTED_WITHIN
    assert snapshot(engine) == before


def test_ctrl_c_stops_a_long_show():
    e = dbms.Engine(threads=1)
    left, _ = two_tables(e, 4_000_000 // SCALE)
    e.create_table("C", [("c", "VARCHAR(2)")])
    e.insert_many("C", [[str(i)] for i in range(4)])
    e.from_arrow("Big", e.product(left, "C"))
    rows = len(e.table("Big"))
    whole = timed(lambda: e.execute("SHOW Big ;"))
    assert whole > 0.2, "the SHOW is too short to interrupt"
    sent = interrupt_after(0.05)
    with pytest.raises(KeyboardInterrupt):
        e.execute("SHOW Big ;")
    assert time.perf_counter() - sent[0] < min(INTERRUPTED_WITHIN, whole / 2)
    assert e.tables() == ["A", "A2", "B", "C", "Big"] and len(e.table("Big")) == rows
