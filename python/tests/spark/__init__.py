"""The tests of dbms.spark, a package so that its conftest is not taken for the one above."""
