#!/usr/bin/env python3
"""Runs one console transcript case against the shell and compares it byte for byte.

A case is a folder holding:
  input     the bytes fed to standard input
  expected  standard output after the start-up print (tests/startup.txt), which every run
            begins with
  status    the expected exit status (0 when the file is absent)
  stderr    standard error, whole (empty when the file is absent)
  before/   files placed in the working directory before the run (optional)
  after/    the working directory's whole content after the run (optional; without it the
            directory must end as before/ left it, which also catches stray temporary files)
  file_size_limit  a limit in bytes on the size of files the shell writes (optional), with the
            signal for exceeding it ignored, so that a write fails part-way instead
The shell runs in a fresh temporary directory.
"""
import os
import resource
import shutil
import signal
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))


def read(path):
    with open(path, "rb") as f:
        return f.read()


def tree(root):
    """Every file and folder below root, by relative path: file contents, or None for folders."""
    found = {}
    for folder, dirs, files in os.walk(root):
        for d in dirs:
            found[os.path.relpath(os.path.join(folder, d), root)] = None
        for f in files:
            if f == ".keep":  # lets git hold an empty folder
                continue
            path = os.path.join(folder, f)
            found[os.path.relpath(path, root)] = read(path)
    return found


def visible(data):
    return data.decode("latin-1").encode("unicode_escape").decode("ascii")


def first_difference(label, expected, actual):
    at = next((i for i in range(min(len(expected), len(actual))) if expected[i] != actual[i]),
              min(len(expected), len(actual)))
    line = expected[:at].count(b"\n") + 1
    start = max(0, at - 60)
    return (f"{label} differs at byte {at} (line {line}); expected length {len(expected)}, "
            f"got {len(actual)}\n  expected: ...{visible(expected[start:at + 60])}\n"
            f"  actual:   ...{visible(actual[start:at + 60])}")


def main():
    shell, case = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    expected_out = read(os.path.join(HERE, "startup.txt")) + read(os.path.join(case, "expected"))
    status_file = os.path.join(case, "status")
    expected_status = int(read(status_file)) if os.path.exists(status_file) else 0
    before = os.path.join(case, "before")
    after = os.path.join(case, "after")

    failures = []
    with tempfile.TemporaryDirectory() as work:
        if os.path.isdir(before):
            shutil.copytree(before, work, dirs_exist_ok=True)
            for folder, _, files in os.walk(work):
                if ".keep" in files:
                    os.remove(os.path.join(folder, ".keep"))
        expected_tree = tree(after if os.path.isdir(after) else work)
        limit_file = os.path.join(case, "file_size_limit")
        limit = int(read(limit_file)) if os.path.exists(limit_file) else None

        def limit_file_size():
            if limit is not None:
                signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
                resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))

        run = subprocess.run([shell], input=read(os.path.join(case, "input")), cwd=work,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60,
                             preexec_fn=limit_file_size)
        if run.stdout != expected_out:
            failures.append(first_difference("standard output", expected_out, run.stdout))
        if run.returncode != expected_status:
            failures.append(f"exit status {run.returncode}, expected {expected_status}")
        stderr_file = os.path.join(case, "stderr")
        expected_err = read(stderr_file) if os.path.exists(stderr_file) else b""
        if run.stderr != expected_err:
            failures.append(first_difference("standard error", expected_err, run.stderr))
        actual_tree = tree(work)
        for path in sorted(set(expected_tree) | set(actual_tree)):
            if path not in actual_tree:
                failures.append(f"missing from the working directory: {path}")
            elif path not in expected_tree:
                failures.append(f"unexpected in the working directory: {path}")
            elif expected_tree[path] != actual_tree[path]:
                failures.append(first_difference(path, expected_tree[path] or b"",
                                                 actual_tree[path] or b""))
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
