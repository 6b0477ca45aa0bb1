# The two commands of the README: `make run` and `make test`. A plain `make`
# only builds: installing is `make deps`, which `make run` and `make test` call.
.PHONY: build run test test-quick deps deps-run build-asan build-tsan test-native test-asan test-tsan \
        test-windows windows-installer package test-package test-reproducible format format-check \
        tidy tidy-windows check fuzz clean bench

.DEFAULT_GOAL := build
JOBS ?= $(shell nproc)
# How long `make fuzz` runs each target, in seconds.
FUZZ_SECONDS ?= 300
# Every recipe uses the project's own Node.js (scripts/install-node.sh).
export PATH := $(CURDIR)/.tools/node/bin:$(PATH)
# Every time a release records (archive members, signatures) is its commit's, so that a
# rebuild of the commit, anywhere and later, gives the same bytes.
SOURCE_DATE_EPOCH ?= $(shell git -C $(CURDIR) log -1 --format=%ct 2>/dev/null)
ifneq ($(SOURCE_DATE_EPOCH),)
export SOURCE_DATE_EPOCH
endif

deps:
	./scripts/install-deps.sh test
	./scripts/dev-certs.sh
	./scripts/build-windows-deps.sh >/dev/null
	./scripts/third-party.py fetch

# What `make run` needs, without what only the tests and benchmarks add.
deps-run:
	./scripts/install-deps.sh run
	./scripts/dev-certs.sh

build:
	cmake --preset debug
	cmake --build --preset debug -j $(JOBS)

# Address and undefined-behaviour sanitizers over the unit and integration tests.
build-asan:
	cmake --preset asan
	cmake --build --preset asan -j $(JOBS) --target mk_unit_tests_all mk_integration_tests_all

# ThreadSanitizer over the tests of the concurrent code: the worker pools and the
# dispatcher's hop between them, reply slots, the parallel unpack, the download's
# progress events. Which those are is said where their sources are registered
# (mk_add_tests ... TSAN in tests/CMakeLists.txt): they carry the label tsan and are
# built by mk_tsan_tests_all.
build-tsan:
	cmake --preset tsan
	cmake --build --preset tsan -j $(JOBS) --target mk_tsan_tests_all

# Every ctest run here fails when it selects no test (the presets' noTestsAction), so
# a label that matches nothing cannot pass for a clean run.
test-native: build
	ctest --preset debug -j $(JOBS) -LE '^wine$$'

# The everyday loop: the format check, then the debug tree and its unit and
# integration tests. `make test` is the whole gate.
test-quick: format-check build
	ctest --preset debug -j $(JOBS) -L '^(unit|integration)$$'

test-asan: build-asan
	ctest --preset asan -j $(JOBS) -L '^(unit|integration)$$' -E '^layering\.'

test-tsan: build-tsan
	ctest --preset tsan -j $(JOBS) -L '^tsan$$'

# The Windows program: cross-compiled with mingw-w64, its tests run under wine, and the
# native build's black-box cases run against mk-invoke.exe under wine.
test-windows: build
	JOBS=$(JOBS) ./scripts/test-windows.sh

test: deps
	$(MAKE) check
	$(MAKE) test-native test-package test-reproducible test-asan test-tsan test-windows
	@echo "all tests passed"

# The Windows installer players run (build/releases/): a release build, Authenticode-signed
# and signed for the updater; with the dev pairs unless MK_UPDATER_KEY, MK_CODESIGN_CERT and
# MK_CODESIGN_KEY name the release's (scripts/make-windows-release.sh).
windows-installer: deps build
	JOBS=$(JOBS) ./scripts/make-windows-release.sh

# The Debian package players install, from a release build of its own (build-package/):
# no development authority, no pinned certificate, no automation; its bill of materials
# (CycloneDX) beside it. MK_UPDATER_PUBKEY (Base64 of the release's minisign public key)
# must be given.
package:
	@test -n "$(MK_UPDATER_PUBKEY)" || { echo "make package: give MK_UPDATER_PUBKEY=<Base64 of the release key's .pub file>" >&2; exit 2; }
	cmake --preset package -DMK_UPDATER_PUBKEY=$(MK_UPDATER_PUBKEY)
	cmake --build --preset package -j $(JOBS) --target marrowkeeper mk_package_files
# The archive members take their modes from the files cpack writes: as dpkg-buildpackage
# does, the package is made under umask 022 whatever the caller's.
	cd build-package && umask 022 && cpack --config CPackConfig.cmake
	version=$$(cat build-package/generated/version.txt) && \
	  ./scripts/third-party.py sbom linux build-package/package/marrowkeeper_$${version}_amd64.deb $$version
	@ls build-package/package/*.deb

# The package, signed for the dev update key, checked and started against the dev server.
test-package: build
	$(MAKE) package MK_UPDATER_PUBKEY=$$(base64 -w0 .devstate/updater.pub)
	xvfb-run -a -s "-screen 0 1920x1080x24" packaging/check-package.sh build-package \
	  build/bin/mk-devserver .devstate

# The Debian package rebuilt from two clean clones of HEAD at other paths and times must be
# the same bytes (scripts/check-reproducible.sh; `windows` checks the installer the same way).
test-reproducible:
	JOBS=$(JOBS) ./scripts/check-reproducible.sh package

run: deps-run
	$(MAKE) build
	./scripts/run.sh

# Extraction and download timed against peers, and the window's cost at rest against its bare
# toolkit (see docs/benchmarks.md); not part of `make test`.
bench: deps
	cmake --preset release -DMK_UPDATER_PUBKEY=$$(base64 -w0 .devstate/updater.pub) \
	  -DMK_EXTRA_CA_FILE=$$PWD/.devstate/ca.crt
	cmake --build --preset release -j $(JOBS) --target mk-bench-extract mk-bench-download
	./bench/make-archives.sh
	./bench/run.py
	$(MAKE) build
	cmake --build --preset debug -j $(JOBS) --target mk-bare-window mk-paint-probe
	./bench/idle.py

SOURCES = find src tools tests bench -name '*.cpp' -o -name '*.hpp'

format:
	$(SOURCES) | xargs clang-format -i

format-check:
	$(SOURCES) | xargs clang-format --dry-run --Werror

# clang-tidy 16 (from `make deps`) reads GCC 12's <expected> once told that the
# compiler has C++20 concepts; Debian's default clang-tidy 14 cannot.
tidy: build
	run-clang-tidy-16 -p build -quiet -j $(JOBS) -extra-arg=-std=c++2b \
	  -extra-arg=-Wno-builtin-macro-redefined \
	  -extra-arg=-D__cpp_concepts=202002L \
	  '$(CURDIR)/(src/(base|platform/posix|net|archive|game_manager|system_info|updater|shell|app)|tools)/'

# The Windows-only sources through the Windows tree's compile database: clang-tidy reads
# them as mingw-w64's, with its C++ library (clang finds the rest of the toolchain).
MINGW_CXX = /usr/lib/gcc/x86_64-w64-mingw32/$(shell x86_64-w64-mingw32-g++-posix -dumpversion)/include/c++
tidy-windows: build
	JOBS=$(JOBS) ./scripts/test-windows.sh --build-only
	run-clang-tidy-16 -p build-windows -quiet -j $(JOBS) -extra-arg=-std=c++2b \
	  -extra-arg=--target=x86_64-w64-mingw32 -extra-arg=-isystem$(MINGW_CXX) \
	  -extra-arg=-isystem$(MINGW_CXX)/x86_64-w64-mingw32 -extra-arg=-isystem$(MINGW_CXX)/backward \
	  -extra-arg=-Wno-builtin-macro-redefined \
	  -extra-arg=-D__cpp_concepts=202002L \
	  '$(CURDIR)/src/(platform/windows|net/schannel|net/windows|shell/webview2)/'

check: format-check tidy tidy-windows

# Every libFuzzer target for FUZZ_SECONDS each (the `fuzz` preset, clang 16).
fuzz:
	JOBS=$(JOBS) ./scripts/fuzz.sh $(FUZZ_SECONDS)

clean:
	rm -rf build build-asan build-tsan build-release build-package build-windows build-fuzz \
	  build-update build-windows-release
