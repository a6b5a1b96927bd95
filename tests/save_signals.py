#!/usr/bin/env python3
"""A SIGTERM, SIGHUP, SIGINT or SIGPIPE that arrives while SAVE writes a large table, its input
piped: the process ends by that signal, the old table file is as it was, mode included, and no
temporary file is left beside it."""
import os
import signal
import subprocess
import sys
import tempfile
import threading
import time

VALUE = b"v" * (192 << 20)
OLD = (b'CREATE TABLE T ( v VARCHAR(8) ) ;\nINSERT INTO T VALUES FROM ( "old" ) ;\nSAVE T ;\n')


def one_signal(shell, number):
    with tempfile.TemporaryDirectory() as work:
        saved = os.path.join(work, "T.txt")
        with open(os.devnull, "wb") as discard:
            shell_run = subprocess.Popen([shell], stdin=subprocess.PIPE, stdout=discard, cwd=work)
        shell_run.stdin.write(OLD)
        shell_run.stdin.flush()
        deadline = time.monotonic() + 30
        while not os.path.exists(saved) and time.monotonic() < deadline:
            time.sleep(0.01)
        os.chmod(saved, 0o600)
        with open(saved, "rb") as old_file:
            old = old_file.read()

        def feed():
            try:
                shell_run.stdin.write(b'INSERT INTO T VALUES FROM ( "' + VALUE + b'" ) ;\n')
                shell_run.stdin.write(b"SAVE T ;\n")
                shell_run.stdin.flush()
            except BrokenPipeError:
                pass

        feeder = threading.Thread(target=feed)
        feeder.start()
        sent = False
        while time.monotonic() < deadline and shell_run.poll() is None:
            if any(name.endswith(".tmp") for name in os.listdir(work)):
                shell_run.send_signal(number)
                sent = True
                break
            time.sleep(0.001)
        status = shell_run.wait(timeout=60)
        feeder.join()
        left = sorted(os.listdir(work))
        with open(saved, "rb") as kept:
            intact = kept.read() == old
        mode = os.stat(saved).st_mode & 0o777
        name = signal.Signals(number).name
        problems = []
        if not sent:
            problems.append(f"{name}: no temporary file was seen to send it to")
        if status != -number:
            problems.append(f"{name}: the process ended with {status}, not by the signal")
        if left != ["T.txt"]:
            problems.append(f"{name}: the folder holds {left}")
        if not intact or mode != 0o600:
            problems.append(f"{name}: T.txt changed (intact {intact}, mode {mode:o})")
        return problems


def main():
    shell = os.path.abspath(sys.argv[1])
    problems = []
    for number in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT, signal.SIGPIPE):
        problems += one_signal(shell, number)
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
