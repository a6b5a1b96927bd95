# Thin wrapper around CMake. `make run` builds and starts the shell; `make test` builds and runs
# every test.
BUILD ?= build
CMAKE_FLAGS ?=
JOBS ?= $(shell nproc)

.PHONY: all configure build run test sanitize fuzz bench clean

all: build

configure:
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

run: build
	./$(BUILD)/dbms

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# The whole suite built with AddressSanitizer (leak checking included) and
# UndefinedBehaviorSanitizer, any finding fatal.
sanitize:
	cmake -S . -B build-sanitize -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_CXX_COMPILER=clang++ -DDBMS_SANITIZE=ON $(CMAKE_FLAGS)
	cmake --build build-sanitize -j $(JOBS)
	ctest --test-dir build-sanitize --output-on-failure -j $(JOBS)

# Each fuzz target for FUZZ_SECONDS on the sanitizer build.
FUZZ_SECONDS ?= 60
fuzz:
	cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_CXX_COMPILER=clang++ -DDBMS_SANITIZE=ON -DDBMS_FUZZ=ON -DDBMS_TESTS=OFF $(CMAKE_FLAGS)
	cmake --build build-fuzz -j $(JOBS)
	fuzz/run.sh build-fuzz $(FUZZ_SECONDS)

# The side-by-side figures against sqlite3 (bench/run.py installs it when it is missing).
bench:
	$(MAKE) build CMAKE_FLAGS="$(CMAKE_FLAGS) -DDBMS_BENCHMARKS=ON"
	python3 bench/run.py $(BUILD)

clean:
	rm -rf $(BUILD) build-*
