#!/usr/bin/env python3
"""Drives the shell through a pseudo-terminal as a person types at it: editing keys, history
within and across sessions, Ctrl-R and the history file, Tab completion, Ctrl-C, a paste and
Ctrl-D; and the mistakes that end only their line at a terminal, where a script's process ends.
Each session runs with a temporary home and working folder. Every step waits for the text it
needs, with a generous timeout, because the suite runs in parallel on a loaded machine.

Usage: terminal_test.py path/to/dbms [readline|editline|none]
A shell built without a line editor ("none") reads a terminal as plain lines: only the mistakes
and the cases of a side that is not a terminal apply to it."""
import fcntl
import os
import pty
import re
import select
import signal
import stat
import struct
import subprocess
import sys
import tempfile
import termios
import time

PROMPT = b"Enter DBMS Commands: "
TIMEOUT = 60
LEFT, RIGHT, UP = b"\x1b[D", b"\x1b[C", b"\x1b[A"
CTRL_A, CTRL_C, CTRL_D, CTRL_E = b"\x01", b"\x03", b"\x04", b"\x05"
CTRL_K, CTRL_U, CTRL_W = b"\x0b", b"\x15", b"\x17"
ALT_B, ALT_F = b"\x1bb", b"\x1bf"
# Keys that each turn what is typed into "OPEN Food ;".
EDITS = [
    ("Home and End", b"Food ;\x1b[HOPEN \x1b[F"),
    ("Home and End, application mode", b"Food ;\x1bOHOPEN \x1bOF"),
    ("Ctrl-K cuts to the end", b"OPEN Food ; junk" + LEFT * 5 + CTRL_K),
    ("Ctrl-U cuts to the start", b"junk" + CTRL_U + b"OPEN Food ;"),
    ("Ctrl-W cuts a word", b"OPEN Food junk" + CTRL_W + b";"),
    ("Alt-B moves a word back", b"OPEN Fd ;" + ALT_B + RIGHT + b"oo"),
    ("Alt-F moves a word on", b"OPEN Fd ;" + CTRL_A + ALT_F + RIGHT * 2 + b"oo"),
    ("Ctrl-T as the person's ~/.inputrc or ~/.editrc binds it", b"\x14"),
]
# Each editor reads its own settings file from the home folder.
SETTINGS = {".inputrc": '$if dbms\n"\\C-t": "OPEN Food ;"\n$endif\n',
            ".editrc": "dbms:bind -s ^T 'OPEN Food ;'\n"}
# A terminal wraps a paste in these marks when the program has turned bracketed paste on.
BRACKETED_PASTE_ON, PASTE_BEGIN, PASTE_END = b"\x1b[?2004h", b"\x1b[200~", b"\x1b[201~"
WARNING = b"dbms: the history file "
# Tab where the grammar narrows the next word down, typed with the table People (id, name): the
# keys and the tokens the line then holds.
COMPLETIONS = [
    ("Tab after VALUES FROM completes RELATION", b"INSERT INTO People VALUES FROM RELA\t;",
     b"INSERT  INTO  People  VALUES  FROM  RELATION  ;"),
    ("Tab after UPDATE's table completes SET, in SET's list a column",
     b"UPDATE People S\t( n\t= Bo ) ;", b"UPDATE  People  SET  (  name  =  Bo  )  ;"),
    ("Tab in DELETE's WHERE list completes a column", b"DELETE FROM People WHERE ( i\t= 1 ) ;",
     b"DELETE  FROM  People  WHERE  (  id  =  1  )  ;"),
    ("Tab completes CREATE's type, PRIMARY and KEY", b"CREATE TABLE T ( a INT\t) PR\tK\t( a ) ;",
     b"CREATE  TABLE  T  (  a  INTEGER  )  PRIMARY  KEY  (  a  )  ;"),
    ("Tab where a value goes offers nothing", b"UPDATE People SET ( name = Peo\t ) ;",
     b"UPDATE  People  SET  (  name  =  Peo  )  ;"),
    ("Tab completes the first word in any letter case", b"sh\tPeople ;", b"SHOW  People  ;"),
    ("Tab after CREATE's name completes a lone ( with the blank after it",
     b"CREATE TABLE Z \tid INTEGER ) ;", b"CREATE  TABLE  Z  (  id  INTEGER  )  ;"),
    ("Tab completes VARCHAR with the ( of its width and no blank",
     b"CREATE TABLE W ( a V\t8) ) ;", b"CREATE  TABLE  W  (  a  VARCHAR(8)  )  ;"),
]
# The hints on standard error: the one after the start-up print, with a line editor and without;
# then, for what is typed at a prompt, the hint after it (b"": none).
START_HINT = (b'dbms: statements end with a ";" standing apart, as in SHOW Food ; Tab completes; '
              b"EXIT ; or Ctrl-D leaves.\n")
START_HINT_PLAIN = START_HINT.replace(b"Tab completes; ", b"")
KEYWORDS = b"statements begin with INSERT, CREATE, DELETE, UPDATE, SHOW, EXIT, OPEN, SAVE or CLOSE."
INSERT_FORM = b"INSERT INTO name VALUES FROM ( value , ... ) ;"
# What is typed, the hint it gives at a terminal, and the warning it gives in a script (b"": none;
# None: the same as the hint).
HINTS = [
    ("a keyword in lower case names the statement meant", b"show Food ;",
     b'"show" is no statement (did you mean SHOW?); ' + KEYWORDS, None),
    ("exit in lower case says how to leave", b"exit ;",
     b'"exit" is no statement (did you mean EXIT?): EXIT ; or Ctrl-D leaves.',
     b'"exit" is no statement (did you mean EXIT?): EXIT ; ends the input there.'),
    ("quit says how to leave", b"quit", b'"quit" is no statement: EXIT ; or Ctrl-D leaves.',
     b'"quit" is no statement: EXIT ; ends the input there.'),
    ("\\q says how to leave", b"\\q", b'"\\q" is no statement: EXIT ; or Ctrl-D leaves.',
     b'"\\q" is no statement: EXIT ; ends the input there.'),
    ("a word that is no keyword in any case", b"help", b'"help" is no statement; ' + KEYWORDS,
     None),
    ("a keyword with two letters swapped", b"INSRET INTO Food ;",
     b'"INSRET" is no statement (did you mean INSERT?); ' + KEYWORDS, None),
    ("a ; stuck to the last token", b"SAVE Food;",
     b'the ";" must stand apart: "Food ;", not "Food;"; the line was not run', None),
    ("both", b"quit;", b'"quit;" is no statement: EXIT ; or Ctrl-D leaves.\ndbms: the ";" must '
     b'stand apart: "quit ;", not "quit;"; the line was not run',
     b'"quit;" is no statement: EXIT ; ends the input there.\ndbms: line 8: the ";" must stand '
     b'apart: "quit ;", not "quit;"; the line was not run'),
    ("a ( stuck to the token after it", b"CREATE TABLE U (id INTEGER ) ;",
     b'the "(" must stand apart: "( id", not "(id"', None),
    ("a , stuck to a type", b"CREATE TABLE W ( id INTEGER, name VARCHAR(8) ) ;",
     b'the "," must stand apart: "INTEGER ,", not "INTEGER,"', None),
    ("a syntax error names the token and what goes there", b'INSERT Food VALUES FROM ( "a" ) ;',
     b'after "INSERT" comes INTO, not "Food": ' + INSERT_FORM, None),
    ("a statement that ends early", b"INSERT INTO Food ;",
     b'the statement ends early: after "Food" comes VALUES: ' + INSERT_FORM, None),
    ("a width that is no number", b"CREATE TABLE V ( a VARCHAR(x) ) ;",
     b'the width in "VARCHAR(x)" is no whole number, as in VARCHAR(20)', None),
    ("DELETE changes no rows", b'DELETE FROM Food WHERE ( Breakfast = "Waffles" ) ;',
     b"DELETE is read but changes no rows in this version", None),
    ("UPDATE of a name in other letter case", b'UPDATE food SET ( Lunch = "x" ) ;',
     b'UPDATE is read but changes no rows in this version; no table is named "food" '
     b"(did you mean Food?)", None),
    ("OPEN does nothing", b"OPEN Food ;", b"OPEN is read but does nothing in this version", None),
    ("tokens after a whole statement", b"OPEN Food ; ;",
     b'the statement ends at its first ";"; the tokens after it were not read', None),
    ("control bytes shown escaped, a long name cut", b"CLOSE a\x1b[31m" + b"n" * 70 + b" ;",
     b'CLOSE is read but does nothing in this version; no table is named "a\\x1b[31m' +
     b"n" * 54 + b'..."', None),
    ("a statement", b"SHOW Food ;", b"", b""),
    ("a statement without its ;", b"SHOW Food", b"",
     b'the line does not end with a ";" standing apart and was not run'),
    ("an empty line", b"", b"", b""),
]
# Ctrl-C after what is typed before it, with a line editor, which then discards the line.
INTERRUPT_HINTS = [
    ("Ctrl-C at an empty prompt says how to leave", b"",
     b"dbms: Ctrl-C discards the line typed; EXIT ; or Ctrl-D leaves.\n"),
    ("Ctrl-C with a line typed", b"SHOW Fo", b""),
]
TESTS = os.path.dirname(os.path.abspath(__file__))

failures = []
EDITOR = "readline"  # the shell's line editor, as main() is told: readline, editline or none


def leave(fd):
    """Types Ctrl-D on the terminal fd, once the line editor, if the shell has one, reads it key
    by key (canonical mode off). Keys typed while the terminal is between two of the editor's
    lines are the terminal's own to handle: a Ctrl-D then is the line discipline's end of file,
    not the editor's, and is lost when the editor takes the terminal again."""
    deadline = time.monotonic() + TIMEOUT
    while EDITOR != "none" and termios.tcgetattr(fd)[3] & termios.ICANON:
        if time.monotonic() > deadline:
            raise AssertionError("the line editor never took the terminal")
        time.sleep(0.001)
    os.write(fd, CTRL_D)


def check(condition, label, detail=""):
    if not condition:
        failures.append(f"{label}: {detail}" if detail else label)
        print(f"FAIL {label} {detail}")


def plain(output):
    """The output without the terminal control sequences an editor writes."""
    return re.sub(rb"\x1b\[[0-9;?]*[A-Za-z]", b"", output)


def crlf(text):
    """What the terminal shows for text the shell prints: line ends become CR LF."""
    return text.replace("\n", "\r\n").encode()


class Terminal:
    """The shell at the far end of a pseudo-terminal of 200 columns (or columns), its controlling
    terminal, started with args.
    With out_pipe, standard output is a pipe (as in dbms | tee), which expect() reads; with
    err_pipe, standard error is a pipe, whose bytes gather in self.errors."""

    def __init__(self, exe, home, cwd, out_pipe=False, err_pipe=False, columns=200, args=(),
                 **env):
        environment = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "TERM": "xterm",
                       "HOME": home}
        environment.update(env)
        out_r, out_w = os.pipe() if out_pipe else (None, None)
        err_r, err_w = os.pipe() if err_pipe else (None, None)
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            try:
                if out_pipe:
                    os.dup2(out_w, 1)
                if err_pipe:
                    os.dup2(err_w, 2)
                fcntl.ioctl(0, termios.TIOCSWINSZ, struct.pack("HHHH", 50, columns, 0, 0))
                os.umask(0)  # the mode of the history file is then the one the shell asks for
                os.chdir(cwd)
                os.execve(exe, [exe, *args], environment)
            finally:
                os._exit(127)
        for end in (out_w, err_w):
            if end is not None:
                os.close(end)
        self.out = out_r if out_pipe else self.fd  # where the shell's standard output is read
        self.err = err_r
        self.terminal = self.fd if out_pipe else None  # what else the terminal shows
        self.output = b""
        self.errors = b""
        self.shown = b""  # what the terminal shows besides, when standard output is apart
        self.seen = 0  # output before this has been matched by expect()
        self.order = []  # (where, chunk) as read: "out", "err" or "terminal"
        self.status = None

    def type(self, keys):
        os.write(self.fd, keys)

    def _read(self, deadline):
        """Reads what is there of standard output (and of the terminal and of standard error,
        when they are apart); returns the chunk of standard output or True for another one,
        b"" at the end of standard output, None when the deadline passed."""
        while True:
            if self.out is None and self.err is None:
                return None
            left = deadline - time.monotonic()
            ends = [fd for fd in (self.err, self.terminal, self.out) if fd is not None]
            ready = select.select(ends, [], [], left)[0] if left > 0 else []
            if not ready:
                return None
            for fd in sorted(ready, key=lambda fd: fd == self.out):  # standard output last
                try:
                    chunk = os.read(fd, 65536)
                except OSError:  # the far end is closed once the shell has ended
                    chunk = b""
                self.order.append(("out" if fd == self.out else "err" if fd == self.err
                                   else "terminal", chunk))
                if fd == self.out:
                    self.output += chunk
                    return chunk
                if fd == self.err:
                    self.errors += chunk
                    if not chunk:
                        os.close(self.err)
                        self.err = None
                else:
                    self.shown += chunk
                    if not chunk:
                        self.terminal = None
                if chunk:
                    return True

    def expect(self, text):
        """Waits for text after what was matched before; returns the output up to its end."""
        deadline = time.monotonic() + TIMEOUT
        while text not in self.output[self.seen:]:
            chunk = self._read(deadline)
            if not chunk:
                raise AssertionError(f"waiting for {text!r}: "
                                     f"{'timed out' if chunk is None else 'the shell ended'}; "
                                     f"output since the last match: {self.output[self.seen:]!r}")
        end = self.output.index(text, self.seen) + len(text)
        segment, self.seen = self.output[self.seen:end], end
        return segment

    def prompts(self, count):
        """Waits until the prompt has been shown count times, on standard output or on the
        terminal: the editor is then reading the next line."""
        deadline = time.monotonic() + TIMEOUT
        while (self.output + self.shown).count(PROMPT) < count:
            if not self._read(deadline):
                raise AssertionError(f"waiting for prompt {count}: {self.output[-300:]!r}")

    def leave(self):
        """Types Ctrl-D at the prompt, once a line editor (if the shell has one) reads it."""
        leave(self.fd)

    def line(self, keys):
        """Types keys, waits for the next prompt and returns what came before it."""
        self.type(keys)
        return self.expect(PROMPT)

    def wait(self):
        """Reads to the end of the output and returns the exit status (-N for signal N)."""
        deadline = time.monotonic() + TIMEOUT
        while (chunk := self._read(deadline)):
            pass
        if chunk is None:  # the shell did not end: end it, so that the test goes on
            os.kill(self.pid, signal.SIGKILL)
        out_end, self.out = self.out, None
        while self.err is not None and self._read(deadline) is not None:
            pass
        _, status = os.waitpid(self.pid, 0)
        self.status = os.waitstatus_to_exitcode(status)
        os.close(self.fd)
        if out_end != self.fd:
            os.close(out_end)
        return self.status

    def kill(self):
        os.kill(self.pid, signal.SIGKILL)
        return self.wait()


def history_lines(path):
    with open(path, "rb") as f:
        return f.read().decode().splitlines()


# After CREATE TABLE Pets ( id INTEGER , name VARCHAR(8) ) and one row: each mistake that ends a
# script's process, and its message (after the statement echo). The line ends there.
MISTAKES = [
    ("an unknown name for SHOW", "SHOW Cats ;", "Command: SHOW\nNo Relation with this name.\n"),
    ("SHOW of the name in other letter case", "SHOW pets ;",
     "Command: SHOW\nNo Relation with this name.\n"),
    ("an unknown name for INSERT", 'INSERT INTO Cats VALUES FROM ( 2 , "Tom" ) ;',
     "Command: INSERT\nNo Relation with this name.\n"),
    ("an unknown name for SAVE", "SAVE Cats ;", "Command: SAVE\nNo Relation with this name.\n"),
    ("a quoted value for an INTEGER column", 'INSERT INTO Pets VALUES FROM ( "2" , "Tom" ) ;',
     "Incorrect type matching. Tried to insert string.\nThe values should be: INTEGER\n"
     "VARCHAR(8)\n"),
    ("an unquoted value for a text column", "INSERT INTO Pets VALUES FROM ( 2 , Tom ) ;",
     "Incorrect type matching. Tried to insert integer.\nThe values should be: INTEGER\n"
     "VARCHAR(8)\n"),
    ("too many values", 'INSERT INTO Pets VALUES FROM ( 2 , "Tom" , "x" ) ;',
     "Too many values trying to be inserted. Only insert 2 values.The values should be: "
     "INTEGER\nVARCHAR(8)\n"),
    ("too few values", "INSERT INTO Pets VALUES FROM ( 2 ) ;",
     "Too few values trying to be inserted. Insert all 2 values.\nThe values should be: "
     "INTEGER\nVARCHAR(8)\n"),
    ("an unknown name, then OPEN on the same line", "SHOW Cats OPEN Pets ;",
     "Command: SHOW\nSyntax error!\nNo Relation with this name.\n"),
    # SAVE looks up "CLOSE"; a line carried on would then run CLOSE with "Pets ;".
    ("an unknown name, then a keyword that would run next", "SAVE CLOSE Pets ;",
     "Command: SAVE\nSyntax error!\nNo Relation with this name.\n"),
]
PETS_SETUP = ["CREATE TABLE Pets ( id INTEGER , name VARCHAR(8) ) ;",
              'INSERT INTO Pets VALUES FROM ( 1 , "Rex" ) ;']


def piped(exe, cwd, lines):
    """The shell's output and status for lines given on a pipe."""
    run = subprocess.run([exe], input="".join(line + "\n" for line in lines).encode(),
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, cwd=cwd,
                         timeout=TIMEOUT,
                         env={"PATH": os.environ.get("PATH", ""), "HOME": cwd})
    return run.stdout, run.returncode


def statement_output(segment):
    """What a line printed at the terminal, from its token echo up to the next prompt."""
    text = plain(segment)
    return text[text.index(b"TokenList: "):-len(PROMPT)]


def mistakes_session(exe, home, cwd, editor):
    """Each mistake prints what it prints on a pipe and ends its line; the session goes on."""
    history = os.path.join(home, "mistakes_history")
    shell = Terminal(exe, home, cwd, DBMS_HISTORY=history)
    shell.expect(PROMPT)
    for line in PETS_SETUP:
        shell.line(line.encode() + b"\r")
    for label, line, message in MISTAKES:
        echo = shell.line(line.encode() + b"\r")
        out, status = piped(exe, cwd, PETS_SETUP + [line])
        on_pipe = out[out.rindex(PROMPT) + len(PROMPT):]
        # The explanation on standard error follows (explanations_session checks it).
        shown = re.sub(rb"dbms: [^\r\n]*\r\n\Z", b"", statement_output(echo))
        check(shown == on_pipe.replace(b"\n", b"\r\n") and on_pipe.endswith(message.encode()),
              f"at a terminal {label} prints what it prints on a pipe",
              f"terminal {shown!r}, pipe {on_pipe!r}")
        check(status == 1, f"on a pipe {label} ends the process with status 1", str(status))
        check(shown.count(b"Command: ") == 1, f"{label}: the rest of the line is not run",
              repr(shown))
    echo = shell.line(b"SHOW Pets ;\r")
    pets = ("--------------------------\nPets\n-------------\nid\nINTEGER\n\n1\n"
            "-------------\n-------------\nname\nVARCHAR(8)\n\nRex\n-------------\n"
            "--------------------------\n")
    check(statement_output(echo).endswith(b"Command: SHOW\r\n" + crlf(pets)),
          "after the mistakes the table holds its one row", repr(echo))
    echo = shell.line(b'INSERT INTO Pets VALUES FROM ( 2 , "Tom" ) ;\r')
    check(statement_output(echo).endswith(b"Command: INSERT\r\narguments: \r\nTokenList: "
                                          b"\r\n;\r\n"), "a good INSERT works after them",
          repr(echo))
    echo = shell.line(b"SHOW Pets ;\r")
    check(b"Rex\r\nTom\r\n" in echo, "the good INSERT's row is in the table", repr(echo))
    shell.leave()
    check(shell.wait() == 0, "after the mistakes Ctrl-D ends with status 0", str(shell.status))
    check(not os.path.exists(os.path.join(cwd, "Cats.txt")), "SAVE of an unknown name wrote nothing")
    if editor != "none":
        typed = PETS_SETUP + [line for _, line, _ in MISTAKES] + [
            "SHOW Pets ;", 'INSERT INTO Pets VALUES FROM ( 2 , "Tom" ) ;', "SHOW Pets ;"]
        check(history_lines(history) == typed, "a mistaken line stays in the history",
              repr(history_lines(history)))


# What each mistake of MISTAKES then says on standard error, with the tables Food, MoarFood, Pets.
EXPLANATIONS = {
    "SHOW Cats ;": 'no table is named "Cats" (the tables are Food, MoarFood and Pets)',
    "SHOW pets ;": 'no table is named "pets" (did you mean Pets? the tables are Food, MoarFood and '
                   'Pets)',
    'INSERT INTO Cats VALUES FROM ( 2 , "Tom" ) ;':
        'no table is named "Cats" (the tables are Food, MoarFood and Pets)',
    "SAVE Cats ;": 'no table is named "Cats" (the tables are Food, MoarFood and Pets)',
    'INSERT INTO Pets VALUES FROM ( "2" , "Tom" ) ;':
        'the value "2" does not fit column id of type INTEGER, which takes values without double '
        'quotes',
    "INSERT INTO Pets VALUES FROM ( 2 , Tom ) ;":
        "the value Tom does not fit column name of type VARCHAR(8), which takes values between "
        "double quotes",
    'INSERT INTO Pets VALUES FROM ( 2 , "Tom" , "x" ) ;': "3 values given for table Pets, which "
                                                          "takes 2",
    "INSERT INTO Pets VALUES FROM ( 2 ) ;": "1 value given for table Pets, which takes 2",
    "SHOW Cats OPEN Pets ;": 'no table is named "Cats" (the tables are Food, MoarFood and Pets)',
    "SAVE CLOSE Pets ;": 'no table is named "CLOSE" (the tables are Food, MoarFood and Pets)',
}


def explanations_session(exe, home, cwd, editor):
    """At a terminal each mistake is explained on standard error, after what standard output
    shows, in a line of its own without a line number; a good statement says nothing there
    (the start-up hint comes first).
    Standard input and output are the terminal, standard error a pipe of the test's own."""
    master, slave = pty.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 50, 200, 0, 0))
    shell = subprocess.Popen([exe], stdin=slave, stdout=slave, stderr=subprocess.PIPE, cwd=cwd,
                             env={"PATH": os.environ.get("PATH", ""), "TERM": "xterm",
                                  "HOME": home, "DBMS_HISTORY": ""})
    os.close(slave)
    output = b""

    def until_prompt(count):
        nonlocal output
        deadline = time.monotonic() + TIMEOUT
        while output.count(PROMPT) < count and time.monotonic() < deadline:
            if select.select([master], [], [], 1)[0]:
                try:
                    output += os.read(master, 65536)
                except OSError:
                    break

    lines = PETS_SETUP + [line for _, line, _ in MISTAKES] + ["SHOW Pets ;"]
    until_prompt(1)
    for count, line in enumerate(lines, start=2):
        os.write(master, line.encode() + b"\r")
        until_prompt(count)
    leave(master)
    error = shell.stderr.read()
    shell.wait(timeout=TIMEOUT)
    os.close(master)
    start = START_HINT if editor != "none" else START_HINT_PLAIN
    expected = start + "".join(f"dbms: {EXPLANATIONS[line]}\n" for _, line, _ in MISTAKES).encode()
    check(error == expected, "at a terminal each mistake is explained on standard error",
          f"expected {expected!r}, got {error!r}")
    check(shell.returncode == 0, "after the explained mistakes Ctrl-D ends with status 0",
          str(shell.returncode))


def first_session(exe, home, cwd):
    """Edits, recall, completion, Ctrl-C, a paste and Ctrl-D; returns the lines run."""
    shell = Terminal(exe, home, cwd)
    startup = shell.expect(PROMPT).replace(b"\r\n", b"\n")
    with open(os.path.join(TESTS, "startup.txt"), "rb") as f:
        expected_startup = f.read()
    # The start hint comes on standard error between the start-up print and the prompt.
    check(plain(startup) == expected_startup[:-len(PROMPT)] + START_HINT + PROMPT,
          "start-up print unchanged", repr(startup[-120:]))

    for label, keys in EDITS:
        echo = shell.line(keys + b"\r")
        check(b"TokenList: OPEN  Food  ;  \r\n" in echo, label, repr(echo))
    show_food = b"TokenList: SHOW  Food  ;  \r\n"
    echo = shell.line(b"SHOW Fod ;" + LEFT * 3 + b"o\r")
    check(show_food in echo and b"Pancakes" in echo, "Left moves the cursor back", repr(echo))
    echo = shell.line(b"Fd ;" + CTRL_A + b"SHOW " + RIGHT + b"oo" + CTRL_E + b"\r")
    check(show_food in echo, "Ctrl-A, Right and Ctrl-E move the cursor", repr(echo))
    echo = shell.line(UP + b"\r")
    check(show_food in echo, "Up recalls the line before", repr(echo))

    echo = shell.line(b"CRE\tTA\tPeople ( id INTEGER , name VARCHAR(8) ) ;\r")
    check(b"TokenList: CREATE  TABLE  People  (  id  INTEGER  ,  name  VARCHAR(8)  )  ;  \r\n"
          in echo, "Tab completes a statement keyword and another word", repr(echo))
    echo = shell.line(b'INSERT INTO Peo\tVALUES FROM ( 1 , "Ann" ) ;\r')
    check(b'TokenList: INSERT  INTO  People  VALUES  FROM  (  1  ,  "Ann"  )  ;  \r\n' in echo,
          "Tab completes a table created in this session", repr(echo))
    # Only a file of the working folder starts with "zeb": Tab must leave the word as it is.
    echo = shell.line(b"OPEN zeb\t ;\r")
    check(b"TokenList: OPEN  zeb  ;  \r\n" in echo, "Tab does not complete file names",
          repr(echo))
    for label, keys, tokens in COMPLETIONS:
        echo = shell.line(keys + b"\r")
        check(b"TokenList: " + tokens + b"  \r\n" in echo, label, repr(echo))

    shell.type(b'INSERT INTO People VALUES FROM ( 2 , "Bo')
    shell.expect(b'"Bo')  # the editor holds the half-typed line
    shell.type(CTRL_C)
    echo = shell.expect(PROMPT)
    check(b"TokenList" not in echo, "Ctrl-C runs nothing", repr(echo))
    echo = shell.line(b"SHOW People ;\r")
    people = ("--------------------------\nPeople\n-------------\nid\nINTEGER\n\n1\n"
              "-------------\n-------------\nname\nVARCHAR(8)\n\nAnn\n-------------\n"
              "--------------------------\n")
    check(plain(echo).endswith(b"Command: SHOW\r\n" + crlf(people) + PROMPT),
          "after Ctrl-C the session goes on and the table is as it was", repr(echo))

    # A terminal sends a paste with CR as its line ends, bracketed when the shell asked for it.
    paste = b"OPEN People ;\rCLOSE People ;\r"
    if BRACKETED_PASTE_ON in shell.output:
        shell.type(PASTE_BEGIN + paste + PASTE_END)
        shell.expect(b"CLOSE People ;")  # shown in the line being edited, not yet run
        shell.type(b"\r")
    else:
        shell.type(paste)
    shell.expect(b"TokenList: OPEN  People  ;  \r\n\r\nPassing the following arguments to "
                 b"dbEngine: \r\nCommand: OPEN\r\n")
    echo = shell.expect(b"TokenList: CLOSE  People  ;  \r\n\r\nPassing the following arguments "
                        b"to dbEngine: \r\nCommand: CLOSE\r\n")
    check(echo.count(PROMPT) == 1 and echo.count(b"TokenList") == 1,
          "the second pasted line runs on its own, after a prompt", repr(echo))
    echo = shell.expect(PROMPT)
    check(b"TokenList" not in echo, "a paste runs as its lines and nothing more", repr(echo))

    shell.leave()
    check(shell.wait() == 0, "Ctrl-D on an empty line ends with status 0", str(shell.status))
    completed = [tokens.decode().replace("  ", " ") for _, _, tokens in COMPLETIONS]
    return ["OPEN Food ;", "SHOW Food ;", "CREATE TABLE People ( id INTEGER , name VARCHAR(8) ) ;",
            'INSERT INTO People VALUES FROM ( 1 , "Ann" ) ;', "OPEN zeb ;", *completed,
            "SHOW People ;", "OPEN People ;", "CLOSE People ;"]


def typed(line):
    """The keys that type line: a control byte after Ctrl-V, which makes it literal."""
    return re.sub(rb"([\x00-\x1f])", lambda byte: b"\x16" + byte.group(1), line)


def hint_sessions(exe, home, cwd, editor):
    """Each hint on standard error for its case and for no other, after the line's output; in a
    script each is one warning line that names its line."""
    cases = [(label, typed(line), b"\r", b"dbms: " + hint + b"\n" if hint else b"")
             for label, line, hint, _ in HINTS]
    if editor != "none":
        cases += [(label, keys, CTRL_C, hint) for label, keys, hint in INTERRUPT_HINTS]
    start = START_HINT if editor != "none" else START_HINT_PLAIN
    for label, keys, end, hint in cases:
        shell = Terminal(exe, home, cwd, err_pipe=True, DBMS_HISTORY="")
        shell.expect(PROMPT)
        shell.type(keys)
        if keys:
            shell.expect(keys[-3:])  # read by the shell before the line ends
        shell.line(end)
        shell.leave()
        check(shell.wait() == 0 and shell.errors == start + hint, f"hint: {label}",
              f"{shell.status} {shell.errors!r}")
        check(all(text not in shell.output for text in (b"dbms:", b"statements begin")),
              f"hint: {label}: nothing of it on standard output", repr(shell.output[-200:]))
    lines = [line for _, line, _, _ in HINTS]
    run = subprocess.run([exe], input=b"".join(line + b"\n" for line in lines),
                         capture_output=True, cwd=cwd, timeout=TIMEOUT)
    warnings = b"".join(b"dbms: line %d: " % number + (hint if warning is None else warning) +
                        b"\n" for number, (_, _, hint, warning) in enumerate(HINTS, 1)
                        if (hint if warning is None else warning))
    check(run.returncode == 0 and run.stderr == warnings,
          "piped input gives a warning line for each of those lines, and no hint",
          f"expected {warnings!r}, got {run.stderr!r}")


def interrupt_session(exe, home, cwd):
    """Ctrl-C while a long SHOW is being written stops its output at once, prints a line end and
    gives the prompt back; the table is as it was. The terminal is not read while the SHOW runs,
    so the shell waits to write the rest of the table, as at a slow terminal."""
    shell = Terminal(exe, home, cwd, DBMS_HISTORY="")
    shell.expect(PROMPT)
    shell.line(b"CREATE TABLE Big ( v VARCHAR(80) ) ;\r")
    rows, batch = 3000, 25
    row = b"%06d" + b"x" * 60
    for first in range(0, rows, batch):
        shell.type(b"".join(b'INSERT INTO Big VALUES FROM ( "' + row % i + b'" ) ;\r'
                            for i in range(first, first + batch)))
        shell.prompts(2 + first + batch)
    shell.expect(b'TokenList: INSERT  INTO  Big  VALUES  FROM  (  "' + row % (rows - 1))
    shell.expect(PROMPT)
    shell.type(b"SHOW Big ;\r")
    time.sleep(0.5)
    shell.type(CTRL_C)
    interrupted = time.monotonic()
    stopped = shell.expect(PROMPT)
    elapsed = time.monotonic() - interrupted
    check(row % (rows - 1) not in stopped and len(stopped) < rows * len(row) // 2,
          "Ctrl-C stops a long SHOW's output", f"{len(stopped)} bytes after it")
    check(plain(stopped).endswith(b"\r\n" + PROMPT), "a stopped SHOW ends its line",
          repr(stopped[-80:]))
    check(elapsed < 2, "the prompt comes back at once after Ctrl-C", f"{elapsed:.2f} s")
    shown = shell.line(b"SHOW Big ;\r")
    check(plain(shown).count(b"xxxxxxxxxx\r\n") == rows and row % (rows - 1) in shown,
          "after a stopped SHOW the table holds every row", repr(shown[-120:]))
    shell.leave()
    check(shell.wait() == 0, "after a stopped SHOW Ctrl-D ends with status 0", str(shell.status))


def hint_order_and_text_sessions(exe, home, cwd):
    """A hint wraps at blanks to the terminal's width; the arguments are ignored with a hint;
    SAVE says where it wrote and how many rows."""
    shell = Terminal(exe, home, cwd, columns=60, DBMS_HISTORY="")
    shell.expect(PROMPT)
    text = plain(shell.line(b"help\r")).replace(b"\r\n", b"\n")
    hint = text[text.index(b'dbms: "help"'):-len(PROMPT)].rstrip(b"\n").split(b"\n")
    expected = b'dbms: "help" is no statement; ' + KEYWORDS
    check(b" ".join(hint) == expected and all(len(line) <= 60 for line in hint) and len(hint) > 1,
          "a hint wraps at blanks to the terminal's width", repr(hint))
    shell.leave()
    shell.wait()

    arguments = (b"dbms: the arguments are ignored (script.txt --help); the shell reads its "
                 b"statements from what is typed, or from a script given as its input: "
                 b"dbms < script.txt\n")
    shell = Terminal(exe, home, cwd, err_pipe=True, args=("script.txt", "--help"),
                     DBMS_HISTORY="")
    shell.expect(PROMPT)
    shell.line(b"SAVE Food ;\r")
    shell.leave()
    shell.wait()
    saved = b"dbms: saved 3 rows of table Food in " + os.path.realpath(cwd).encode() + b"/Food.txt\n"
    starts = (START_HINT, START_HINT_PLAIN)
    check(shell.errors in [arguments + start + saved for start in starts],
          "at a terminal the arguments are ignored with a hint, and SAVE says where it wrote",
          repr(shell.errors))
    os.remove(os.path.join(cwd, "Food.txt"))
    run = subprocess.run([exe, "script.txt"], input=b"SAVE Food ;\n", capture_output=True,
                         cwd=cwd, timeout=TIMEOUT)
    check(run.returncode == 0 and run.stderr == b"",
          "piped, the arguments are ignored without a word, and SAVE says nothing",
          repr(run.stderr))
    os.remove(os.path.join(cwd, "Food.txt"))


def tee_session(exe, home, cwd):
    """Standard input a terminal and standard output a pipe (dbms | tee): a person's session.
    readline draws the prompt on standard output, editline on the terminal (standard error);
    each line is typed once the editor reads (its prompt shown), and its output awaited."""
    shell = Terminal(exe, home, cwd, out_pipe=True, DBMS_HISTORY="")
    shell.prompts(1)
    outputs = []
    for count, (keys, end) in enumerate([(b"OPEN Food ;", b"Command: OPEN\n"),
                                         (UP, b"Command: OPEN\n"),
                                         (b"SHOW Cats ;", b"No Relation with this name.\n"),
                                         (b"CLOSE Food ;", b"Command: CLOSE\n")], 2):
        shell.type(keys + b"\r")
        outputs.append(shell.expect(end))
        shell.prompts(count)
    check(b"TokenList: OPEN  Food  ;  \n" in outputs[1], "under tee, Up recalls the earlier line",
          repr(outputs[1]))
    def first_read(where, text):
        return next((i for i, (side, chunk) in enumerate(shell.order)
                     if side == where and text in chunk), None)

    failure, hint = first_read("out", b"No Relation with this name."), first_read(
        "terminal", b'dbms: no table is named "Cats"')
    check(failure is not None and hint is not None and failure < hint,
          "under tee, a line's hint comes after its output has been read", repr(shell.order[-8:]))
    check(BRACKETED_PASTE_ON not in shell.output and b"\x1b" not in shell.output,
          "under tee, no editor codes on standard output", repr(shell.output[:200]))
    # A line with no hint: its next prompt, drawn on the terminal, waits for its output to be
    # read, so that it is read after that output's last piece.
    shell.type(b"SHOW Food ;\r")
    shell.expect(b"Ribs\n-------------\n--------------------------\n")
    shell.prompts(6)
    last_out = max(i for i, (side, chunk) in enumerate(shell.order) if side == "out" and chunk)
    shown, ends = b"", []
    for side, chunk in shell.order:
        shown += chunk if side == "terminal" else b""
        ends.append(len(shown))
    prompt = shown.find(PROMPT, shown.rfind(b"SHOW Food ;"))
    drawn = next((i for i, end in enumerate(ends) if prompt >= 0 and end > prompt), None)
    check(drawn is not None and drawn > last_out,
          "under tee, the next prompt comes after the line's output has been read",
          repr(shell.order[-6:]))
    check(outputs[2].endswith(b"Command: SHOW\nNo Relation with this name.\n") and
          b"TokenList: CLOSE  Food  ;  \n" in outputs[3],
          "under tee, a mistyped table name ends its line only", repr(outputs[2:]))
    shell.leave()
    check(shell.wait() == 0, "under tee, Ctrl-D ends with status 0", str(shell.status))


def editor_sessions(exe, root, home, cwd, elsewhere):
    """Editing, completion, history and Ctrl-C: a shell that reads through a line editor."""
    open(os.path.join(cwd, "zebra_notes.txt"), "w").close()
    for name, content in SETTINGS.items():
        with open(os.path.join(home, name), "w") as f:
            f.write(content)
    history = os.path.join(home, ".dbms_history")

    run = first_session(exe, home, cwd)
    check(os.path.exists(history) and stat.S_IMODE(os.stat(history).st_mode) == 0o600,
          "the history file is created with mode 0600")
    check(history_lines(history) == run,
          "each line once, in order; no repeat of the line before, no line of a Ctrl-C",
          repr(history_lines(history)))

    # A second session recalls the first one's last line and keeps what ends with EXIT.
    shell = Terminal(exe, home, cwd)
    shell.expect(PROMPT)
    echo = shell.line(UP + b"\r")
    check(b"TokenList: CLOSE  People  ;  \r\n" in echo,
          "Up recalls the last line of the session before", repr(echo))
    # Ctrl-R finds a line of the session before; the search redraws the prompt, so the wait
    # is for the statement's echo.
    shell.type(b"\x12zeb\r")
    shell.expect(b"TokenList: OPEN  zeb  ;  \r\n")
    shell.expect(PROMPT)
    shell.type(b"EXIT ;\r")
    check(shell.wait() == 0, "EXIT ends with status 0", str(shell.status))
    run += ["OPEN zeb ;", "EXIT ;"]
    check(history_lines(history) == run,
          "a session ended by EXIT keeps its lines", repr(history_lines(history)))

    # DBMS_HISTORY empty: no file is read or written.
    shell = Terminal(exe, home, cwd, DBMS_HISTORY="")
    shell.expect(PROMPT)
    echo = shell.line(UP + b"\r")
    check(b"TokenList: \r\nERROR! missing semicolon \r\n" in echo,
          "with DBMS_HISTORY empty nothing is recalled", repr(echo))
    shell.line(b"OPEN Food ;\r")
    shell.leave()
    shell.wait()
    check(history_lines(history) == run and
          sorted(os.listdir(home)) == sorted([".dbms_history", *SETTINGS]) and
          sorted(os.listdir(cwd)) == ["zebra_notes.txt"],
          "with DBMS_HISTORY empty no history file is written")

    # DBMS_HISTORY names the file; a line is in it as soon as it is read, even when the
    # session is killed.
    named = os.path.join(elsewhere, "typed")
    shell = Terminal(exe, elsewhere, cwd, DBMS_HISTORY=named)
    shell.expect(PROMPT)
    shell.line(b"OPEN Food ;\r")
    shell.kill()
    check(os.path.exists(named) and history_lines(named) == ["OPEN Food ;"] and
          stat.S_IMODE(os.stat(named).st_mode) == 0o600,
          "DBMS_HISTORY names the file, written at once, mode 0600")
    check(sorted(os.listdir(elsewhere)) == ["typed"], "no file in HOME beside DBMS_HISTORY's")

    # The file keeps the last 1,000 lines: a longer one is cut at start, lines are appended
    # after them, and the next start cuts it again.
    long_file = os.path.join(elsewhere, "long")
    earlier = [f"OPEN T{i} ;" for i in range(1005)]
    with open(long_file, "w") as f:
        f.write("".join(line + "\n" for line in earlier))
    shell = Terminal(exe, home, cwd, DBMS_HISTORY=long_file)
    shell.expect(PROMPT)
    echo = shell.line(UP + b"\r")
    check(b"TokenList: OPEN  T1004  ;  \r\n" in echo, "Up recalls a long file's last line",
          repr(echo))
    shell.line(b"CLOSE T ;\r")
    shell.leave()
    shell.wait()
    check(history_lines(long_file) == earlier[5:] + ["CLOSE T ;"],
          "a line is appended after the last 1,000", str(len(history_lines(long_file))))
    shell = Terminal(exe, home, cwd, DBMS_HISTORY=long_file)
    shell.expect(PROMPT)
    shell.leave()
    shell.wait()
    check(history_lines(long_file) == earlier[6:] + ["CLOSE T ;"],
          "the history file keeps its last 1,000 lines", str(len(history_lines(long_file))))

    # A pipe at the path is neither read nor written: the session starts at once, says once that
    # it keeps no history there, and goes on.
    pipe = os.path.join(elsewhere, "pipe")
    os.mkfifo(pipe)
    shell = Terminal(exe, home, cwd, DBMS_HISTORY=pipe)
    shell.expect(PROMPT)
    typed = shell.line(b"OPEN Food ;\r")
    shell.line(b"CLOSE Food ;\r")
    shell.leave()
    check(shell.wait() == 0 and b"TokenList: OPEN  Food" in typed and
          shell.output.count(b"dbms: history is not kept in " + pipe.encode() +
                             b": it is not a regular file") == 1 and
          stat.S_ISFIFO(os.stat(pipe).st_mode),
          "a pipe as the history file: one warning, the pipe left", repr(shell.output[-300:]))
    os.unlink(pipe)

    # A history file that cannot be written: one warning line, and the shell goes on.
    shell = Terminal(exe, home, cwd, DBMS_HISTORY=os.path.join(root, "missing", "history"))
    shell.expect(PROMPT)
    first = shell.line(b"OPEN Food ;\r")
    second = shell.line(b"CLOSE Food ;\r")
    shell.leave()
    check(shell.wait() == 0, "an unwritable history file does not stop the shell")
    check(shell.output.count(WARNING) == 1 and b"TokenList: OPEN  Food" in first and
          b"TokenList: CLOSE  Food" in second,
          "one warning for an unwritable history file", repr(shell.output[-300:]))



def main():
    exe = os.path.abspath(sys.argv[1])
    global EDITOR
    editor = EDITOR = sys.argv[2] if len(sys.argv) > 2 else "readline"
    with tempfile.TemporaryDirectory() as root:
        home, cwd, elsewhere = (os.path.join(root, name) for name in ("home", "cwd", "elsewhere"))
        for folder in (home, cwd, elsewhere):
            os.mkdir(folder)
        if editor != "none":
            editor_sessions(exe, root, home, cwd, elsewhere)
        mistakes_session(exe, home, cwd, editor)
        explanations_session(exe, home, cwd, editor)

        hint_sessions(exe, home, cwd, editor)
        interrupt_session(exe, home, cwd)
        hint_order_and_text_sessions(exe, home, cwd)
        if editor != "none":
            tee_session(exe, home, cwd)
        piped_home = os.path.join(root, "piped")
        os.mkdir(piped_home)

        # Standard input not a terminal: Ctrl-C's signal keeps its default action.
        piped = subprocess.Popen([exe], stdin=subprocess.PIPE, stdout=subprocess.PIPE, cwd=cwd,
                                 env={"HOME": piped_home})
        seen = b""
        deadline = time.monotonic() + TIMEOUT
        while not seen.endswith(PROMPT) and time.monotonic() < deadline:
            if select.select([piped.stdout], [], [], 1)[0]:
                seen += os.read(piped.stdout.fileno(), 65536)
        piped.send_signal(signal.SIGINT)
        check(piped.wait(timeout=TIMEOUT) == -signal.SIGINT,
              "SIGINT ends a shell whose input is not a terminal", str(piped.returncode))
        piped.stdin.close()
        piped.stdout.close()
        check(os.listdir(piped_home) == [], "no history file when standard input is not a "
              "terminal")

    if failures:
        sys.exit(f"{len(failures)} failed")
    print("terminal behaviour as expected")


if __name__ == "__main__":
    main()
