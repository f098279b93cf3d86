# Every target does its own set-up on a fresh Debian machine: missing Debian
# packages are installed (as root) or named (otherwise), then CMake builds.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

BUILD_PACKAGES = g++ cmake make libgtest-dev octave-dev
DEMO_PACKAGES = $(BUILD_PACKAGES) gzip xz-utils
BENCH_PACKAGES = $(BUILD_PACKAGES) libbenchmark-dev octave-communications
FUZZ_PACKAGES = $(BUILD_PACKAGES) clang libclang-rt-14-dev
MEMCHECK_PACKAGES = $(BUILD_PACKAGES) valgrind

ENSURE = ./scripts/ensure-packages.sh
CONFIGURE = cmake -S . -B $(BUILD) -DIVC_WERROR=ON $(CMAKE_FLAGS)

.PHONY: all build test sanitize demo bench fuzz soak memcheck package clean

all: build

build:
	@$(ENSURE) $(BUILD_PACKAGES)
	$(CONFIGURE)
	cmake --build $(BUILD) -j $(JOBS)

# Every test: core, gateways through the test host, modules in Octave, install paths.
test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The same tests, built with AddressSanitizer and UndefinedBehaviorSanitizer.
sanitize:
	$(MAKE) test BUILD=build-sanitize CMAKE_FLAGS="-DIVC_SANITIZE=ON -DIVC_BUILD_OCTAVE=OFF -DCMAKE_BUILD_TYPE=Debug $(CMAKE_FLAGS)"

clean:
	rm -rf build build-*

# --- targets that later work fills in; each block belongs to one area ---

# demo: the main job. Compresses FILE with a context model in Octave, writes
# $(BUILD)/<name>.ivc, decodes it and checks it byte for byte. octave-cli's
# stderr is shown without the line that every exit of Octave 7 prints.
FILE ?= /usr/share/common-licenses/GPL-3
OCTAVE_EXIT_NOISE = ignoring const execution_exception& while preparing to exit
demo:
	@$(ENSURE) $(DEMO_PACKAGES)
	$(CONFIGURE)
	cmake --build $(BUILD) -j $(JOBS)
	@status=0; octave-cli -f -q --eval "addpath('$(BUILD)/mex'); \
	  ivc_demo('$(FILE)', '$(BUILD)/$(notdir $(FILE)).ivc');" 2> $(BUILD)/demo.stderr || status=$$?; \
	  grep -v '$(OCTAVE_EXIT_NOISE)' $(BUILD)/demo.stderr >&2; exit $$status

# package: the Octave package tarball, $(BUILD)/ivc-<version>.tar.gz
package:
	@$(ENSURE) $(BUILD_PACKAGES)
	$(CONFIGURE)
	cmake --build $(BUILD) --target octave_package
	@ls $(BUILD)/ivc-*.tar.gz

# bench: the core benchmarks (Google Benchmark), ending with their table, then
# the module calls in Octave beside its Huffman coder. Built in $(BENCH_BUILD),
# Release, baseline x86-64 (the AVX2 code is chosen at run time).
BENCH_BUILD ?= build-bench
bench:
	@$(ENSURE) $(BENCH_PACKAGES)
	cmake -S . -B $(BENCH_BUILD) -DCMAKE_BUILD_TYPE=Release -DIVC_BUILD_BENCH=ON -DIVC_BUILD_TESTS=OFF -DIVC_WERROR=ON $(CMAKE_FLAGS)
	cmake --build $(BENCH_BUILD) -j $(JOBS)
	$(BENCH_BUILD)/bench/ivc_bench
	@status=0; octave-cli -f -q --eval "addpath('bench/octave'); bench_modules('$(BENCH_BUILD)/mex')" \
	  2> $(BENCH_BUILD)/bench.stderr || status=$$?; grep -v '$(OCTAVE_EXIT_NOISE)' $(BENCH_BUILD)/bench.stderr >&2; exit $$status

# fuzz, soak, memcheck: robustness
# fuzz: every libFuzzer target, built with clang, ASan and UBSan in
# $(FUZZ_BUILD), run FUZZ_SECONDS each from the committed seeds. A finding
# leaves its input in $(FUZZ_BUILD)/fuzz-artifacts/ and fails the target.
FUZZ_SECONDS ?= 60
FUZZ_BUILD ?= build-fuzz
fuzz:
	@$(ENSURE) $(FUZZ_PACKAGES)
	cmake -S . -B $(FUZZ_BUILD) -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DIVC_BUILD_FUZZ=ON -DIVC_SANITIZE=ON -DIVC_BUILD_TESTS=OFF -DIVC_BUILD_OCTAVE=OFF -DIVC_WERROR=ON
	cmake --build $(FUZZ_BUILD) --target fuzz_targets -j $(JOBS)
	fuzz/run-fuzzers.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)

# soak: one octave-cli process makes SOAK_CALLS module calls, valid and bad
# ones mixed, checks every outcome and its resident memory; the last line of
# its output is the summary.
SOAK_CALLS ?= 100000
soak: build
	@status=0; octave-cli -f -q --eval "addpath('tests/soak'); exit(ivc_soak('$(BUILD)/mex', $(SOAK_CALLS)))" \
	  2> $(BUILD)/soak.stderr || status=$$?; grep -v '$(OCTAVE_EXIT_NOISE)' $(BUILD)/soak.stderr >&2; exit $$status

# memcheck: octave-cli under valgrind's memcheck, over the Octave module tests
# and a short soak, with modules built with debug information in
# $(MEMCHECK_BUILD); reports in $(MEMCHECK_BUILD)/memcheck/.
MEMCHECK_BUILD ?= build-memcheck
MEMCHECK_SOAK_CALLS ?= 3000
memcheck:
	@$(ENSURE) $(MEMCHECK_PACKAGES)
	cmake -S . -B $(MEMCHECK_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DIVC_BUILD_TESTS=OFF -DIVC_WERROR=ON
	cmake --build $(MEMCHECK_BUILD) -j $(JOBS)
	tests/memcheck/run-memcheck.sh $(MEMCHECK_BUILD)/mex $(MEMCHECK_BUILD)/memcheck $(MEMCHECK_SOAK_CALLS)
