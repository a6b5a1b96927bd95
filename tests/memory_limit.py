#!/usr/bin/env python3
"""Runs out of memory for real: the whole shell under an address-space limit, fed rows of 1 MiB
values until its memory is gone. Each line that cannot get its memory is answered with "Failure
to execute: out of memory." and the session goes on: a small CREATE, INSERT, SHOW and SAVE after
them still work, standard error stays empty and the status is 0."""
import os
import resource
import subprocess
import sys
import tempfile
import threading

LIMIT = 96 << 20  # bytes of address space
VALUE = b"v" * (1 << 20)
ROWS = 120  # about twice what the limit holds: each row is kept in the table and in the log
OUT_OF_MEMORY = b"Failure to execute: out of memory.\n"
SMALL_SHOWN = (b"--------------------------\nSmall\n-------------\nid\nINTEGER\n\n1\n"
               b"-------------\n-------------\nname\nVARCHAR(8)\n\nAnn\n-------------\n"
               b"--------------------------\n")
SMALL_FILE = (b"--------------------------\nSmall\n\n-------------\nid\nINTEGER\n\n1\n"
              b"-------------\n-------------\nname\nVARCHAR(8)\n\nAnn\n-------------\n\n"
              b"--------------------------")
SMALL_STATEMENTS = (b"CREATE TABLE Small ( id INTEGER , name VARCHAR(8) ) ;\n"
                    b'INSERT INTO Small VALUES FROM ( 1 , "Ann" ) ;\n'
                    b"SHOW Small ;\nSAVE Small ;\n")


def main():
    shell = os.path.abspath(sys.argv[1])

    def limit_memory():
        resource.setrlimit(resource.RLIMIT_AS, (LIMIT, LIMIT))

    with tempfile.TemporaryDirectory() as work:
        shell_run = subprocess.Popen([shell], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, cwd=work, preexec_fn=limit_memory)

        def feed():
            shell_run.stdin.write(b"CREATE TABLE Big ( v VARCHAR(8) ) ;\n")
            for _ in range(ROWS):
                shell_run.stdin.write(b'INSERT INTO Big VALUES FROM ( "' + VALUE + b'" ) ;\n')
            shell_run.stdin.write(SMALL_STATEMENTS)
            shell_run.stdin.close()

        errors = []
        threads = [threading.Thread(target=feed),
                   threading.Thread(target=lambda: errors.append(shell_run.stderr.read()))]
        for thread in threads:
            thread.start()
        # The output echoes every 1 MiB token; only the count of failures and the end are kept.
        failures, tail = 0, b""
        while chunk := shell_run.stdout.read(1 << 16):
            tail += chunk
            failures += tail.count(OUT_OF_MEMORY)
            tail = tail[tail.rfind(OUT_OF_MEMORY) + len(OUT_OF_MEMORY):] \
                if OUT_OF_MEMORY in tail else tail
            tail = tail[-(1 << 12):]
        for thread in threads:
            thread.join()
        status = shell_run.wait(timeout=60)
        saved = open(os.path.join(work, "Small.txt"), "rb").read() \
            if os.path.exists(os.path.join(work, "Small.txt")) else None

    problems = []
    if failures == 0:
        problems.append(f"no line ran out of memory under a limit of {LIMIT >> 20} MiB")
    if status != 0:
        problems.append(f"exit status {status}, expected 0")
    if errors[0]:
        problems.append(f"standard error is not empty: {errors[0][:300]!r}")
    if SMALL_SHOWN not in tail:
        problems.append(f"SHOW Small did not print the table; the output ends with {tail[-600:]!r}")
    if saved != SMALL_FILE:
        problems.append(f"Small.txt holds {saved!r}")
    for problem in problems:
        print(problem)
    print(f"{failures} of {ROWS} rows ran out of memory")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
