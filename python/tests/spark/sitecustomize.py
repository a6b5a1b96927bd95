"""Imported at the start of every Spark Python worker of the tests (it is on their PYTHONPATH):
arms kill_once where the session asks for it."""

import os

if os.environ.get("DBMS_KILL_ONCE"):
    import kill_once

    kill_once.install(os.environ["DBMS_KILL_ONCE"])
