# Front door. `make run` sets up, builds and starts the program; `make test` runs the whole suite.
BUILD ?= build
SAN_BUILD ?= build-sanitize
JOBS ?= $(shell nproc)
CMAKE_ARGS ?=
PREFIX ?= /usr/local
RELEASE_BUILD ?= build-release
BENCH_BUILD ?= build-bench
# What `make release` builds: all, or unit_tests (what `ctest -L unit` runs, and what the package holds).
RELEASE_TARGETS ?= all

.PHONY: all setup build run test unit bench sanitize install uninstall package package-test release clean windows \
  test-windows windows-installer fuzz tsan soak clean-system-test format format-check tidy

all: build

# What `make run` and `make test` need; the targets below that need more name their own lists.
setup:
	bash scripts/setup

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja -DTOVEK_WERROR=ON $(CMAKE_ARGS)

build: setup $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

run: build
	bash scripts/run $(BUILD)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) -LE soak

unit: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) -L unit

# The benchmarks, built in a Release tree of their own (-O3, no test suite): what they report is what the
# program does, not what the development build does.
bench: setup
	cmake -S . -B $(BENCH_BUILD) -G Ninja -DTOVEK_WERROR=ON -DCMAKE_BUILD_TYPE=Release -DTOVEK_BUILD_TESTS=OFF \
	  $(CMAKE_ARGS)
	cmake --build $(BENCH_BUILD) -j $(JOBS)
	@while read -r b; do [ -n "$$b" ] || continue; echo "== $$b"; "$$b" --benchmark_min_time=0.2 || exit 1; \
	  done < $(BENCH_BUILD)/benches.txt

sanitize: setup
	cmake -S . -B $(SAN_BUILD) -G Ninja -DTOVEK_WERROR=ON -DTOVEK_SANITIZE=ON -DTOVEK_BUILD_BENCH=OFF $(CMAKE_ARGS)
	cmake --build $(SAN_BUILD) -j $(JOBS) --target unit_tests
	ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --test-dir $(SAN_BUILD) --output-on-failure -j $(JOBS) -L unit

# The program, its desktop entry, icons, metainfo and manual page under PREFIX (/usr/local; PREFIX=~/.local
# for the current user only); `make uninstall` removes what it wrote.
install: build
	bash scripts/install install $(BUILD) $(PREFIX)

uninstall:
	bash scripts/install uninstall $(BUILD)

# The release build: TOVEK_REQUEST_SIGNER_KEYS=<the gateway's request-signing public key> make release
release: setup
	@[ -n "$(TOVEK_REQUEST_SIGNER_KEYS)" ] || { echo "release: set TOVEK_REQUEST_SIGNER_KEYS to the gateway's request-signing public key" >&2; exit 1; }
	cmake -S . -B $(RELEASE_BUILD) -G Ninja -DTOVEK_WERROR=ON -DTOVEK_PROFILE=release -DCMAKE_BUILD_TYPE=Release \
	  -DTOVEK_BUILD_BENCH=OFF "-DTOVEK_REQUEST_SIGNER_KEYS=$(TOVEK_REQUEST_SIGNER_KEYS)" $(CMAKE_ARGS)
	cmake --build $(RELEASE_BUILD) -j $(JOBS) --target $(RELEASE_TARGETS)

# The Debian package: of the release build when TOVEK_REQUEST_SIGNER_KEYS is given, else of the dev build.
ifneq ($(TOVEK_REQUEST_SIGNER_KEYS),)
PACKAGE_BUILD := $(RELEASE_BUILD)
PACKAGE_TREE := release
else
PACKAGE_BUILD := $(BUILD)
PACKAGE_TREE := build
endif
package: $(PACKAGE_TREE)
	bash scripts/setup package
	cd $(PACKAGE_BUILD) && cpack -G DEB
	@ls $(PACKAGE_BUILD)/tovek_*.deb

# Builds the package, checks it with lintian, installs it with apt-get, runs it (an https application, its
# icon, every shared object it loads from its dependencies) and removes it again. It changes the machine, so
# it runs only with TOVEK_PACKAGE_TEST=1 as root (CI's throwaway machine).
package-test: $(PACKAGE_TREE)
	bash scripts/setup package
	bash tests/program/package_test.sh $(PACKAGE_BUILD)

# The package on a fresh Debian 12 made with debootstrap from this machine's apt sources: installed without
# recommends, started under Xvfb with a private bus, it loads an https page whose CA is in the system's
# store and shows its icon. As root only, with TOVEK_PACKAGE_TEST=1; CLEAN_SYSTEM_DIR keeps the tree.
CLEAN_SYSTEM_DIR ?=
clean-system-test: $(PACKAGE_TREE)
	bash scripts/setup package clean-system
	bash tests/program/clean_system_test.sh $(PACKAGE_BUILD) $(CLEAN_SYSTEM_DIR)

clean:
	rm -rf $(BUILD) $(SAN_BUILD) $(RELEASE_BUILD) $(BENCH_BUILD) $(FUZZ_BUILD) $(TSAN_BUILD)

# The house style (.clang-format, clang-format 14): `make format` rewrites every C++ file of the repository
# in it; `make format-check` lists the files that differ and fails when there are any (CI).
format:
	bash scripts/setup style
	JOBS=$(JOBS) bash scripts/format apply

format-check:
	bash scripts/setup style
	JOBS=$(JOBS) bash scripts/format check

# clang-tidy 16 with the checks of .clang-tidy over the build's own translation units; fails on a finding.
tidy: build
	bash scripts/setup style
	bash scripts/tidy $(BUILD) $(JOBS)

# The libFuzzer targets (clang 16, coverage, ASan and UBSan in every library of their tree), each run for
# FUZZ_SECONDS with its seed corpus and dictionary; FUZZ_WORKERS > 1 runs that many processes per target,
# FUZZ_TARGETS names a subset. Fails on any finding. FUZZ_SECONDS=0 runs each seed once (CI's regression run).
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_WORKERS ?= 1
FUZZ_TARGETS ?=

fuzz: setup
	bash scripts/setup fuzz
	CC=clang-16 CXX=clang++-16 cmake -S . -B $(FUZZ_BUILD) -G Ninja -DTOVEK_BUILD_FUZZ=ON -DTOVEK_BUILD_TESTS=OFF \
	  -DTOVEK_BUILD_BENCH=OFF $(CMAKE_ARGS)
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzzers
	bash fuzz/run $(FUZZ_BUILD) $(FUZZ_SECONDS) $(FUZZ_WORKERS) $(FUZZ_TARGETS)

# The concurrent parts' tests (link, exchange, dispatch, operations, device commands, the device state and
# replay cache, the key stores, the activity record) under ThreadSanitizer, each TSAN_REPEAT times.
TSAN_BUILD ?= build-tsan
TSAN_REPEAT ?= 1
TSAN_TESTS = device_client_link_test device_client_commands_test device_protocol_test device_ops_exec_test \
  device_ops_file_test device_ops_capture_test device_identity_test device_key_store_test device_key_file_test \
  device_activity_test
# And the soak's short run (program soak_test): the whole agent, two processes, under the same checks.
TSAN_SOAK = soak_quick_test
# Tests that bound the resident memory, which ThreadSanitizer's shadow memory multiplies.
TSAN_SKIP = LinkBackPressure.AGatewayThatStopsReadingIsLeftAndItsFloodStaysUnread
# Boost.Asio's reference counts release with an atomic decrement and a separate acquire fence, which
# ThreadSanitizer cannot see, so it takes the last owner's delete for a race; without std::atomic Asio
# counts with acquire-release decrements that it does see.
TSAN_FLAGS = -fsanitize=thread -fno-omit-frame-pointer -Wno-tsan -DBOOST_ASIO_DISABLE_STD_ATOMIC

tsan: setup
	bash scripts/setup tsan
	cmake -S . -B $(TSAN_BUILD) -G Ninja -DTOVEK_BUILD_BENCH=OFF -DTOVEK_BUILD_SHELL=OFF \
	  -DCMAKE_C_FLAGS="$(TSAN_FLAGS)" -DCMAKE_CXX_FLAGS="$(TSAN_FLAGS)" \
	  -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread $(CMAKE_ARGS)
	cmake --build $(TSAN_BUILD) -j $(JOBS) --target $(TSAN_TESTS) soak_test
	TSAN_OPTIONS="suppressions=$(CURDIR)/tests/tsan.supp halt_on_error=1 second_deadlock_stack=1 $(TSAN_OPTIONS)" \
	  GTEST_FILTER='-$(TSAN_SKIP)' ctest --test-dir $(TSAN_BUILD) --output-on-failure -j $(JOBS) \
	  --repeat until-fail:$(TSAN_REPEAT) -R '^($(subst $(eval) ,|,$(strip $(TSAN_TESTS) $(TSAN_SOAK))))$$'

# The soak: the real agent against the tests' gateway, SOAK_REQUESTS mixed requests across SOAK_RECONNECTS
# gateway-side drops (SOAK_PAUSES pause/resume and SOAK_FORGETS forget/pair cycles); prints the agent's
# memory, descriptor, thread and child-process figures of the first and last tenth.
SOAK_REQUESTS ?= 10000
SOAK_RECONNECTS ?= 100
SOAK_PAUSES ?= 3
SOAK_FORGETS ?= 3
soak: build
	SOAK_REQUESTS=$(SOAK_REQUESTS) SOAK_RECONNECTS=$(SOAK_RECONNECTS) SOAK_PAUSES=$(SOAK_PAUSES) \
	  SOAK_FORGETS=$(SOAK_FORGETS) ctest --test-dir $(BUILD) --output-on-failure -V -L soak

# Windows x86-64 cross build (mingw-w64) and its tests under Wine. OpenSSL, libidn2 and the Brotli decoder
# for mingw are built once from Debian's source packages, and the WebView2 SDK restored once with dotnet,
# into a cache outside the clone.
WIN_BUILD ?= build-windows

windows: setup
	bash scripts/setup windows
	@set -e; ssl=$$(bash scripts/build-mingw-openssl | tail -n 1); idn=$$(bash scripts/build-mingw-libidn2 | tail -n 1); \
	  brotli=$$(bash scripts/build-mingw-brotli | tail -n 1); \
	  wv2=$$(bash scripts/restore-webview2 | tail -n 1) || { wv2=; \
	    echo "windows: the WebView2 SDK could not be restored; tovek.exe is built without its web view" >&2; }; \
	  cmake -S . -B $(WIN_BUILD) -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
	    -DTOVEK_MINGW_OPENSSL="$$ssl" -DTOVEK_MINGW_LIBIDN2="$$idn" -DTOVEK_MINGW_BROTLI="$$brotli" \
	    -DTOVEK_WEBVIEW2_SDK="$$wv2" \
	    -DTOVEK_WERROR=ON -DTOVEK_BUILD_SHELL=ON -DTOVEK_BUILD_BENCH=OFF $(CMAKE_ARGS)
	cmake --build $(WIN_BUILD) -j $(JOBS)

# The per-user installer of tovek.exe: $(WIN_BUILD)/installer/tovek-<version>-setup.exe.
windows-installer: windows
	cmake --build $(WIN_BUILD) -j $(JOBS) --target windows_installer

# Wine runs x86-64 Windows programs only on an x86-64 machine; elsewhere the programs and the installer are
# built and not run.
test-windows: windows-installer
	@if [ "$$(uname -m)" != x86_64 ]; then \
	  echo "test-windows: built the Windows programs and the installer; not run, since Wine cannot run x86-64 Windows programs on $$(uname -m)"; \
	else ctest --test-dir $(WIN_BUILD) --output-on-failure -j $(JOBS); fi
