#!/usr/bin/env python3
"""Standard output that cannot be written and standard input that cannot be read: the shell says
so once on standard error, carries out the rest of its input (a later SAVE still writes its file)
and ends with status 1 instead of 0. SIGPIPE keeps its default action. A script that stops on a
failed statement later still says why after that message."""
import errno
import os
import signal
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
WRITE_FAILED = b"dbms: cannot write to standard output: "
READ_FAILED = b"dbms: cannot read standard input: "


def read(path):
    with open(path, "rb") as f:
        return f.read()


# The table file SAVE writes for the sample table Food, and a script that prints far more than
# the output buffer holds before it saves.
FOOD_FILE = read(os.path.join(HERE, "transcripts", "save_food", "after", "Food.txt"))
LONG_SCRIPT = b"SHOW Food ;\n" * 400 + b"SAVE Food ;\n"


def reason(code):
    return os.strerror(code).encode() + b"\n"


def run(shell, script, stdin=None, stdout=None, sigpipe_ignored=False):
    """Runs the shell in a fresh folder; returns its status, standard error, standard output (when
    it was a pipe of ours) and the files it left."""
    with tempfile.TemporaryDirectory() as work:
        def prepare():
            if sigpipe_ignored:
                signal.signal(signal.SIGPIPE, signal.SIG_IGN)
        given = script if stdin is None else None
        result = subprocess.run([shell], input=given, stdin=stdin, stdout=stdout or subprocess.PIPE,
                                stderr=subprocess.PIPE, cwd=work, timeout=60, preexec_fn=prepare)
        files = {name: read(os.path.join(work, name)) for name in os.listdir(work)}
        return result.returncode, result.stderr, result.stdout, files


def closed_pipe():
    """The writing end of a pipe whose reader is gone."""
    reader, writer = os.pipe()
    os.close(reader)
    return writer


def cases(shell):
    startup = read(os.path.join(HERE, "startup.txt"))  # the prompt included
    with open(os.devnull, "rb") as nothing:
        status, err, out, files = run(shell, b"", stdin=nothing)
    yield "an empty input", (status, err, out), (0, b"", startup)

    with open("/dev/full", "wb") as full:
        for label, script in [("a full disk, to the end of input", LONG_SCRIPT),
                              ("a full disk, up to EXIT", LONG_SCRIPT + b"EXIT ;\n")]:
            status, err, _, files = run(shell, script, stdout=full)
            yield label, (status, err, files), (1, WRITE_FAILED + reason(errno.ENOSPC),
                                                {"Food.txt": FOOD_FILE})

    # A script that stops after its output could not be written: both say why, in that order.
    with open("/dev/full", "wb") as full:
        status, err, _, files = run(shell, LONG_SCRIPT + b"SHOW Nope ;\nSAVE Food ;\n", stdout=full)
        yield "a full disk, then an unknown table", (status, err, files), \
            (1, WRITE_FAILED + reason(errno.ENOSPC) + b'dbms: line 402: no table is named "Nope" '
             b"(the tables are Food and MoarFood); the rest of the input was not run.\n",
             {"Food.txt": FOOD_FILE})

    writer = closed_pipe()
    status, err, _, files = run(shell, LONG_SCRIPT, stdout=writer, sigpipe_ignored=True)
    yield "a pipe whose reader is gone, SIGPIPE ignored", (status, err, files), \
        (1, WRITE_FAILED + reason(errno.EPIPE), {"Food.txt": FOOD_FILE})
    status, err, _, files = run(shell, LONG_SCRIPT, stdout=writer)
    yield "a pipe whose reader is gone, SIGPIPE as it comes", (status, err, files), \
        (-signal.SIGPIPE, b"", {})
    os.close(writer)

    folder = os.open(HERE, os.O_RDONLY | os.O_DIRECTORY)
    status, err, out, files = run(shell, None, stdin=folder)
    os.close(folder)
    yield "a folder as standard input", (status, err, out, files), \
        (1, READ_FAILED + reason(errno.EISDIR), startup, {})


def main():
    failures = 0
    for label, actual, expected in cases(os.path.abspath(sys.argv[1])):
        if actual != expected:
            failures += 1
            print(f"{label}:\n  expected {expected!r:.300}\n  got      {actual!r:.300}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
