#!/usr/bin/env python3
"""Writes the benchmark workloads: console scripts for the shell and the equivalent SQL scripts.

  workload.py w1 N          CREATE TABLE, N INSERT statements, EXIT
  workload.py w2 N          w1 with SHOW T ; and SAVE T ; before EXIT
  workload.py w1-sql N      the same rows as auto-commit SQL statements
  workload.py tables N      N tables created, each given 10 rows by INSERT
  workload.py w3 N          CREATE TABLE of four columns, N INSERT statements of an integer and
                            three pseudo-random words (3 to 24 lowercase letters, a fixed seed),
                            EXIT
  workload.py w3-sql N      the same rows as auto-commit SQL statements
  workload.py KIND N SEED   a second data set of the same kind: W3's words drawn with SEED in
                            place of the fixed seed, W1's rows numbered from a start drawn
                            with it (W2, tables: as without it)
Output goes to standard output.
"""
import random
import string
import sys


W3_SEED = 20261222


def w1_start(seed):
    """The first row number of W1: 0 for the fixed data, else drawn with seed."""
    return 0 if seed is None else random.Random(seed).randrange(1, 10**6)


def w1(n, out, show_and_save=False, seed=None):
    out.write("CREATE TABLE T ( a VARCHAR(20) , b VARCHAR(20) , c VARCHAR(20) ) ;\n")
    start = w1_start(seed)
    for i in range(start, start + n):
        out.write(f'INSERT INTO T VALUES FROM ( "a{i}" , "b{i}" , "c{i}" ) ;\n')
    if show_and_save:
        out.write("SHOW T ;\nSAVE T ;\n")
    out.write("EXIT ;\n")


def w1_sql(n, out, seed=None):
    out.write("CREATE TABLE T ( a VARCHAR(20) , b VARCHAR(20) , c VARCHAR(20) );\n")
    start = w1_start(seed)
    for i in range(start, start + n):
        out.write(f"INSERT INTO T VALUES ( 'a{i}' , 'b{i}' , 'c{i}' );\n")


def w3_rows(n, seed=None):
    """The rows of W3: the same for every run, whatever the Python version's default seeding."""
    rng = random.Random(W3_SEED if seed is None else seed)
    letters = string.ascii_lowercase
    for i in range(n):
        yield i, ["".join(rng.choices(letters, k=rng.randint(3, 24))) for _ in range(3)]


def w3(n, out, seed=None):
    out.write("CREATE TABLE P ( id INTEGER , name VARCHAR(24) , city VARCHAR(24) , "
              "note VARCHAR(24) ) ;\n")
    for i, (name, city, note) in w3_rows(n, seed):
        out.write(f'INSERT INTO P VALUES FROM ( {i} , "{name}" , "{city}" , "{note}" ) ;\n')
    out.write("EXIT ;\n")


def w3_sql(n, out, seed=None):
    out.write("CREATE TABLE P ( id INTEGER , name VARCHAR(24) , city VARCHAR(24) , "
              "note VARCHAR(24) );\n")
    for i, (name, city, note) in w3_rows(n, seed):
        out.write(f"INSERT INTO P VALUES ( {i} , '{name}' , '{city}' , '{note}' );\n")


def tables(n, out):
    for t in range(n):
        out.write(f"CREATE TABLE T{t} ( a INTEGER , b VARCHAR(8) ) ;\n")
        for i in range(10):
            out.write(f'INSERT INTO T{t} VALUES FROM ( {i} , "v{i}" ) ;\n')
    out.write("EXIT ;\n")


def main():
    kind, n = sys.argv[1], int(sys.argv[2])
    seed = int(sys.argv[3]) if len(sys.argv) > 3 else None
    out = sys.stdout
    if kind == "w1":
        w1(n, out, seed=seed)
    elif kind == "w2":
        w1(n, out, show_and_save=True)
    elif kind == "w1-sql":
        w1_sql(n, out, seed)
    elif kind == "w3":
        w3(n, out, seed)
    elif kind == "w3-sql":
        w3_sql(n, out, seed)
    elif kind == "tables":
        tables(n, out)
    else:
        sys.exit(f"unknown workload {kind}")


if __name__ == "__main__":
    main()
