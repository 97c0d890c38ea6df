# The two commands that do everything on a fresh machine: `make demo` and `make test`.
JOBS ?= $(shell nproc)

.PHONY: all deps demo test bench fuzz clean release check

all: release

deps:
	@scripts/install-deps

# A preset is configured only when its build folder is new or its presets changed; after that
# the build itself re-runs CMake when a CMakeLists.txt changes, so a build with nothing new
# does nothing.
build/%/build.ninja: CMakePresets.json
	cmake --preset $*

release: deps build/release/build.ninja
	cmake --build --preset release -j $(JOBS)

check: deps build/check/build.ninja
	cmake --build --preset check -j $(JOBS)

# The demo runs the stand-in host's runner, the data generator and the EEG-fMRI artifact
# module: it builds those (and the libraries under them), not the whole release tree.
DEMO_TARGETS = zrhost_runner zrsynth eeg_fmri_artifact_plugin

demo: deps build/release/build.ninja
	cmake --build --preset release -j $(JOBS) --target $(DEMO_TARGETS)
	@scripts/demo build/release

test: check
	ctest --preset check -j $(JOBS)

# Every benchmark program and what it runs (target zr_benchmarks).
bench: deps build/release/build.ninja
	cmake --build --preset release -j $(JOBS) --target zr_benchmarks
	@scripts/run-benchmarks build/release

# Every fuzz target (target zr_fuzzers: the libraries under them, not the tests or the
# modules), each then run for ZR_FUZZ_SECONDS (30) seconds.
fuzz:
	@ZR_WITH_FUZZ=1 scripts/install-deps
	cmake --preset fuzz
	cmake --build --preset fuzz -j $(JOBS) --target zr_fuzzers
	@scripts/run-fuzzers build/fuzz

clean:
	rm -rf build
