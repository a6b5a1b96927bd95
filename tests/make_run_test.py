#!/usr/bin/env python3
"""`make run` from the project's root, on a tree already built, under a pseudo-terminal: the shell
runs in RUN_DIR (said on standard error), so SAVE of a table named CMakeLists writes
RUN_DIR/CMakeLists.txt and leaves the project's files as they were (git status unchanged); Ctrl-C
in the shell discards the line, and Ctrl-D then ends make with status 0. RUN_DIR is a folder of
the test's own: the build folder's run/, where RUN_DIR is by default (make -n says so), is the
user's, and the test leaves it as it was. The dependency step is left out (DEPS=:): its own test
is deps_test.py.

Usage: make_run_test.py SOURCE_FOLDER BUILD_FOLDER"""
import hashlib
import os
import pty
import select
import shutil
import subprocess
import sys
import tempfile
import time

PROMPT = b"Enter DBMS Commands: "
TIMEOUT = 120


def git_status(source):
    """git status of the project, or None where it is no git checkout."""
    if shutil.which("git") is None:
        return None
    run = subprocess.run(["git", "-C", source, "status", "--porcelain", "--ignored=no"],
                         capture_output=True)
    return run.stdout if run.returncode == 0 else None


def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def folder_state(path):
    """Every file below path with its digest; None where there is no such folder."""
    if not os.path.isdir(path):
        return None
    return {os.path.relpath(os.path.join(where, name), path): digest(os.path.join(where, name))
            for where, _, names in os.walk(path) for name in names}


def main():
    source, build = (os.path.abspath(folder) for folder in sys.argv[1:3])
    users_run_dir = os.path.join(build, "run")
    users_before = folder_state(users_run_dir)
    before = git_status(source), digest(os.path.join(source, "CMakeLists.txt"))
    env = {k: v for k, v in os.environ.items() if not k.startswith("MAKE") and k != "MFLAGS"}
    dry = subprocess.run(["make", "--no-print-directory", "-n", "run", f"BUILD={build}", "DEPS=:"],
                         cwd=source, env=env, capture_output=True, timeout=TIMEOUT)
    with tempfile.TemporaryDirectory() as home:
        run_dir = os.path.join(home, "run")
        saved = os.path.join(run_dir, "CMakeLists.txt")
        env.update(HOME=home, DBMS_HISTORY="", TERM="xterm")
        pid, fd = pty.fork()
        if pid == 0:
            try:
                os.chdir(source)
                os.execvpe("make", ["make", "--no-print-directory", "run", f"BUILD={build}",
                                    f"RUN_DIR={run_dir}", "DEPS=:"], env)
            finally:
                os._exit(127)
        output = b""

        def expect(text):
            nonlocal output
            deadline = time.monotonic() + TIMEOUT
            while text not in output:
                left = deadline - time.monotonic()
                if left <= 0 or not select.select([fd], [], [], left)[0]:
                    sys.exit(f"waiting for {text!r}: timed out; output: {output[-600:]!r}")
                try:
                    chunk = os.read(fd, 65536)
                except OSError:
                    chunk = b""
                if not chunk:
                    sys.exit(f"waiting for {text!r}: make ended; output: {output[-600:]!r}")
                output += chunk
            found = output.index(text) + len(text)
            segment, output = output[:found], output[found:]
            return segment

        said = expect(PROMPT)
        for line in (b"CREATE TABLE CMakeLists ( a INTEGER ) ;", b"SAVE CMakeLists ;"):
            os.write(fd, line + b"\r")
            expect(b"Command: " + line.split()[0])
            expect(PROMPT)
        os.write(fd, b"SHOW Fo")
        expect(b"SHOW Fo")
        os.write(fd, b"\x03")
        expect(PROMPT)
        os.write(fd, b"\x04")
        while True:
            try:
                if not os.read(fd, 65536):
                    break
            except OSError:
                break
        _, status = os.waitpid(pid, 0)
        status = os.waitstatus_to_exitcode(status)

        failures = []
        if f"dbms: runs in {run_dir}/".encode() not in said:
            failures.append(f"no line saying where SAVE writes: {said[-300:]!r}")
        if status != 0:
            failures.append(f"Ctrl-C then Ctrl-D under make run: status {status}, not 0")
        if not os.path.exists(saved) or b"CMakeLists" not in open(saved, "rb").read():
            failures.append(f"SAVE CMakeLists did not write {saved}")
    if f"dbms: runs in {build}/run/".encode() not in dry.stdout:
        failures.append(f"make run's folder is not the build folder's run/: {dry.stdout[-300:]!r}")
    if folder_state(users_run_dir) != users_before:
        failures.append(f"the test changed {users_run_dir}")
    after = git_status(source), digest(os.path.join(source, "CMakeLists.txt"))
    if after != before:
        failures.append(f"the project's files changed: {before!r} -> {after!r}")
    for failure in failures:
        print("FAIL", failure)
    if failures:
        return 1
    print("make run keeps to its working folder and ends with the shell's status")
    return 0


if __name__ == "__main__":
    sys.exit(main())
