#!/usr/bin/env python3
"""Writes the benchmark workloads: console scripts for the shell and the equivalent SQL scripts.

  workload.py w1 N          CREATE TABLE, N INSERT statements, EXIT
  workload.py w2 N          w1 with SHOW T ; and SAVE T ; before EXIT
  workload.py w1-sql N      the same rows as auto-commit SQL statements
  workload.py tables N      N tables created, each given 10 rows by INSERT
Output goes to standard output.
"""
import sys


def w1(n, out, show_and_save=False):
    out.write("CREATE TABLE T ( a VARCHAR(20) , b VARCHAR(20) , c VARCHAR(20) ) ;\n")
    for i in range(n):
        out.write(f'INSERT INTO T VALUES FROM ( "a{i}" , "b{i}" , "c{i}" ) ;\n')
    if show_and_save:
        out.write("SHOW T ;\nSAVE T ;\n")
    out.write("EXIT ;\n")


def w1_sql(n, out):
    out.write("CREATE TABLE T ( a VARCHAR(20) , b VARCHAR(20) , c VARCHAR(20) );\n")
    for i in range(n):
        out.write(f"INSERT INTO T VALUES ( 'a{i}' , 'b{i}' , 'c{i}' );\n")


def tables(n, out):
    for t in range(n):
        out.write(f"CREATE TABLE T{t} ( a INTEGER , b VARCHAR(8) ) ;\n")
        for i in range(10):
            out.write(f'INSERT INTO T{t} VALUES FROM ( {i} , "v{i}" ) ;\n')
    out.write("EXIT ;\n")


def main():
    kind, n = sys.argv[1], int(sys.argv[2])
    out = sys.stdout
    if kind == "w1":
        w1(n, out)
    elif kind == "w2":
        w1(n, out, show_and_save=True)
    elif kind == "w1-sql":
        w1_sql(n, out)
    elif kind == "tables":
        tables(n, out)
    else:
        sys.exit(f"unknown workload {kind}")


if __name__ == "__main__":
    main()
