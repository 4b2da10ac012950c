# Front door. `make run` sets up, builds and starts the program; `make test` runs the whole suite.
BUILD ?= build
SAN_BUILD ?= build-sanitize
JOBS ?= $(shell nproc)
CMAKE_ARGS ?=

.PHONY: all setup build run test unit bench sanitize install clean windows test-windows

all: build

setup:
	bash scripts/setup

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_ARGS)

build: setup $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

run: build
	bash scripts/run $(BUILD)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

unit: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) -L unit

bench: build
	@while read -r b; do [ -n "$$b" ] || continue; echo "== $$b"; "$$b" --benchmark_min_time=0.2 || exit 1; done < $(BUILD)/benches.txt

sanitize: setup
	cmake -S . -B $(SAN_BUILD) -G Ninja -DTOVEK_SANITIZE=ON -DTOVEK_BUILD_BENCH=OFF $(CMAKE_ARGS)
	cmake --build $(SAN_BUILD) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --test-dir $(SAN_BUILD) --output-on-failure -j $(JOBS) -L unit

install: build
	bash scripts/install-desktop-entry $(BUILD)

clean:
	rm -rf $(BUILD) $(SAN_BUILD)

# Windows x86-64 cross build (mingw-w64) and its tests under Wine. OpenSSL and libidn2 for mingw are built
# once from Debian's source packages and cached outside the clone.
WIN_BUILD ?= build-windows

windows: setup
	@set -e; ssl=$$(bash scripts/build-mingw-openssl | tail -n 1); idn=$$(bash scripts/build-mingw-libidn2 | tail -n 1); \
	  cmake -S . -B $(WIN_BUILD) -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
	    -DTOVEK_MINGW_OPENSSL="$$ssl" -DTOVEK_MINGW_LIBIDN2="$$idn" \
	    -DTOVEK_BUILD_SHELL=OFF -DTOVEK_BUILD_BENCH=OFF $(CMAKE_ARGS)
	cmake --build $(WIN_BUILD) -j $(JOBS)

test-windows: windows
	ctest --test-dir $(WIN_BUILD) --output-on-failure -j $(JOBS)
