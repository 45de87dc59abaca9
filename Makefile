# Entry points. Each target installs what is missing, configures and builds what it needs.
.PHONY: all deps configure build test demo clean test-asan test-tsan fuzz-smoke

all: build

deps:
	@scripts/install-deps

configure: deps
	cmake --preset dev

build: configure
	cmake --build --preset dev

# The bundle's four cross builds run side by side, each with a job per core, so the build that
# starts them needs a slot for each beside the native jobs (the bundle's own tool): with ninja's
# default, 3 jobs on a 2-core machine, a target waited until another one had finished.
# Each cross build says when it starts, every few minutes that it is still running, and when it
# is done, on descriptor 3 (cmake/build-progress), which is this make's standard output.
BUNDLE_BUILD = TARN_PROGRESS_FD=3 cmake --build --preset dev \
  --parallel $(shell echo $$(( $$(nproc) + 4 )))

# The bundle's tests need the cross-built executables: a machine without the cross toolchain gets
# `make package`'s message saying what is missing, and every other test still runs.
test: build
	-$(BUNDLE_BUILD) --target package 3>&1
	ctest --preset dev

# A scripted session: the plugin against a simulated host and application.
demo: configure
	cmake --build --preset dev --target streamdeck-sim tarnvistrel-streamdeck
	build/bin/streamdeck-sim

# The plugin bundle a Stream Deck host installs: build/package/com.brightwick.tarnvistrel.sdPlugin/
.PHONY: package
package: configure
	$(BUNDLE_BUILD) --target package 3>&1

# The universal macOS executable (x86_64 + arm64) of the bundle, cross-built:
# build/cross/macos-universal/tarnvistrel-streamdeck
.PHONY: mac
mac: configure
	$(BUNDLE_BUILD) --target mac 3>&1

# The one installable file, packed (and validated) by the host vendor's tool:
# build/dist/com.brightwick.tarnvistrel.streamDeckPlugin
.PHONY: dist
dist: configure
	$(BUNDLE_BUILD) --target dist 3>&1

# The host vendor's validator on the bundle, run by the Node it needs (the pinned one where the
# Node on PATH is too old): no error and no warning.
.PHONY: validate
validate: configure
	$(BUNDLE_BUILD) --target validate 3>&1

# Every test under AddressSanitizer + UndefinedBehaviorSanitizer (build-asan/), and the tests
# that use threads under ThreadSanitizer (build-tsan/; the test preset selects them).
test-asan: deps
	cmake --preset asan
	cmake --build --preset asan
	ctest --preset asan

TSAN_TEST_BINARIES := core_tests config_tests applink_tests hostlink_tests
test-tsan: deps
	cmake --preset tsan
	cmake --build --preset tsan --target $(TSAN_TEST_BINARIES)
	ctest --preset tsan

# Each libFuzzer target for FUZZ_SECONDS from its seed corpus (clang, build-fuzz/); fails on any
# finding.
FUZZ_SECONDS ?= 30
fuzz-smoke: deps
	cmake --preset fuzz
	cmake --build --preset fuzz
	fuzz/run $(FUZZ_SECONDS)

# Every benchmark in a release build (build-release/), each beside its yardstick, then the table
# of ratios and goals. BENCH_ARGS adds Google Benchmark flags (e.g. --benchmark_filter=base64).
.PHONY: bench
BENCH_ARGS ?=
bench: deps
	cmake --preset release
	cmake --build --preset release --target tarn_bench
	build-release/bin/tarn_bench --benchmark_repetitions=5 --benchmark_min_time=0.1 \
	  --benchmark_report_aggregates_only=true $(BENCH_ARGS)

clean:
	rm -rf build build-*
