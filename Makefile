# Front door. `make run` sets up, builds and starts the program; `make test` runs the whole suite.
BUILD ?= build
SAN_BUILD ?= build-sanitize
JOBS ?= $(shell nproc)
CMAKE_ARGS ?=

.PHONY: all setup build run test unit bench sanitize install clean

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
