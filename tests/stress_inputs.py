#!/usr/bin/env python3
"""Feeds the shell inputs at the edges of what a person or a script can type and requires a
documented end each time: the given exit status, output that ends as that end prints it, and on
standard error (where a sanitizer build reports) nothing but a short line for each line refused or
doing nothing and, after a failed statement, the one line that says where the script stopped and
why."""
import os
import random
import re
import subprocess
import sys
import tempfile

PROMPT = b"Enter DBMS Commands: "
ANY = None  # the status of a case whose input may reach any documented end


SCRIPT_STOPPED = re.compile(rb"dbms: line [1-9][0-9]*: [^\n]*; the rest of the input was not run\.\n")
# A line refused or doing nothing is named on standard error in one line each; what was typed is
# cut in them, so that none is long, however long the input's lines.
WARNINGS = re.compile(rb"(dbms: line [1-9][0-9]*: [^\n]{1,400}\n)*")


def documented_end(status, output, error):
    """Whether the output and standard error end as the program's documented ends of the process
    leave them."""
    stop = SCRIPT_STOPPED.search(error) if status == 1 else None
    warnings = error[:stop.start()] if stop else error
    if WARNINGS.fullmatch(warnings) is None or (stop and stop.end() != len(error)):
        return False
    if status == 0:
        return output.endswith(PROMPT) or output.endswith(b"Command: EXIT\n")
    if status == 1:
        last = output[output.rfind(b"The values should be: "):]
        return stop is not None and (
            output.endswith(b"No Relation with this name.\n") or (
                last.startswith(b"The values should be: ") and last.endswith(b"\n")))
    return False


def cases():
    rng = random.Random(2026)
    yield "a 1 MiB line", b"x" * (1 << 20) + b" ;\n", 0, PROMPT
    yield "a 1 MiB quoted value", b'INSERT INTO Food VALUES FROM ( "' + b"v" * (1 << 20) + \
        b'" "l" "d" ) ;\nSHOW Food ;\n', 0, PROMPT
    yield "100,000 tokens after SHOW", b"SHOW Food " + b"x " * 100000 + b";\n", 0, PROMPT
    yield "100,000 values for three columns", b"INSERT INTO Food VALUES FROM ( " + \
        b'"v" ' * 100000 + b") ;\n", 1, b"VARCHAR(20)\n"
    yield "100,000 column declarations", b"CREATE TABLE Wide ( " + b"c INTEGER " * 100000 + \
        b") ;\nSAVE Wide ;\n", 0, PROMPT
    script = [b"CREATE TABLE T ( id INTEGER , name VARCHAR(8) ) PRIMARY KEY ( id ) ;"]
    script += [b'INSERT INTO T VALUES FROM ( %d , "n%d" ) ;' % (i, i) for i in range(10000)]
    script += [b"SHOW T ;", b"SAVE T ;", b"UPDATE T SET ( name = x ) WHERE ( id = 1 ) ;"]
    yield "ten thousand statements", b"\r\n".join(script) + b"\r\n", 0, PROMPT
    yield "a script that ends inside a statement", b"SHOW Food ;\nCREATE TABLE T ( a", 0, PROMPT
    yield "random bytes", bytes(rng.randrange(256) for _ in range(1 << 16)), 0, PROMPT
    words = [b"INSERT", b"INTO", b"Food", b"VALUES", b"FROM", b"(", b")", b",", b";", b'"a"',
             b"CREATE", b"TABLE", b"INTEGER", b"VARCHAR(3)", b"OPEN", b"CLOSE", b"\x00",
             b"UPDATE", b"SET", b"=", b"WHERE", b"DELETE", b"PRIMARY", b"KEY", b"\xff"]
    lines = [b" ".join(rng.choice(words) for _ in range(rng.randrange(1, 12))) + b" ;"
             for _ in range(2000)]
    yield "statement-shaped noise", b"\n".join(lines) + b"\n", ANY, None


def main():
    shell = os.path.abspath(sys.argv[1])
    failures = []
    for label, data, status, ending in cases():
        with tempfile.TemporaryDirectory() as work:
            run = subprocess.run([shell], input=data, cwd=work, stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE, timeout=120)
        if status is not ANY and run.returncode != status:
            failures.append(f"{label}: exit status {run.returncode}, expected {status}")
        if not documented_end(run.returncode, run.stdout, run.stderr) or (
                ending is not None and not run.stdout.endswith(ending)):
            failures.append(f"{label}: status {run.returncode}, output ends with "
                            f"{run.stdout[-80:]!r}, standard error {run.stderr[:500]!r}")
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
