#!/usr/bin/env python3
"""scripts/deps.sh against stand-ins for dpkg-query, apt-get, sudo and id on PATH: what it prints,
its status and the apt-get commands it runs, as root, through sudo, when it may only report, and
on a system without apt; and the README's apt-get lines against the script's lists.
Argument: the project's source folder."""
import os
import re
import shutil
import stat
import subprocess
import sys
import tempfile

WHY_RUN = "needed to build and run the shell"

# Each stand-in appends one line to the log: its name, its arguments and, for apt-get, what tells
# the packages' scripts that nobody answers and whether its input is the caller's.
STUBS = {
    "dpkg-query": 'printf "dpkg-query %s\\n" "$*" >>"$STUB/log"; cat "$STUB/dpkg"',
    "apt-get": 'stdin=caller; [ "$(readlink /proc/$$/fd/0)" = /dev/null ] && stdin=null\n'
               'echo "apt-get $* [$DEBIAN_FRONTEND $stdin]" >>"$STUB/log"\n'
               'if [ -n "$STUB_APT_FAILS" ]; then echo "E: no network" >&2; exit 100; fi',
    "sudo": 'if [ "$*" = "-n true" ]; then exit "$STUB_SUDO_ASKS"; fi\n'
            'echo sudo >>"$STUB/log"; exec "$@"',
    "id": 'echo "$STUB_UID"',
    # su -c COMMAND, for the line printed where there is no sudo.
    "su": 'echo su >>"$STUB/log"; exec sh -c "$2"',
}


def run(source, purpose, installed=(), statuses=None, uid=1000, stubs=STUBS, env=None,
        tools=("env", "cat", "readlink", "sh"), printed=False):
    """Runs deps.sh in a new session (so without a terminal) with only the given stand-ins and
    real tools on PATH; dpkg reports `installed` as installed and `statuses` as given. Returns
    the status, standard error, the stand-ins' log lines and standard output. With `printed`,
    the command that standard error's last line says to run is then run as printed, with the
    same stand-ins, and the log holds what it ran."""
    with tempfile.TemporaryDirectory() as stub:
        bin_dir = os.path.join(stub, "bin")
        os.mkdir(bin_dir)
        for name, body in stubs.items():
            path = os.path.join(bin_dir, name)
            with open(path, "w") as f:
                f.write("#!/bin/sh\n" + body + "\n")
            os.chmod(path, stat.S_IRWXU)
        for tool in tools:
            os.symlink(shutil.which(tool), os.path.join(bin_dir, tool))
        lines = [f"{p} ii" for p in installed] + [f"{p} {s}" for p, s in (statuses or {}).items()]
        with open(os.path.join(stub, "dpkg"), "w") as f:
            f.write("".join(line + "\n" for line in lines))
        open(os.path.join(stub, "log"), "w").close()
        full_env = {"PATH": bin_dir, "STUB": stub, "STUB_UID": str(uid), "STUB_SUDO_ASKS": "1",
                    "STUB_APT_FAILS": ""}
        full_env.update(env or {})
        result = subprocess.run([shutil.which("bash"), os.path.join(source, "scripts", "deps.sh"),
                                 purpose], env=full_env, stdin=subprocess.PIPE,
                                capture_output=True, text=True, timeout=60,
                                start_new_session=True)
        if printed:
            command = result.stderr.splitlines()[-1].split(" with: ", 1)[1]
            subprocess.run([shutil.which("bash"), "-c", command], env=full_env,
                           stdin=subprocess.DEVNULL, timeout=60, start_new_session=True)
        with open(os.path.join(stub, "log")) as f:
            log = [line for line in f.read().splitlines() if not line.startswith("dpkg-query")]
        return result.returncode, result.stderr, log, result.stdout


def missing_line(packages, how):
    """What deps.sh says when it cannot install: `how` is "root", "sudo" or "su"."""
    names = " ".join(packages)
    command = f"apt-get update && apt-get install {names}"
    if how == "su":
        return (f"dbms: missing {names}; install them as root, for example with: "
                f"su -c '{command}'\n")
    if how == "sudo":
        command = f"sudo apt-get update && sudo apt-get install {names}"
    return f"dbms: missing {names}; install them with: {command}\n"


def typed(packages, sudo=False):
    """What the printed command runs: apt-get as a person runs it, with the terminal's input."""
    prefix = ["sudo"] if sudo else []
    return prefix + ["apt-get update [ null]"] + prefix + [
        f"apt-get install {' '.join(packages)} [ null]"]


def apt(packages, sudo=False):
    """The two commands that install `packages`, non-interactive and with their own input."""
    prefix = ["sudo"] if sudo else []
    return prefix + ["apt-get update [noninteractive null]"] + prefix + [
        f"apt-get install -y --no-install-recommends {' '.join(packages)} [noninteractive null]"]


def lists(source):
    """The packages of run, and those test needs besides."""
    script = os.path.join(source, "scripts", "deps.sh")
    run_packages, test_packages = (
        subprocess.run([script, "--list", purpose], capture_output=True, text=True,
                       check=True).stdout.split() for purpose in ("run", "test"))
    return run_packages, test_packages


def without(packages, *names):
    """`packages` less `names`, each of which must be one of them."""
    assert set(names) <= set(packages), f"{names} not all in {packages}"
    return [p for p in packages if p not in names]


def cases(source):
    run_packages, test_packages = lists(source)
    yield ("test's list is run's followed by its own, each package once",
           (test_packages[:len(run_packages)], len(set(test_packages))),
           (run_packages, len(test_packages)))
    yield ("nothing missing: silent, installs nothing",
           run(source, "test", installed=test_packages, uid=0), (0, "", [], ""))
    # dpkg's "un" (known, not installed) and "rc" (removed, its configuration kept) are missing,
    # as is a package dpkg prints no line for; "hi" (installed, on hold) is installed.
    yield ("not installed, removed and unknown packages are missing; check only reports",
           run(source, "run", installed=without(run_packages, "cmake", "ninja-build", "g++",
                                                "libzstd-dev"),
               statuses={"cmake": "rc", "ninja-build": "un", "libzstd-dev": "hi"}, uid=0,
               env={"DBMS_DEPS": "check"}),
           (1, missing_line(["g++", "cmake", "ninja-build"], "root"), [], ""))
    yield ("test needs only what run has not installed",
           run(source, "test", installed=without(test_packages, "python3", "libgtest-dev"),
               uid=0),
           (0, "dbms: installing python3 libgtest-dev, needed to build and run the tests\n",
            apt(["python3", "libgtest-dev"]), ""))
    yield ("root installs exactly the missing packages",
           run(source, "run", installed=without(run_packages, "g++", "cmake"), uid=0),
           (0, f"dbms: installing g++ cmake, {WHY_RUN}\n", apt(["g++", "cmake"]), ""))
    yield ("a failing apt-get ends the step with its message and status",
           run(source, "run", installed=without(run_packages, "g++"), uid=0,
               env={"STUB_APT_FAILS": "1"}),
           (100, f"dbms: installing g++, {WHY_RUN}\nE: no network\n",
            ["apt-get update [noninteractive null]"], ""))
    yield ("not root, sudo without a password",
           run(source, "run", installed=without(run_packages, "libzstd-dev"),
               env={"STUB_SUDO_ASKS": "0"}),
           (0, f"dbms: installing libzstd-dev with sudo, {WHY_RUN} (DBMS_DEPS=check only "
               "reports)\n", apt(["libzstd-dev"], sudo=True), ""))
    yield ("not root, sudo would ask for a password with no terminal to ask at",
           run(source, "run", installed=without(run_packages, "libzstd-dev")),
           (1, missing_line(["libzstd-dev"], "sudo"), [], ""))
    without_sudo = {k: v for k, v in STUBS.items() if k != "sudo"}
    yield ("not root, no sudo: the line is for root, through su -c",
           run(source, "run", installed=without(run_packages, "g++"), stubs=without_sudo),
           (1, missing_line(["g++"], "su"), [], ""))
    yield ("check installs nothing even where sudo needs no password",
           run(source, "run", installed=without(run_packages, "g++"),
               env={"STUB_SUDO_ASKS": "0", "DBMS_DEPS": "check"}),
           (1, missing_line(["g++"], "sudo"), [], ""))
    # The printed command, run as printed: the package lists first, then the install.
    yield ("the printed line runs as printed as root",
           run(source, "run", installed=without(run_packages, "g++", "cmake"), uid=0,
               env={"DBMS_DEPS": "check"}, printed=True)[2], typed(["g++", "cmake"]))
    yield ("the printed line runs as printed through sudo",
           run(source, "run", installed=without(run_packages, "g++"), printed=True)[2],
           typed(["g++"], sudo=True))
    yield ("the printed line runs as printed through su",
           run(source, "run", installed=without(run_packages, "g++"), stubs=without_sudo,
               printed=True)[2], ["su"] + typed(["g++"]))
    yield ("an unknown DBMS_DEPS value installs nothing",
           run(source, "run", uid=0, env={"DBMS_DEPS": "yes"}),
           (1, "dbms: DBMS_DEPS=yes is not known; leave it unset to install, or use "
               "DBMS_DEPS=check\n", [], ""))
    # Without apt and dpkg the commands are looked for: here c++, ninja and python3 are there,
    # cmake, pkg-config and groff are not.
    tools = {"id": STUBS["id"], "c++": "", "ninja": "", "python3": ""}
    yield ("no apt: the missing commands by name",
           run(source, "test", stubs=tools, uid=0),
           (1, "dbms: missing cmake pkg-config groff; install them with the system's package "
               "manager\n", [], ""))
    yield ("no apt, every command there",
           run(source, "run", stubs=dict(tools, cmake="", **{"pkg-config": ""}), uid=0),
           (0, "", [], ""))
    yield ("an unknown purpose", run(source, "tests", uid=0)[0], 2)


def readme_cases(source):
    """Quick start's apt-get lines must be the script's lists: the shell's, then the tests'
    besides."""
    with open(os.path.join(source, "README.md")) as f:
        readme = f.read()
    quick_start = readme.split("## Quick start", 1)[1].split("\n## ", 1)[0]
    lines = re.findall(r"^sudo apt-get install (.*?)(?:\s+#.*)?$", quick_start, re.M)
    run_packages, test_packages = lists(source)
    yield "README Quick start's apt-get lines", [line.split() for line in lines], \
        [run_packages, test_packages[len(run_packages):]]


def main():
    source = sys.argv[1]
    failures = 0
    for label, actual, expected in list(cases(source)) + list(readme_cases(source)):
        if actual != expected:
            failures += 1
            print(f"FAIL {label}\n  expected: {expected!r}\n  actual:   {actual!r}")
        else:
            print(f"ok   {label}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
