#!/usr/bin/env python3
"""What SAVE, SHOW and a long line cost in memory, measured on the real shell.

1. A table of many short rows and one of a single large value: the shell's peak resident size
   with SAVE and SHOW of both is within 16 MiB of its peak with the inserts alone, and under an
   address-space limit 10 % above the inserts' peak address space, both tables save and show.
2. After one 100 MiB line, the idle shell's resident size is within 16 MiB of its size before.

The sizes fit a test run of a few seconds; the same figures at larger sizes come from running it
with --rows and --value."""
import argparse
import os
import resource
import subprocess
import sys
import tempfile
import threading
import time

MIB = 1 << 20
PROMPT = b"Enter DBMS Commands: "
MARK = b"OPEN Mark ;\n"  # prints its echo, changes nothing
MARK_SEEN = b"Command: OPEN"


def write_inserts(path, rows, value):
    with open(path, "wb") as script:
        script.write(b"CREATE TABLE T ( a VARCHAR(8) , b VARCHAR(8) , c VARCHAR(8) ) ;\n")
        for start in range(0, rows, 1000):
            script.write(b"".join(b'INSERT INTO T VALUES FROM ( "r%d" , "x" , "yy" ) ;\n' % i
                                  for i in range(start, min(rows, start + 1000))))
        script.write(b'CREATE TABLE B ( v VARCHAR(8) ) ;\nINSERT INTO B VALUES FROM ( "')
        for _ in range(value // MIB):
            script.write(b"v" * MIB)
        script.write(b'" ) ;\n')


def drain(stream, seen, marker):
    """Reads stream to its end; sets seen once marker has gone by."""
    tail = b""
    while chunk := stream.read1(1 << 16):
        tail = tail[-len(marker):] + chunk
        if marker in tail:
            seen.set()


def run(shell, work, script, tail, limit=None):
    """Runs the shell on script then tail; returns (status, peak resident KiB, output tail)."""
    def limit_memory():
        if limit:
            resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
    with open(script, "rb") as lines, tempfile.TemporaryFile() as out:
        whole = os.path.join(work, "whole.txt")
        with open(whole, "wb") as joined:
            joined.write(lines.read())
            joined.write(tail)
        with open(whole, "rb") as source:
            shell_run = subprocess.Popen([shell], stdin=source, stdout=out, cwd=work,
                                         preexec_fn=limit_memory)
            _, status, usage = os.wait4(shell_run.pid, 0)
        out.seek(0)
        printed = out.read()
        return os.waitstatus_to_exitcode(status), usage.ru_maxrss, printed


def inserts_address_peak(shell, work, script):
    """The shell's peak address space (VmPeak, bytes) once the inserts are done."""
    shell_run = subprocess.Popen([shell], stdin=subprocess.PIPE, stdout=subprocess.PIPE, cwd=work)
    seen = threading.Event()
    reader = threading.Thread(target=drain, args=(shell_run.stdout, seen, MARK_SEEN))
    reader.start()
    with open(script, "rb") as lines:
        while chunk := lines.read(MIB):
            shell_run.stdin.write(chunk)
    shell_run.stdin.write(MARK)
    shell_run.stdin.flush()
    seen.wait(120)
    with open(f"/proc/{shell_run.pid}/status") as status:
        peak = next(int(line.split()[1]) for line in status if line.startswith("VmPeak"))
    shell_run.stdin.close()
    shell_run.wait()
    reader.join()
    return peak * 1024


def check_save_and_show(shell, rows, value, problems):
    with tempfile.TemporaryDirectory() as work:
        script = os.path.join(work, "inserts.txt")
        write_inserts(script, rows, value)
        statements = b"SAVE T ;\nSAVE B ;\nSHOW T ;\nSHOW B ;\n"
        _, alone, _ = run(shell, work, script, b"")
        status, with_save, printed = run(shell, work, script, statements)
        file_size = os.path.getsize(os.path.join(work, "B.txt"))
        print(f"{rows} rows and a value of {value // MIB} MiB: peak {alone} KiB with the inserts "
              f"alone, {with_save} KiB with SAVE and SHOW")
        if status != 0 or with_save - alone > 16 * 1024:
            problems.append(f"SAVE and SHOW took {with_save - alone} KiB more (status {status})")
        if file_size < value:
            problems.append(f"B.txt holds {file_size} bytes")
        for name in ("T.txt", "B.txt"):
            os.unlink(os.path.join(work, name))

        limit = inserts_address_peak(shell, work, script) * 11 // 10
        status, _, printed = run(shell, work, script, statements, limit)
        saved = all(os.path.exists(os.path.join(work, name)) for name in ("T.txt", "B.txt"))
        shown = printed.count(b"--------------------------\nB\n") == 1
        print(f"under an address-space limit of {limit // MIB} MiB: status {status}, "
              f"saved {saved}, shown {shown}")
        if status != 0 or not saved or not shown or b"Failure" in printed:
            problems.append(f"under {limit // MIB} MiB: status {status}, saved {saved}, "
                            f"shown {shown}, failures {printed.count(b'Failure')}")


def resident_kib(pid):
    with open(f"/proc/{pid}/status") as status:
        return next(int(line.split()[1]) for line in status if line.startswith("VmRSS"))


def check_idle_after_long_line(shell, problems):
    with tempfile.TemporaryDirectory() as work:
        shell_run = subprocess.Popen([shell], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     cwd=work)
        prompts = 0
        tail = b""

        def wait_for_prompts(count):
            nonlocal prompts, tail
            while prompts < count:
                chunk = shell_run.stdout.read1(MIB)
                if not chunk:
                    return
                # The tail kept is too short to hold a whole prompt, so none is counted twice.
                tail = tail + chunk
                prompts += tail.count(PROMPT)
                tail = tail[-(len(PROMPT) - 1):]

        wait_for_prompts(1)
        time.sleep(0.2)
        before = resident_kib(shell_run.pid)
        # A line of one 100 MiB token without a semicolon: read, echoed and logged, never stored.
        feeder = threading.Thread(target=lambda: (shell_run.stdin.write(b"a" * (100 * MIB) + b"\n"),
                                                  shell_run.stdin.flush()))
        feeder.start()
        wait_for_prompts(2)
        feeder.join()
        time.sleep(0.2)
        after = resident_kib(shell_run.pid)
        shell_run.stdin.close()
        shell_run.stdout.read()
        shell_run.wait()
        print(f"idle before a 100 MiB line: {before} KiB resident; after it: {after} KiB")
        if after - before > 16 * 1024:
            problems.append(f"after a 100 MiB line the idle shell holds {after - before} KiB more")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("shell")
    parser.add_argument("--rows", type=int, default=200_000)
    parser.add_argument("--value", type=int, default=48, help="MiB")
    args = parser.parse_args()
    shell = os.path.abspath(args.shell)
    problems = []
    check_save_and_show(shell, args.rows, args.value * MIB, problems)
    check_idle_after_long_line(shell, problems)
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
