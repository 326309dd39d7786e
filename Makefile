# The front door. `make` builds quillpack as users get it (build/release/quillpack: optimised,
# stripped, no sanitizers) with the two launcher stubs it carries; `make install` installs it
# (PREFIX, default /usr/local; DESTDIR); `make dist` makes the release artifacts in dist/; `make
# demo` runs the main job; `make test` runs every test. Each first installs what is missing on
# Debian 12 (scripts/install-deps.sh; idempotent), and only what it needs: building takes the
# compilers, CMake, Ninja and liblzma's source; the tests and the demo add Wine, Xvfb, the linters
# and the locales.

RELEASE := build/release
HOST    := build/host
WIN32   := build/win32
WIN64   := build/win64
ROOT    := $(CURDIR)
PREFIX  ?= /usr/local
# Every build knows where the others are: the Windows builds use the host's qencode, and each
# quillpack (release, host, win32, win64) embeds both launcher stubs.
STUB_DIRS  := -DQUILL_WIN32_BIN=$(ROOT)/$(WIN32) -DQUILL_WIN64_BIN=$(ROOT)/$(WIN64)
BUILD_DIRS := -DQUILL_HOST_BIN=$(ROOT)/$(HOST) $(STUB_DIRS)

.PHONY: all tool install dist deps deps-build deps-dist build host stubs windows-tools windows \
        pack-host test test-host test-wine test-static test-artifacts test-dist e2e demo fuzz \
        fuzz-coverage bench format clean

all: tool

deps:
	@scripts/install-deps.sh test

deps-build:
	@scripts/install-deps.sh build

deps-dist:
	@scripts/install-deps.sh dist

# configure DIR TOOLCHAIN: a Windows build. One made by `make` or `make dist` has no tests, which
# would need more than the compilers; the test targets configure it again with them (windows).
configure = test -f $(1)/build.ninja || cmake -S . -B $(1) -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE=cmake/$(2) -DCMAKE_BUILD_TYPE=MinSizeRel -DQUILL_BUILD_TESTS=OFF \
  $(BUILD_DIRS)
with-tests = grep -qsx 'QUILL_BUILD_TESTS:BOOL=ON' $(1)/CMakeCache.txt || \
  cmake -S . -B $(1) -DQUILL_BUILD_TESTS=ON

# Both architectures are built on every machine, whatever it can run. The stubs come first:
# every quillpack embeds both.
stubs: deps-build
	@$(call configure,$(WIN32),mingw-i686.cmake)
	@$(call configure,$(WIN64),mingw-x86_64.cmake)
	@cmake --build $(WIN32) --target quillstub
	@cmake --build $(WIN64) --target quillstub

# The release build, with the system's C++ compiler (the tests' build uses clang).
tool: stubs
	@test -f $(RELEASE)/build.ninja || CC=gcc CXX=g++ cmake -S . -B $(RELEASE) -G Ninja \
	  -DCMAKE_BUILD_TYPE=Release -DQUILL_SANITIZE=OFF -DQUILL_BUILD_TESTS=OFF $(STUB_DIRS)
	@cmake --build $(RELEASE) --target quillpack
	@echo "quillpack: $(RELEASE)/quillpack (make install puts it in $(PREFIX)/bin)"

install: tool
	@DESTDIR="$(DESTDIR)" cmake --install $(RELEASE) --prefix "$(PREFIX)"

windows-tools: stubs
	@cmake --build $(WIN32) --target quillpack
	@cmake --build $(WIN64) --target quillpack

# The .deb, the Windows zip and SHA256SUMS, checked by lintian (scripts/dist.sh).
dist: deps-dist tool windows-tools
	@scripts/dist.sh dist

# Everything the tests use: the sanitizer build, both Windows builds whole, and the release build.
build: pack-host tool

host: deps
	@test -f $(HOST)/build.ninja || CC=clang CXX=clang++ cmake -S . -B $(HOST) -G Ninja \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo $(BUILD_DIRS)
	@cmake --build $(HOST)

windows: host stubs
	@$(call with-tests,$(WIN32))
	@$(call with-tests,$(WIN64))
	@cmake --build $(WIN32)
	@cmake --build $(WIN64)

# The tests' quillpack, under the sanitizers.
pack-host: windows
	@cmake --build $(HOST) --target quillpack

test: build
	@scripts/run-tests.sh

# Single levels, for a quicker loop: make test-host, make test-wine, make test-static,
# make test-dist, make e2e ARGS='-k manifest' [ARCH=x86|x64]
test-host: host
	@scripts/run-tests.sh host

test-wine: build
	@scripts/run-tests.sh wine

test-static: build
	@scripts/run-tests.sh static

test-artifacts: build
	@scripts/run-tests.sh artifacts

test-dist: build
	@scripts/run-tests.sh dist

e2e: build
	@scripts/run-tests.sh e2e $(ARGS)

# Fuzzing for as long as asked: make fuzz FUZZ_SECONDS=3600 [FUZZ_TARGETS=options_fuzz]
fuzz: deps
	@scripts/run-fuzz.sh $(FUZZ_TARGETS)

# The lines of payload/, quillpack's readers and pe/ that the fuzz corpora reach (docs/fuzzing.md).
fuzz-coverage: deps
	@scripts/fuzz-coverage.sh $(FUZZ_TARGETS)

# The benchmark behind docs/performance.md (about 20 minutes at full scale).
bench: build
	@scripts/install-deps.sh bench
	@scripts/bench.sh $(BENCH_ARGS)

demo: build
	@scripts/demo.sh

format:
	@git ls-files '*.cpp' '*.h' | xargs clang-format -i

clean:
	rm -rf build dist
