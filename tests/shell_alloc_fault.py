#!/usr/bin/env python3
"""The built shell with one allocation of the C library failed per run: malloc, calloc or realloc,
the N-th call from the moment the program is loaded, for N = 1, 2, ... until a run ends without
reaching N (a library loaded with LD_PRELOAD makes the failure; operator new fails through it).

Start-up: a failure while the sample tables are built and printed ends the process with status 1
and "dbms: out of memory" on standard error, after what was printed up to it; never a crash.
A session: a failure during a line ends that line only, with "Failure to execute: out of
memory.", and every later line runs; what is printed and saved is what the run gives without that
line, or with the whole of it. The in-process allocation-failure test checks the same of every
line against the catalog and the command log; this one runs the shell itself, each failure in a
process of its own, so that what happens at the first use of anything in a process is tried too.

Arguments: the shell, then the library."""
import os
import re
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
PROMPT = b"Enter DBMS Commands: "
OUT_OF_MEMORY = b"dbms: out of memory\n"
LINE_OUT_OF_MEMORY = b"Failure to execute: out of memory.\n"
SCRIPT_STOPPED = re.compile(rb"dbms: line [1-9][0-9]*: [^\n]*; the rest of the input was not run\.\n")

# Every statement that changes something, one that prints a table and one that runs two.
SESSION = [
    b"CREATE TABLE Drinks ( name VARCHAR(10) , price INTEGER ) PRIMARY KEY ( name ) ;",
    b'INSERT INTO Drinks VALUES FROM ( "Tea" , 3 ) ;',
    b'INSERT INTO Food VALUES FROM ( "Crepes" , "Soup" , "Stew" ) ;',
    b"SHOW Food ;",
    b"SAVE Food ;",
    b"SAVE Drinks ;",
    b"OPEN CLOSE ;",
]


def run(shell, library, lines, fail_at):
    """Runs the shell on lines in a fresh folder, failing allocation fail_at (none when 0).
    Returns whether that allocation came, the status, standard output and error, and the files
    the run left."""
    with tempfile.TemporaryDirectory() as work:
        cwd = os.path.join(work, "cwd")
        os.mkdir(cwd)
        report = os.path.join(work, "fired")
        env = dict(os.environ, LD_PRELOAD=library, DBMS_FAIL_ALLOCATION=str(fail_at),
                   DBMS_FAIL_ALLOCATION_REPORT=report)
        result = subprocess.run([shell], input=b"".join(line + b"\n" for line in lines),
                                capture_output=True, cwd=cwd, env=env, timeout=60)
        files = {}
        for name in os.listdir(cwd):
            with open(os.path.join(cwd, name), "rb") as f:
                files[name] = f.read()
        return os.path.exists(report), result.returncode, result.stdout, result.stderr, files


def check_session(shell, library, lines):
    """Fails every allocation of a run of lines in turn. Returns the findings, and how many
    allocations fell in start-up, in a line, and went through without a failure shown."""
    findings = []
    counts = {"start-up": 0, "line": 0, "absorbed": 0, "by line": {}}
    fired, status, whole, warned, whole_files = run(shell, library, lines, 0)
    # The lines that did nothing are named on standard error (OPEN CLOSE ; does nothing).
    warnings = warned.splitlines(keepends=True)
    if (fired, status) != (False, 0) or not all(w.startswith(b"dbms: line ") for w in warnings):
        return [f"the run without a failure: status {status}, {warned!r}"], counts

    def only_warnings(err):
        """Whether err holds the run's warnings, some left out: a warning that cannot get its
        memory is not given, nor is one of a line that failed."""
        rest = iter(warnings)
        return all(line in rest for line in err.splitlines(keepends=True))
    startup = whole[:whole.index(PROMPT)]
    # The run without line k (1 for the first), by k: its output and files.
    without = {}
    n = 0
    while True:
        n += 1
        fired, status, out, err, files = run(shell, library, lines, n)
        if not fired:
            break
        label = f"allocation {n}"
        if PROMPT not in out:
            counts["start-up"] += 1
            if (status, err) != (1, OUT_OF_MEMORY) or not startup.startswith(out):
                findings.append(f"{label}, at start-up: status {status}, {err[:200]!r}")
            continue
        # Status 1 only where a later line fails for want of what the failed line was to make,
        # which says so on standard error in the one line of a script's stop.
        stop = SCRIPT_STOPPED.search(err)
        if status == 1 and stop and stop.end() == len(err):
            err = err[:stop.start()]
        elif status != 0:
            findings.append(f"{label}: status {status}, {err[:200]!r}")
            continue
        if not only_warnings(err):
            findings.append(f"{label}: standard error {err[:200]!r}")
            continue
        if LINE_OUT_OF_MEMORY not in out:
            counts["absorbed"] += 1
            if (status, out, files) != (0, whole, whole_files):
                findings.append(f"{label}: no failure shown, yet the run differs")
            continue
        counts["line"] += 1
        # The output of each line is what follows its prompt.
        parts, expected = out.split(PROMPT), whole.split(PROMPT)
        failed = [k for k, part in enumerate(parts) if LINE_OUT_OF_MEMORY in part]
        if len(failed) != 1 or not parts[failed[0]].endswith(LINE_OUT_OF_MEMORY):
            findings.append(f"{label}: the failure is not the end of one line's output")
            continue
        k = failed[0]
        counts["by line"][k] = counts["by line"].get(k, 0) + 1
        if k not in without:
            _, dropped_status, dropped, _, dropped_files = run(shell, library,
                                                               lines[:k - 1] + lines[k:], 0)
            without[k] = (dropped_status, dropped.split(PROMPT), dropped_files)
        dropped_status, dropped, dropped_files = without[k]
        # A later line that names a table the failed line was to create ends the process, as it
        # does in the run without the line.
        after = (status, parts[k + 1:], files)
        if parts[:k] != expected[:k] or after not in ((0, expected[k + 1:], whole_files),
                                                      (dropped_status, dropped[k:], dropped_files)):
            findings.append(f"{label}, line {k}: the later lines, the files or the status differ "
                            "from the run with the line and from the run without it")
    return findings, counts


def main():
    shell, library = (os.path.abspath(a) for a in sys.argv[1:3])
    findings = []
    for label, lines in [("an empty input", []), ("a session", SESSION)]:
        found, counts = check_session(shell, library, lines)
        findings += [f"{label}: {finding}" for finding in found]
        print(f"{label}: {counts['start-up']} allocations failed at start-up, {counts['line']} "
              f"in a line, {counts['absorbed']} without a failure shown; failures by line: "
              + " ".join(f"{k}:{v}" for k, v in sorted(counts["by line"].items())))
        if counts["start-up"] == 0:
            findings.append(f"{label}: no allocation failed at start-up")
    for finding in findings:
        print(finding)
    return 1 if findings else 0


if __name__ == "__main__":
    sys.exit(main())
