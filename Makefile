# Front door: `make run` packs the example workspace, `make test` runs the whole suite.
BUILD ?= build
JOBS ?= $(shell nproc)
# The example workspace lives in the build tree (cmake/examples.cmake).
WORKSPACE = $(BUILD)/examples/workspace

.PHONY: all deps configure build run simulate test size bench fuzz format clean

all: build

deps:
	scripts/install-deps

configure: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Debug -DQLN_SANITIZE=ON

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# Run blockpack as a user would: found on PATH, started in the example
# workspace; then show what it wrote.
run: build
	cd $(WORKSPACE)/Quillon/blockpack/out && PATH="$(abspath $(BUILD))/bin:$$PATH" blockpack; \
	  rc=$$?; echo; echo "blockpack exit code $$rc"; \
	  ls -l; ls -l ../../QuillonMemoryStatic; exit $$rc

# Boot the workspace `make run` packed in the device simulator: the boot stub
# starts the RAM flasher, which installs the application and resets.
simulate: run
	$(BUILD)/bin/blocksim --flash-kib 32 --stub $(BUILD)/firmware/STM_QuillonMemoryFlash.bin \
	  --flash-out $(BUILD)/examples/flash-after-update.bin \
	  $(WORKSPACE)/Quillon/blockpack/out/ALL.BLK

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

format:
	find common converter firmware tests tools examples bench -name '*.h' -o -name '*.cpp' -o -name '*.c' | xargs clang-format -i

clean:
	rm -rf $(BUILD)

# Benchmark of blockpack against srec_cat, by hand (not part of `make test`).
BENCH_BUILD ?= build-bench
BENCH_REPS ?= 11
bench:
	cmake -S . -B $(BENCH_BUILD) -DCMAKE_BUILD_TYPE=Release -DQLN_TESTS=OFF \
		-DQLN_SANITIZE=OFF "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG"
	cmake --build $(BENCH_BUILD) -j $(JOBS) --target blockpack
	python3 bench/run_bench.py --blockpack $(BENCH_BUILD)/bin/blockpack \
		--work $(BENCH_BUILD)/bench-work --reps $(BENCH_REPS)

# libFuzzer run of the HEX loading path (clang++, ASan/UBSan), FUZZ_SECONDS long.
FUZZ_SECONDS ?= 60
fuzz:
	$(MAKE) -C fuzz run FUZZ_SECONDS=$(FUZZ_SECONDS)
