# The two commands of the README: `make run` and `make test`.
.PHONY: run test deps build build-asan test-native test-asan format tidy clean bench

JOBS ?= $(shell nproc)

deps:
	./scripts/install-deps.sh
	./scripts/dev-certs.sh

build: deps
	cmake --preset debug
	cmake --build --preset debug -j $(JOBS)

# The sanitizer build runs the unit tests only, so it builds just those.
build-asan: deps
	cmake --preset asan
	cmake --build --preset asan -j $(JOBS) --target mk_unit_tests_all

test-native: build
	ctest --preset debug -j $(JOBS)

test-asan: build-asan
	ctest --preset asan -j $(JOBS) -L unit

test: test-native test-asan
	@echo "all tests passed"

run: build
	./scripts/run.sh

# Extraction and download timed against peers (see docs/benchmarks.md); not part of `make test`.
bench: deps
	cmake --preset release -DMK_UPDATER_PUBKEY=$$(base64 -w0 .devstate/updater.pub) \
	  -DMK_EXTRA_CA_FILE=$$PWD/.devstate/ca.crt
	cmake --build --preset release -j $(JOBS) --target mk-bench-extract mk-bench-download
	./bench/make-archives.sh
	./bench/run.py

format:
	find src tools tests bench -name '*.cpp' -o -name '*.hpp' | xargs clang-format -i

tidy: build
	run-clang-tidy -p build -quiet 'src/.*' 'tools/.*'

clean:
	rm -rf build build-asan build-release
