# The two commands of the README: `make run` and `make test`. A plain `make`
# only builds: installing is `make deps`, which `make run` and `make test` call.
.PHONY: build run test test-quick deps deps-run test-native test-asan test-tsan \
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
	cmake --build --preset debug

# The tiers are CMake workflow presets (cmake --workflow --list-presets): each configures
# its tree, builds it and runs its tests, and runs the same without make. Every ctest run
# fails when it selects no test (the presets' noTestsAction), so a filter that matches
# nothing cannot pass for a clean run.
#   quick     the debug tree's unit and integration tests (the everyday loop)
#   native    every test of the debug tree: those, the real window, the page in Chromium
#   tidy      clang-tidy over every C++ file the debug tree compiles
#   asan      the unit and integration tests under the address and undefined-behaviour sanitizers
#   tsan      the tests of the concurrent code under ThreadSanitizer (label tsan: said where
#             their sources are registered, mk_add_tests ... TSAN in tests/CMakeLists.txt)
#   windows   the Windows program cross-built with mingw-w64, its tests and the black-box
#             cases under wine (it runs the debug tree's tools and test programs: that first)
#   tidy-windows  clang-tidy over every C++ file the Windows tree compiles, as mingw-w64's
TIERS = native tidy asan tsan windows tidy-windows
export CMAKE_BUILD_PARALLEL_LEVEL := $(JOBS)
export CTEST_PARALLEL_LEVEL := $(JOBS)

test-quick: format-check
	cmake --workflow --preset quick

test-native test-asan test-tsan:
	cmake --workflow --preset $(@:test-%=%)

test-windows: build
	cmake --workflow --preset windows

tidy:
	cmake --workflow --preset tidy

tidy-windows: build
	cmake --workflow --preset tidy-windows

test: deps
	$(MAKE) format-check
	set -e; for tier in $(TIERS); do \
	  start=$$(date +%s); cmake --workflow --preset $$tier; \
	  echo "tier $$tier passed in $$(( $$(date +%s) - start )) s"; \
	done
	$(MAKE) test-package test-reproducible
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

check: format-check tidy tidy-windows

# Every libFuzzer target for FUZZ_SECONDS each (the `fuzz` preset, clang 16).
fuzz:
	JOBS=$(JOBS) ./scripts/fuzz.sh $(FUZZ_SECONDS)

clean:
	rm -rf build build-asan build-tsan build-release build-package build-windows build-fuzz \
	  build-update build-windows-release
