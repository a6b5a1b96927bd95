#!/usr/bin/env python3
"""Runs out of memory for real: the whole shell under an address-space limit. Each line that
cannot get its memory is answered with "Failure to execute: out of memory." and the session goes
on: an INSERT into a small table made at the start, which needs no growth, then SHOW and SAVE of
it still work, EXIT ; ends the session, standard error stays empty and the status is 0. Three
runs fill the memory: rows of 1 MiB values; a long run of short INSERT lines; and rows of
1,000 bytes into one column until it fills the memory, then 1,000 more, about four blocks of the
log that stay text. The log must still take the lines after the first failure (a log that needs
memory to close a full block fails nearly every later line), and the column must fill the
memory rather than stop where its doubling fails."""
import os
import random
import resource
import string
import subprocess
import sys
import tempfile
import threading

OUT_OF_MEMORY = b"Failure to execute: out of memory.\n"
SMALL_SHOWN = (b"--------------------------\nSmall\n-------------\nid\nINTEGER\n\n1\n2\n"
               b"-------------\n-------------\nname\nVARCHAR(8)\n\nAnn\nBo\n-------------\n"
               b"--------------------------\n")
SMALL_FILE = (b"--------------------------\nSmall\n\n-------------\nid\nINTEGER\n\n1\n2\n"
              b"-------------\n-------------\nname\nVARCHAR(8)\n\nAnn\nBo\n-------------\n\n"
              b"--------------------------")
# Before the rows: the small table, whose columns then have room for a second row.
SMALL_MADE = (b"CREATE TABLE Small ( id INTEGER , name VARCHAR(8) ) ;\n"
              b'INSERT INTO Small VALUES FROM ( 1 , "Ann" ) ;\n')
SMALL_STATEMENTS = (b'INSERT INTO Small VALUES FROM ( 2 , "Bo" ) ;\n'
                    b"SHOW Small ;\nSAVE Small ;\nEXIT ;\n")
PROMPT = b"Enter DBMS Commands: "
INSERTED = b"Command: INSERT\narguments: "
# After EXIT ; the session has ended: this line is never echoed.
AFTER_EXIT = b"CREATE TABLE Late ( id INTEGER ) ;\n"


def run_limited(shell, limit, write_rows, least_inserted=0):
    """Runs the shell under `limit` bytes of address space; the small table is made, then
    write_rows(stdin, failed) writes the rows, failed() telling how many lines have run out of
    memory so far. Then the small statements, EXIT ; and a line after it. Returns the problems
    seen, among them fewer than least_inserted INSERT lines that ran."""
    def limit_memory():
        resource.setrlimit(resource.RLIMIT_AS, (limit, limit))

    with tempfile.TemporaryDirectory() as work:
        shell_run = subprocess.Popen([shell], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, cwd=work, preexec_fn=limit_memory)
        failures = [0]

        def feed():
            shell_run.stdin.write(SMALL_MADE)
            write_rows(shell_run.stdin, lambda: failures[0])
            shell_run.stdin.write(SMALL_STATEMENTS + AFTER_EXIT)
            shell_run.stdin.close()

        errors = []
        threads = [threading.Thread(target=feed),
                   threading.Thread(target=lambda: errors.append(shell_run.stderr.read()))]
        for thread in threads:
            thread.start()
        # Only the counts and the end of the output are kept: the output is cut at the prompts.
        pending = b""  # output after the last prompt
        answered = b""  # the last 4 KiB of the output before it
        inserted = 0
        while chunk := shell_run.stdout.read(1 << 16):
            lines = (pending + chunk).split(PROMPT)
            pending = lines.pop()
            failures[0] += sum(OUT_OF_MEMORY in line for line in lines)
            inserted += sum(INSERTED in line for line in lines)
            if lines:
                answered = (answered + PROMPT + PROMPT.join(lines))[-(1 << 12):]
        tail = answered + PROMPT + pending
        for thread in threads:
            thread.join()
        status = shell_run.wait(timeout=60)
        saved = open(os.path.join(work, "Small.txt"), "rb").read() \
            if os.path.exists(os.path.join(work, "Small.txt")) else None

    problems = []
    if failures[0] == 0:
        problems.append(f"no line ran out of memory under a limit of {limit >> 20} MiB")
    if inserted < least_inserted:
        problems.append(f"{inserted} INSERT lines ran, fewer than {least_inserted}: the rows "
                        "stopped short of the limit")
    if status != 0:
        problems.append(f"exit status {status}, expected 0")
    if errors[0]:
        problems.append(f"standard error is not empty: {errors[0][:300]!r}")
    if SMALL_SHOWN not in tail:
        problems.append(f"SHOW Small did not print the table; the output ends with {tail[-600:]!r}")
    if saved != SMALL_FILE:
        problems.append(f"Small.txt holds {saved!r}")
    if not tail.endswith(b"Command: EXIT\n") or b"Late" in tail:
        problems.append(f"EXIT ; did not end the session; the output ends with {tail[-300:]!r}")
    print(f"{inserted} INSERT lines ran, {failures[0]} lines ran out of memory")
    return problems


def large_values(stdin, failed):
    """Rows of 1 MiB values, about twice what 96 MiB hold: each is kept in the table, and its
    line, which compresses to nearly nothing, in the log."""
    value = b"v" * (1 << 20)
    stdin.write(b"CREATE TABLE Big ( v VARCHAR(8) ) ;\n")
    for _ in range(120):
        stdin.write(b'INSERT INTO Big VALUES FROM ( "' + value + b'" ) ;\n')


def rows_past_failure(failed, more):
    """Row numbers from 0 until `more` rows after the first line that ran out of memory."""
    after = None
    for row in range(1 << 20):
        if after is None and failed() > 0:
            after = row + more
        if after is not None and row >= after:
            return
        yield row


def short_lines(stdin, failed):
    """INSERT lines of three words of 60 random letters each until lines have run out of
    memory, then 4,000 more (several blocks of the log): the log keeps every line that runs, the ones that fail as
    text that hardly compresses."""
    rng = random.Random(28)
    stdin.write(b"CREATE TABLE P ( a VARCHAR(60) , b VARCHAR(60) , c VARCHAR(60) ) ;\n")
    for _ in rows_past_failure(failed, 4000):
        words = ['"' + "".join(rng.choices(string.ascii_lowercase, k=60)) + '"' for _ in "abc"]
        stdin.write(f"INSERT INTO P VALUES FROM ( {' , '.join(words)} ) ;\n".encode())


VALUE_BYTES = 1000
FILLED_LIMIT = 56 << 20
# The program itself, its libraries and the log take less than this of the address space.
PROGRAM_BYTES = 16 << 20


def filling_column(stdin, failed):
    """Rows of one value of 1,000 bytes, each its own, until lines have run out of memory, then
    1,000 more. The column's room doubles to 32 MiB; stopping there leaves 24 MiB of the limit
    unused, which the rows fill when the column grows by less once doubling fails."""
    stdin.write(b"CREATE TABLE P ( v VARCHAR(1000) ) ;\n")
    for row in rows_past_failure(failed, 1000):
        value = b"%08d" % row + b"x" * (VALUE_BYTES - 8)
        stdin.write(b'INSERT INTO P VALUES FROM ( "' + value + b'" ) ;\n')
        if row % 64 == 0:
            stdin.flush()


def main():
    shell = os.path.abspath(sys.argv[1])
    problems = []
    runs = (("1 MiB values", 96 << 20, large_values, 0),
            ("short lines", 32 << 20, short_lines, 0),
            ("a column filling the memory", FILLED_LIMIT, filling_column,
             (FILLED_LIMIT - PROGRAM_BYTES) // VALUE_BYTES))
    for name, limit, write_rows, least_inserted in runs:
        print(name + ":")
        problems += [f"{name}: {problem}"
                     for problem in run_limited(shell, limit, write_rows, least_inserted)]
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
