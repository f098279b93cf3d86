# Every target does its own set-up on a fresh Debian machine: missing Debian
# packages are installed (as root) or named (otherwise), then CMake builds.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

BUILD_PACKAGES = g++ cmake make libgtest-dev octave-dev
DEMO_PACKAGES = $(BUILD_PACKAGES) gzip bzip2 xz-utils zstd brotli p7zip-full
DEMO_IMAGE_PACKAGES = $(BUILD_PACKAGES) gzip xz-utils webp libopenjp2-tools libjxl-tools
BENCH_PACKAGES = $(BUILD_PACKAGES) libbenchmark-dev octave-communications
FUZZ_PACKAGES = $(BUILD_PACKAGES) clang libclang-rt-14-dev
MEMCHECK_PACKAGES = $(BUILD_PACKAGES) valgrind

ENSURE = ./scripts/ensure-packages.sh
CONFIGURE = cmake -S . -B $(BUILD) -DIVC_WERROR=ON $(CMAKE_FLAGS)

# octave-cli on $(OCTAVE_CODE) (set per target), its stderr kept in the file
# $(1) and shown without the line that every exit of Octave 7 prints; the
# exit status is octave-cli's. Use: @$(call octave_cli,$(BUILD)/demo.stderr)
OCTAVE_EXIT_NOISE = ignoring const execution_exception& while preparing to exit
define octave_cli
status=0; octave-cli -f -q --eval "$(OCTAVE_CODE)" 2> $(1) || status=$$?; \
  grep -v '$(OCTAVE_EXIT_NOISE)' $(1) >&2; exit $$status
endef

.PHONY: all build test sanitize tsan demo demo-image bench fuzz soak memcheck package windows dist clean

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

# The core tests, then the tile workers' tests again in shuffled rounds (many
# calls, sizes, task sizes and forced worker counts), built with
# ThreadSanitizer; optimised, so that the workers overlap as in a real build.
TSAN_BUILD ?= build-tsan
TSAN_ROUNDS ?= 2
tsan:
	@$(ENSURE) $(BUILD_PACKAGES)
	cmake -S . -B $(TSAN_BUILD) -DIVC_WERROR=ON -DIVC_TSAN=ON -DIVC_BUILD_OCTAVE=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)
	cmake --build $(TSAN_BUILD) --target ivc_core_tests -j $(JOBS)
	TSAN_OPTIONS=halt_on_error=1 $(TSAN_BUILD)/tests/core/ivc_core_tests
	TSAN_OPTIONS=halt_on_error=1 $(TSAN_BUILD)/tests/core/ivc_core_tests --gtest_filter='TileWorkers.*' \
	  --gtest_repeat=$(TSAN_ROUNDS) --gtest_shuffle

clean:
	rm -rf build build-*

# --- the other targets; each block belongs to one area ---

# demo: the main job. Compresses FILE with a context model in Octave, writes
# $(BUILD)/<name>.ivc, decodes it and checks it byte for byte. FILE reaches
# Octave through the environment, so that names with spaces or quotes work.
FILE ?= /usr/share/common-licenses/GPL-3
demo: export IVC_DEMO_FILE = $(FILE)
demo: OCTAVE_CODE = addpath('$(BUILD)/mex'); f = getenv('IVC_DEMO_FILE'); [~, n, e] = fileparts(f); ivc_demo(f, fullfile('$(BUILD)', [n e '.ivc']));
demo:
	@$(ENSURE) $(DEMO_PACKAGES)
	$(CONFIGURE)
	cmake --build $(BUILD) -j $(JOBS)
	@$(call octave_cli,$(BUILD)/demo.stderr)

# demo-image: lossless image coding. Without FILE, codes penny.mat, the
# sombrero (octave-sombrero.png, made gray) and a synthetic image into
# $(BUILD)/<name>.ivcimg; with FILE (any image imread reads, made gray),
# that image into $(BUILD)/<name>.ivcimg. Every image is decoded and checked
# pixel for pixel and shown beside PNG, WebP, JPEG 2000 and JPEG XL lossless.
demo-image: export IVC_DEMO_FILE = $(if $(filter file,$(origin FILE)),,$(FILE))
demo-image: OCTAVE_CODE = addpath('$(BUILD)/mex'); f = getenv('IVC_DEMO_FILE'); if isempty(f), ivc_demo_image([], '$(BUILD)'); else [~, n, e] = fileparts(f); ivc_demo_image(f, fullfile('$(BUILD)', [n e '.ivcimg'])); end
demo-image:
	@$(ENSURE) $(DEMO_IMAGE_PACKAGES)
	$(CONFIGURE)
	cmake --build $(BUILD) -j $(JOBS)
	@$(call octave_cli,$(BUILD)/demo-image.stderr)

# package: the Octave package tarball, $(BUILD)/ivc-<version>.tar.gz
package:
	@$(ENSURE) $(BUILD_PACKAGES)
	$(CONFIGURE)
	cmake --build $(BUILD) --target octave_package
	@ls $(BUILD)/ivc-*.tar.gz

# bench: the core benchmarks (Google Benchmark) of today and of BENCH_BASE
# (built from its sources in $(BENCH_BUILD)/base), BENCH_ROUNDS rounds of each
# alternating on one pinned core, ending with one table of both; then the
# module calls in Octave beside sum(F, 2) and its Huffman coder. Built in
# $(BENCH_BUILD), Release, baseline x86-64 (the AVX2 code is chosen at run time).
BENCH_BUILD ?= build-bench
BENCH_BASE ?= d0896bf
BENCH_ROUNDS ?= 3
bench: OCTAVE_CODE = addpath('bench/octave'); bench_modules('$(BENCH_BUILD)/mex')
bench:
	@$(ENSURE) $(BENCH_PACKAGES)
	cmake -S . -B $(BENCH_BUILD) -DCMAKE_BUILD_TYPE=Release -DIVC_BUILD_BENCH=ON -DIVC_BUILD_TESTS=OFF -DIVC_BUILD_OCTAVE=ON -DIVC_WERROR=ON $(CMAKE_FLAGS)
	cmake --build $(BENCH_BUILD) -j $(JOBS)
	bench/compare_rounds.sh $(BENCH_BUILD) $(BENCH_BASE) $(JOBS) $(BENCH_ROUNDS) "$(CMAKE_FLAGS)"
	@$(call octave_cli,$(BENCH_BUILD)/bench.stderr)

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
soak: OCTAVE_CODE = addpath('tests/soak'); exit(ivc_soak('$(BUILD)/mex', $(SOAK_CALLS)))
soak: build
	@$(call octave_cli,$(BUILD)/soak.stderr)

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

# windows: the modules for 32-bit (.mexw32, ivc_decode also as .dll) and 64-bit
# Windows (.mexw64), cross-built with mingw-w64 in $(WINDOWS_BUILD)/win32 and
# $(WINDOWS_BUILD)/win64 (modules in <folder>/mex), then the core and gateway
# tests, the link check (objdump -p) and the modules under our own host, all
# as Windows programs under Wine, in one Wine prefix $(WINDOWS_BUILD)/wineprefix.
# 32-bit Wine needs Debian's i386 architecture, which is added first (as root).
WINDOWS_PACKAGES = cmake make googletest g++-mingw-w64-i686 g++-mingw-w64-x86-64 wine wine32:i386 wine64
WINDOWS_BUILD ?= build-windows
WINDOWS_CONFIGURE = -DIVC_BUILD_OCTAVE=OFF -DIVC_WERROR=ON -DIVC_WINEPREFIX=$(abspath $(WINDOWS_BUILD))/wineprefix
windows:
	@if ! dpkg --print-foreign-architectures | grep -qx i386; then \
	  if [ "$$(id -u)" -ne 0 ]; then echo "32-bit Wine needs the i386 architecture. Run as root: dpkg --add-architecture i386" >&2; exit 1; fi; \
	  echo "Adding Debian's i386 architecture for 32-bit Wine"; dpkg --add-architecture i386; fi
	@$(ENSURE) $(WINDOWS_PACKAGES)
	cmake -S . -B $(WINDOWS_BUILD)/win32 -DCMAKE_TOOLCHAIN_FILE=windows/mingw-i686.cmake $(WINDOWS_CONFIGURE) $(CMAKE_FLAGS)
	cmake -S . -B $(WINDOWS_BUILD)/win64 -DCMAKE_TOOLCHAIN_FILE=windows/mingw-x86_64.cmake $(WINDOWS_CONFIGURE) $(CMAKE_FLAGS)
	cmake --build $(WINDOWS_BUILD)/win32 -j $(JOBS)
	cmake --build $(WINDOWS_BUILD)/win64 -j $(JOBS)
	cd $(WINDOWS_BUILD)/win32 && ctest --output-on-failure --no-tests=error -j $(JOBS)
	cd $(WINDOWS_BUILD)/win64 && ctest --output-on-failure --no-tests=error -j $(JOBS)

# dist: in $(DIST_DIR), ivc-<version>-win32.zip and ivc-<version>-win64.zip
# (the modules, help texts, demo, licence and a readme on installing) and the
# Octave package tarball ivc-<version>.tar.gz.
DIST_DIR ?= build-dist
dist: windows package
	@$(ENSURE) zip
	cmake --build $(WINDOWS_BUILD)/win32 --target windows_dist
	cmake --build $(WINDOWS_BUILD)/win64 --target windows_dist
	rm -rf $(DIST_DIR) && mkdir -p $(DIST_DIR)
	cp $(WINDOWS_BUILD)/win32/ivc-*-win32.zip $(WINDOWS_BUILD)/win64/ivc-*-win64.zip $(BUILD)/ivc-*.tar.gz $(DIST_DIR)/
	@ls -l $(DIST_DIR)
