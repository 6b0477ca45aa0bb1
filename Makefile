# The two commands of the README: `make run` and `make test`.
.PHONY: run test deps build build-asan test-native test-asan test-windows format tidy clean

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

format:
	find src tools tests bench -name '*.cpp' -o -name '*.hpp' | xargs clang-format -i

tidy: build
	run-clang-tidy -p build -quiet 'src/.*' 'tools/.*'

clean:
	rm -rf build build-asan build-release build-windows
