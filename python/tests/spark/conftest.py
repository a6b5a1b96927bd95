"""A Spark session for the tests of dbms.spark, shared by the tests of a module.

Local mode on four threads by default (each task may fail up to four times, as on a cluster, so
that a killed worker is retried); DBMS_SPARK_MASTER names another master, for instance a
standalone cluster's spark://127.0.0.1:7077. The workers run this interpreter, and import the
module kill_once beside this file at their start (through their PYTHONPATH), which can end a
worker's process once while it computes with the engine.
"""

import os
import signal
import sys

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))

# Under AddressSanitizer (the package's second run in CI) the sanitizer's runtime is preloaded
# into every process, the JVM that PySpark starts among them: Spark's tests are left out there.
collect_ignore_glob = ["test_*.py"] if os.environ.get("DBMS_ASAN") else []


@pytest.fixture(scope="session")
def kill_folder(tmp_path_factory):
    """The folder where a test arms kill_once and where it records that it fired."""
    return tmp_path_factory.mktemp("kill_once")


# For the module, not the session: the JVM and its threads are gone before the package's other
# tests (the timing of threads and the GIL among them) run after it.
@pytest.fixture(scope="module")
def spark(kill_folder):
    pytest.importorskip("pyspark")
    from pyspark.sql import SparkSession

    # SparkContext puts in a Ctrl-C handler of its own that outlives it; the package's other
    # tests need Python's back.
    interrupt_handler = signal.getsignal(signal.SIGINT)
    os.environ["PYSPARK_PYTHON"] = sys.executable
    os.environ["PYSPARK_DRIVER_PYTHON"] = sys.executable
    os.environ.setdefault("SPARK_LOCAL_IP", "127.0.0.1")
    worker_path = os.pathsep.join([HERE, *sys.path])
    session = (
        SparkSession.builder.master(os.environ.get("DBMS_SPARK_MASTER", "local[4,4]"))
        .appName("dbms.spark tests")
        .config("spark.ui.enabled", "false")
        .config("spark.driver.memory", "3g")
        .config("spark.driver.host", "127.0.0.1")
        .config("spark.task.maxFailures", "4")
        .config("spark.sql.shuffle.partitions", "8")
        .config("spark.executorEnv.PYTHONPATH", worker_path)
        .config("spark.executorEnv.DBMS_KILL_ONCE", str(kill_folder))
        .getOrCreate()
    )
    session.sparkContext.setLogLevel("ERROR")
    try:
        yield session
    finally:
        try:
            session.stop()
        finally:
            signal.signal(signal.SIGINT, interrupt_handler)
