# The two commands that do everything on a fresh machine: `make demo` and `make test`.
JOBS ?= $(shell nproc)

.PHONY: all deps demo test bench fuzz clean release check

all: release

deps:
	@scripts/install-deps

release: deps
	cmake --preset release
	cmake --build --preset release -j $(JOBS)

check: deps
	cmake --preset check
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
