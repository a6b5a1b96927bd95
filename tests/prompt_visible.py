#!/usr/bin/env python3
"""Drives the shell through pipes one line at a time: the prompt must arrive while the shell
waits for input, before the next line is sent, even though output is buffered in between."""
import os
import select
import subprocess
import sys
import time

PROMPT = b"Enter DBMS Commands: "


def read_until_prompt(stream, seen, timeout=10):
    """Reads new output until it ends with the prompt; fails if the prompt does not come in time."""
    deadline = time.monotonic() + timeout
    start = len(seen)
    while len(seen) == start or not seen.endswith(PROMPT):
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([stream], [], [], left)[0]:
            sys.exit(f"no prompt within {timeout} s; output so far ends with {seen[-80:]!r}")
        chunk = os.read(stream.fileno(), 65536)
        if not chunk:
            sys.exit(f"the shell ended early; output ends with {seen[-80:]!r}")
        seen += chunk
    return seen


def main():
    shell = subprocess.Popen([sys.argv[1]], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    output = read_until_prompt(shell.stdout, b"")
    for line in [b"SHOW Food ;", b"OPEN Food ;", b"no semicolon"]:
        before = len(output)
        shell.stdin.write(line + b"\n")
        shell.stdin.flush()
        output = read_until_prompt(shell.stdout, output)
        if b"TokenList: " not in output[before:]:
            sys.exit(f"no echo of {line!r}")
    shell.stdin.close()
    rest = shell.stdout.read()
    status = shell.wait(timeout=10)
    if rest or status != 0:
        sys.exit(f"after end of input: status {status}, further output {rest!r}")
    print("prompt visible before every read")


if __name__ == "__main__":
    main()
