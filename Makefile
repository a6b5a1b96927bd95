# Thin wrapper around CMake. `make run` builds and starts the shell; `make test` builds and runs
# every test.
BUILD ?= build
CMAKE_FLAGS ?=
JOBS ?= $(shell nproc)

.PHONY: all configure build run test sanitize bench fuzz format clean

all: build

configure:
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

run: build
	./$(BUILD)/dbms

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# The side-by-side figures against sqlite3 (installed here when it is missing).
bench:
	command -v sqlite3 >/dev/null || (apt-get update && apt-get install -y sqlite3)
	$(MAKE) build CMAKE_FLAGS="$(CMAKE_FLAGS) -DDBMS_BENCHMARKS=ON"
	python3 bench/run.py $(BUILD)

clean:
	rm -rf $(BUILD) build-*
