// The DuckDB peer of bench/run.py, run by node with the @duckdb/node-api package that run.py
// installs: loads the values of bench/relational_bench.cpp's tables into an in-memory database
// and times the union, the selection and the product there, each as CREATE TABLE r AS SELECT ...
// (the result stored, as the engine's operations store theirs).
//
//   node duckdb_peer.js PACKAGE_FOLDER SETTINGS_JSON
//
// SETTINGS_JSON: {"threads": T, "samples": S, "union": [n, ...], "selection": [n, ...],
// "product": [side, ...]}. Prints one JSON object: {"union/n": [seconds, ...], ...}, S samples
// of each, "rows": the number of rows of each result, and "version": DuckDB's version.
"use strict";

const path = require("path");

async function main() {
  const { DuckDBInstance } = require(path.join(process.argv[2], "node_modules", "@duckdb", "node-api"));
  const settings = JSON.parse(process.argv[3]);
  const instance = await DuckDBInstance.create(":memory:", { threads: String(settings.threads) });
  const connection = await instance.connect();
  const run = (sql) => connection.run(sql);

  // Row i holds 'a<i>', 'b<i>', 'c<i>', as threeColumnTable of bench_support.h writes them.
  const threeColumns = (name, rows, offset, names = ["a", "b", "c"]) =>
    run(`CREATE OR REPLACE TABLE ${name} AS SELECT ` +
        names.map((column, k) => `'${"abc"[k]}' || i AS ${column}`).join(", ") +
        ` FROM range(${offset}, ${offset + rows}) t(i)`);

  const times = {};
  const rows = {};
  const time = async (label, sql) => {
    const samples = [];
    for (let s = 0; s < settings.samples; ++s) {
      const start = process.hrtime.bigint();
      await run(sql);
      samples.push(Number(process.hrtime.bigint() - start) / 1e9);
      const count = await run("SELECT count(*) FROM r");
      rows[label] = Number((await count.getRows())[0][0]);
      await run("DROP TABLE r");
    }
    times[label] = samples;
  };

  for (const n of settings.union) {
    // Two tables of n rows sharing half their rows.
    await threeColumns("a", n, 0);
    await threeColumns("b", n, Math.floor(n / 2));
    await time(`union/${n}`, "CREATE TABLE r AS SELECT * FROM a UNION SELECT * FROM b");
  }
  for (const n of settings.selection) {
    // Every tenth row holds the value looked for.
    await run(`CREATE OR REPLACE TABLE t AS SELECT 'a' || i AS a, 'b' || i AS b, ` +
              `CASE WHEN i % 10 = 0 THEN 'hit' ELSE 'miss' END AS c FROM range(${n}) t(i)`);
    await time(`selection/${n}`, "CREATE TABLE r AS SELECT * FROM t WHERE c = 'hit'");
  }
  for (const side of settings.product) {
    // Distinct column names on the two sides, so that the stored product may keep them all.
    await threeColumns("p", side, 0);
    await threeColumns("q", side, 0, ["d", "e", "f"]);
    await time(`product/${side}`, "CREATE TABLE r AS SELECT * FROM p, q");
  }
  const version = await run("SELECT version()");
  times.version = (await version.getRows())[0][0];
  times.rows = rows;
  process.stdout.write(JSON.stringify(times) + "\n");
}

main().catch((error) => {
  process.stderr.write(String(error && error.stack ? error.stack : error) + "\n");
  process.exit(1);
});
