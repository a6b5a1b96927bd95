#!/usr/bin/env bash
# Runs the Spark tests on a standalone Spark cluster on this machine: a master and two workers
# (two cores and 3 GiB each) on the loopback address, started from the PySpark package of the
# Python that runs the tests, and stopped again at the end.
#
#   python/tests/spark/standalone.sh PYTHON [PYTEST ARGS...]
#
# PYTHON is the interpreter of the virtual environment that holds the package and PySpark.
set -euo pipefail
python=$1
shift
here=$(cd "$(dirname "$0")" && pwd)
spark_home=$("$python" -c 'import os, pyspark; print(os.path.dirname(pyspark.__file__))')
logs=$(mktemp -d)
export SPARK_HOME=$spark_home SPARK_LOCAL_IP=127.0.0.1 SPARK_LOG_DIR=$logs
export PYSPARK_PYTHON=$python
port=${DBMS_SPARK_PORT:-7177}

pids=()
stop() {
  for pid in "${pids[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
  wait 2>/dev/null || true
}
trap stop EXIT

"$spark_home/bin/spark-class" org.apache.spark.deploy.master.Master \
  --host 127.0.0.1 --port "$port" --webui-port $((port + 1)) >"$logs/master.log" 2>&1 &
pids+=($!)
for i in 1 2; do
  "$spark_home/bin/spark-class" org.apache.spark.deploy.worker.Worker \
    --host 127.0.0.1 --cores 2 --memory 3g --webui-port $((port + 1 + i)) \
    --work-dir "$logs/worker$i" "spark://127.0.0.1:$port" >"$logs/worker$i.log" 2>&1 &
  pids+=($!)
done
# Both workers registered with the master.
for _ in $(seq 1 60); do
  [ "$(grep -c 'Registering worker' "$logs/master.log" || true)" -ge 2 ] && break
  sleep 1
done
grep 'Registering worker' "$logs/master.log" >&2

DBMS_SPARK_MASTER="spark://127.0.0.1:$port" "$python" -m pytest "$here" "$@"
