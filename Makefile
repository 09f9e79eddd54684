# Thin wrapper over CMake. `make test` and `make demo` set up a fresh machine themselves.
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=
# Debug, Release, RelWithDebInfo or MinSizeRel.
BUILD_TYPE ?= RelWithDebInfo
# Where `make install` puts bin/, lib/kelvast/, share/kelvast/, share/doc/kelvast/ and share/man/.
PREFIX ?= /usr/local

.PHONY: all deps build-deps configure configure-shipped build shipped windows test demo install uninstall deb bench fuzz \
  screenshots style format clean

all: build

deps:
	@./scripts/install-deps

# Only what building the shipped programs needs.
build-deps:
	@./scripts/install-deps --build

configure: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) $(CMAKE_FLAGS)

configure-shipped: build-deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) $(CMAKE_FLAGS)

# Everything: the programs, the tests and the benchmarks.
build: configure
	cmake --build $(BUILD) -j $(JOBS)

# Only what is installed (kelvast-pack, the stub, install, the sample payload,
# the manual page, the copyright file and changelog): no test programs.
shipped: configure-shipped
	cmake --build $(BUILD) --target kelvast_shipped -j $(JOBS)

# The Windows programs, cross-built with MinGW-w64 from the same sources:
# build-win32 (i686, the shipped build) and build-win64 (x86-64, the build
# whose tests run here, under Wine). WINDOWS=0 leaves them out of `make test`.
WINDOWS ?= 1
WINDOWS_BUILD_TYPE ?= Release

windows: deps
	cmake -S . -B build-win32 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw-i686.cmake \
	  -DCMAKE_BUILD_TYPE=$(WINDOWS_BUILD_TYPE)
	cmake --build build-win32 -j $(JOBS)
	cmake -S . -B build-win64 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw-x86_64.cmake \
	  -DCMAKE_BUILD_TYPE=$(WINDOWS_BUILD_TYPE) -DKELVAST_HOST_BUILD=$(abspath $(BUILD))
	cmake --build build-win64 -j $(JOBS)

# Every test, under a TMPDIR and a HOME of their own that must stay empty.
test: build $(if $(filter 1,$(WINDOWS)),windows)
	./scripts/no-leftovers ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)
ifeq ($(WINDOWS),1)
	./scripts/no-leftovers ./scripts/windows-tests build-win64 build-win32
endif

# The demo installs into $(BUILD)/demo/prefix and packs with what a user gets:
# Linux payloads, and Windows installers when the build has the Windows
# programs, the 64-bit one run under Wine when Wine is installed.
demo: shipped
	./samples/demo.sh $(BUILD)

# kelvast-pack, the stub, install, the sample payload, the manual page, the
# copyright file and the changelog.
install: shipped
	cmake --install $(BUILD) --prefix $(PREFIX) --strip

# Removes what `make install` put under the same PREFIX.
uninstall:
	./scripts/uninstall $(BUILD) $(PREFIX)

# The Debian package, kelvast_VERSION_ARCH.deb in $(BUILD)/.
deb: shipped
	cd $(BUILD) && cpack -G DEB

# Pictures of the X presentation and of the Windows programs under Wine for
# the README, from a private Xvfb.
screenshots: build windows
	./scripts/screenshots.sh $(BUILD) docs build-win64

# The house style: formatting and clang-tidy (CI runs it); `make format`
# rewrites the files to the format.
style: deps
	./scripts/check-style $(BUILD)-tidy

format: deps
	./scripts/check-style --fix

bench:
	@./scripts/install-deps hyperfine unzip zip makeself pigz nsis
	cmake -S . -B $(BUILD)-bench -DCMAKE_BUILD_TYPE=Release -DKELVAST_BUILD_TESTS=OFF
	cmake --build $(BUILD)-bench -j $(JOBS)
	./bench/run.sh $(BUILD)-bench

# libFuzzer targets under ASan/UBSan (clang), each run FUZZ_SECONDS on a copy
# of its seed corpus; a crash fails the make. See fuzz/run.sh.
FUZZ_SECONDS ?= 60
fuzz: deps
	CC=clang CXX=clang++ cmake -S . -B $(BUILD)-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELVAST_FUZZ=ON \
	  -DKELVAST_BUILD_TESTS=OFF -DKELVAST_BUILD_BENCH=OFF $(CMAKE_FLAGS)
	cmake --build $(BUILD)-fuzz --target kelvast_fuzzers -j $(JOBS)
	./fuzz/run.sh $(BUILD)-fuzz $(FUZZ_SECONDS)

clean:
	rm -rf $(BUILD) $(BUILD)-asan $(BUILD)-bench $(BUILD)-fuzz $(BUILD)-tidy build-win32 build-win64
