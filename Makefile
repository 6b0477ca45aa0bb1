# The two commands of the README: `make run` and `make test`.
.PHONY: run test deps build build-asan test-native test-asan test-windows format tidy clean bench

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

# The Windows platform layer: cross-compiled with mingw-w64, run under wine.
test-windows: deps
	JOBS=$(JOBS) ./scripts/test-windows.sh

test: test-native test-asan test-windows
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

# clang-tidy 16 (installed on first use) reads GCC 12's <expected> once told
# that the compiler has C++20 concepts; Debian's default clang-tidy 14 cannot.
tidy: build
	@command -v run-clang-tidy-16 >/dev/null || DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends clang-tidy-16 >/dev/null
	run-clang-tidy-16 -p build -quiet -j $(JOBS) -extra-arg=-std=c++2b \
	  -extra-arg=-Wno-builtin-macro-redefined -extra-arg=-D__cpp_concepts=202002L \
	  '$(CURDIR)/(src/(game_manager|platform/posix|shell|lib|system_info)|tools)/'

clean:
	rm -rf build build-asan build-release build-windows
