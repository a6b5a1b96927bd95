#!/usr/bin/env python3
"""A signal that ends the process (SIGTERM, SIGHUP, SIGINT, SIGPIPE, SIGQUIT, SIGUSR1, SIGUSR2,
SIGALRM) arriving while SAVE writes a large table, its input piped: the process ends by that
signal, the old table file is as it was, mode included, and no temporary file is left beside it.
SIGKILL, which cannot be caught, leaves the temporary, which the next SAVE of the table removes.
Under a file-size limit SAVE fails, says so, leaves no temporary, and the session goes on."""
import os
import resource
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
        if number == signal.SIGKILL:
            return killed(shell, work, left, status)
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


def killed(shell, work, left, status):
    """After a SIGKILL: the temporary left, then removed by the next SAVE of the same table."""
    problems = []
    if status != -signal.SIGKILL or len(left) != 2:
        problems.append(f"SIGKILL: status {status}, the folder holds {left}")
    again = subprocess.run([shell], input=OLD, stdout=subprocess.DEVNULL, cwd=work)
    after = sorted(os.listdir(work))
    if again.returncode != 0 or after != ["T.txt"]:
        problems.append(f"SIGKILL: the next SAVE left {after} (status {again.returncode})")
    return problems


def file_size_limit(shell):
    """SAVE of 100,000 rows under a limit of 100 blocks: a failure said, no temporary, the
    session going on to its end."""
    rows = b"".join(b'INSERT INTO T VALUES FROM ( "value%d" ) ;\n' % i for i in range(100000))
    text = (b"CREATE TABLE T ( v VARCHAR(16) ) ;\n" + rows + b"SAVE T ;\nSHOW T ;\nEXIT ;\n")

    def limit():
        resource.setrlimit(resource.RLIMIT_FSIZE, (100 * 1024, resource.RLIM_INFINITY))

    with tempfile.TemporaryDirectory() as work:
        run = subprocess.run([shell], input=text, capture_output=True, cwd=work,
                             preexec_fn=limit)
        left = sorted(os.listdir(work))
    problems = []
    if run.returncode != 0:
        problems.append(f"file-size limit: status {run.returncode}")
    if b"Failure to save: the file could not be written.\n" not in run.stdout:
        problems.append("file-size limit: no failure said")
    if b"value99999" not in run.stdout[run.stdout.rfind(b"SHOW"):]:
        problems.append("file-size limit: the session did not go on to SHOW the table")
    if left:
        problems.append(f"file-size limit: the folder holds {left}")
    return problems


def main():
    shell = os.path.abspath(sys.argv[1])
    problems = file_size_limit(shell)
    for number in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT, signal.SIGPIPE, signal.SIGQUIT,
                   signal.SIGUSR1, signal.SIGUSR2, signal.SIGALRM, signal.SIGKILL):
        problems += one_signal(shell, number)
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
