# Thin wrapper around CMake. `make run` builds and starts the shell (in RUN_DIR, by default
# build/run); `make test` builds and runs
# every test. Each target first has scripts/deps.sh install the Debian packages it needs that the
# machine lacks (DBMS_DEPS=check: only say which are missing).
BUILD ?= build
CMAKE_FLAGS ?=
JOBS ?= $(shell nproc)
DEPS := scripts/deps.sh

.PHONY: all build run test sanitize fuzz bench clean

all: build

# Configures $(BUILD) only when it has to, so that `make run` on a built tree starts the shell at
# once and `make run` and `make test` share one folder: when the folder is not configured yet
# (with the tests only when they are wanted, $(1) = ON), when CMAKE_FLAGS are given, or when the
# tests are wanted in a folder configured without them. A folder configured with the tests keeps
# them. CMake itself configures again when a CMakeLists.txt changes.
cmake_configure = cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release
define configure
	@cache=$(BUILD)/CMakeCache.txt; tests=; \
	if [ ! -f $$cache ]; then tests=-DDBMS_TESTS=$(1); \
	elif [ $(1) = ON ] && ! grep -qx 'DBMS_TESTS:BOOL=ON' $$cache; then tests=-DDBMS_TESTS=ON; \
	elif [ -z "$(strip $(CMAKE_FLAGS))" ]; then exit 0; fi; \
	echo $(cmake_configure) $$tests $(CMAKE_FLAGS); \
	$(cmake_configure) $$tests $(CMAKE_FLAGS)
endef

# Everything the folder is configured for; a new folder without the tests.
build:
	@$(DEPS) run
	$(call configure,OFF)
	cmake --build $(BUILD) -j $(JOBS)

# The shell alone, in a folder with or without the tests. It runs in RUN_DIR, created when
# missing, so that SAVE writes there and never over a file of the project. At a terminal it runs
# as a job of its own (bash's job control), the terminal's foreground: a Ctrl-C then reaches the
# shell alone, which discards the line, and not make, which would end with status 130 once the
# shell ends. `make run` ends with the shell's status.
RUN_DIR ?= $(BUILD)/run
run:
	@$(DEPS) run
	$(call configure,OFF)
	cmake --build $(BUILD) -j $(JOBS) --target dbms
	@mkdir -p $(RUN_DIR)
	@echo "dbms: runs in $(RUN_DIR)/, where SAVE writes its files" >&2
	@cd $(RUN_DIR) && bash -c 'if [ -t 0 ]; then set -m; fi; "$$0"; exit $$?' $(abspath $(BUILD))/dbms

test:
	@$(DEPS) test
	$(call configure,ON)
	cmake --build $(BUILD) -j $(JOBS)
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# The whole suite built with AddressSanitizer (leak checking included) and
# UndefinedBehaviorSanitizer, any finding fatal.
sanitize:
	@$(DEPS) sanitize
	cmake -S . -B build-sanitize -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_CXX_COMPILER=clang++ -DDBMS_SANITIZE=ON $(CMAKE_FLAGS)
	cmake --build build-sanitize -j $(JOBS)
	ctest --test-dir build-sanitize --output-on-failure -j $(JOBS)

# Each fuzz target for FUZZ_SECONDS on the sanitizer build.
FUZZ_SECONDS ?= 60
fuzz:
	@$(DEPS) fuzz
	cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_CXX_COMPILER=clang++ -DDBMS_SANITIZE=ON -DDBMS_FUZZ=ON -DDBMS_TESTS=OFF $(CMAKE_FLAGS)
	cmake --build build-fuzz -j $(JOBS)
	fuzz/run.sh build-fuzz $(FUZZ_SECONDS)

# The side-by-side figures against sqlite3 (bench/run.py installs it when it is missing).
bench:
	@$(DEPS) bench
	$(MAKE) build CMAKE_FLAGS="$(CMAKE_FLAGS) -DDBMS_BENCHMARKS=ON"
	python3 bench/run.py $(BUILD)

clean:
	rm -rf $(BUILD) build-*
