# Two entry points for users: `make run` and `make test`. Both install what is
# missing on a Debian 12 machine first (scripts/bootstrap), then build.
JOBS ?= $(shell nproc)
BUILD ?= build
SAN_BUILD ?= build-san
BENCH_BUILD ?= build-bench
TSAN_BUILD ?= build-tsan
FUZZ_BUDGET ?=
PREFIX ?= /usr/local

.PHONY: all bootstrap build install run test test-quick test-release test-asan test-tsan fuzz bench clean

all: build

bootstrap:
	@./scripts/bootstrap

# Fresh trees compile their sources in batches (cmake/unity_alone.cmake).
UNITY = -DCMAKE_UNITY_BUILD=ON -DCMAKE_UNITY_BUILD_BATCH_SIZE=16

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release $(UNITY)

build: bootstrap $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

# The program, its modules, the shipped settings, the documentation and the
# manual page under PREFIX (DESTDIR, when given, is put before it).
install: build
	DESTDIR=$(DESTDIR) cmake --install $(BUILD) --prefix $(PREFIX)

run: build
	./$(BUILD)/tarvok $(ARGS)

test-release: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The edit-test loop: the release build's tests without the moving-block
# (label "stress"), sanitizer and fuzz passes.
test-quick: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) -LE stress

# One clang tree with AddressSanitizer and UBSan serves the sanitizer tests and
# the fuzz targets (built with the fuzzers' coverage hooks): every session
# script and process test. The moving-block runs and the unit tests stay in
# the release pass.
$(SAN_BUILD)/build.ninja:
	CC=clang CXX=clang++ cmake -S . -B $(SAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTARVOK_FUZZ=ON -DTARVOK_UNIT_TESTS=OFF -DCMAKE_CXX_FLAGS_DEBUG="-O1 -gline-tables-only" $(UNITY)

test-asan: bootstrap $(SAN_BUILD)/build.ninja
	cmake --build $(SAN_BUILD) -j $(JOBS)
	cd $(SAN_BUILD) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  TARVOK_SANITIZED=1 ctest --output-on-failure -j $(JOBS) -LE stress

# The worker-thread tests, the numeric tests whose kernels run on the
# workers and the asynchronous ⎕NA calls, under ThreadSanitizer (a tree of
# its own; not part of `make test`).
$(TSAN_BUILD)/build.ninja:
	cmake -S . -B $(TSAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTARVOK_TSAN=ON -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g"

test-tsan: bootstrap $(TSAN_BUILD)/build.ninja
	cmake --build $(TSAN_BUILD) -j $(JOBS) --target tarvok test_threads test_numeric natest nacb
	TSAN_OPTIONS=halt_on_error=1 $(TSAN_BUILD)/tests/test_threads
	TSAN_OPTIONS=halt_on_error=1 $(TSAN_BUILD)/tests/test_numeric
	for f in tests/threads/scripts/*.apltest tests/numeric/scripts/*.apltest; do \
	  TSAN_OPTIONS=halt_on_error=1 sh tests/run_script.sh $(TSAN_BUILD)/tarvok $$f || exit 1; done
	for f in tests/extern/scripts/na_async.apltest tests/extern/scripts/na_faults.apltest; do \
	  TSAN_OPTIONS=halt_on_error=1 LD_LIBRARY_PATH=$(CURDIR)/$(TSAN_BUILD)/tests/extern \
	  sh tests/run_script.sh $(TSAN_BUILD)/tarvok $$f || exit 1; done

# Every fuzz target side by side, sharing FUZZ_BUDGET seconds of wall time.
fuzz: bootstrap $(SAN_BUILD)/build.ninja
	cmake --build $(SAN_BUILD) -j $(JOBS)
	scripts/fuzz-all $(SAN_BUILD) $(or $(FUZZ_BUDGET),120) $(JOBS)

# The release pass, the sanitizer pass and the fuzz pass, each timed, with a
# summary at the end (scripts/test-all).
test: bootstrap
	JOBS=$(JOBS) FUZZ_BUDGET=$(FUZZ_BUDGET) BUILD=$(BUILD) SAN_BUILD=$(SAN_BUILD) scripts/test-all

$(BENCH_BUILD)/build.ninja:
	cmake -S . -B $(BENCH_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARVOK_BENCH=ON -DTARVOK_TESTS=OFF

bench: bootstrap $(BENCH_BUILD)/build.ninja
	cmake --build $(BENCH_BUILD) -j $(JOBS)
	@for b in $(BENCH_BUILD)/bench/*_bench; do echo "== $$b"; $$b $(BENCH_ARGS) || exit 1; done

clean:
	rm -rf $(BUILD) $(SAN_BUILD) $(BENCH_BUILD) $(TSAN_BUILD)
