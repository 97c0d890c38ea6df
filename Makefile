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

demo: release
	@scripts/demo build/release

test: check
	ctest --preset check -j $(JOBS)

bench: release
	@scripts/run-benchmarks build/release

fuzz:
	@ZR_WITH_FUZZ=1 scripts/install-deps
	cmake --preset fuzz
	cmake --build --preset fuzz -j $(JOBS)
	@scripts/run-fuzzers build/fuzz

clean:
	rm -rf build
