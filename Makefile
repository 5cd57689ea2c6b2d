# Front door: `make run` packs the example workspace, `make test` runs the whole suite.
BUILD ?= build
JOBS ?= $(shell nproc)
# The example workspace lives in the build tree (cmake/examples.cmake).
WORKSPACE = $(BUILD)/examples/workspace
# The test build (Debug, ASan/UBSan) holds a release configuration of the
# project (cmake/release.cmake): optimised, stripped, no sanitizers.
# make run, make install and make package use it.
RELEASE = $(BUILD)/release
PREFIX ?= /usr/local

.PHONY: all deps configure build release run simulate field test install package size bench fuzz \
	format clean

all: build

deps:
	scripts/install-deps

configure: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Debug -DQLN_SANITIZE=ON -DQLN_WERROR=ON

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# The release programs, the boot stub and the packages alone.
release: configure
	cmake --build $(BUILD) -j $(JOBS) --target release

# Run the release blockpack as a user would: found on PATH, started in the
# example workspace; then show what it wrote.
run: build
	cd $(WORKSPACE)/Quillon/blockpack/out && export PATH="$(abspath $(RELEASE))/bin:$$PATH" && \
	  echo "$$(command -v blockpack) in $$PWD:" && blockpack; \
	  rc=$$?; echo; echo "blockpack exit code $$rc"; \
	  ls -l; ls -l ../../QuillonMemoryStatic; exit $$rc

# Boot the workspace `make run` packed in the device simulator: the boot stub
# starts the RAM flasher, which installs the application and resets.
simulate: run
	$(RELEASE)/bin/blocksim --flash-kib 32 --stub $(BUILD)/firmware/STM_QuillonMemoryFlash.bin \
	  --flash-out $(BUILD)/examples/flash-after-update.bin \
	  $(WORKSPACE)/Quillon/blockpack/out/ALL.BLK

# The field update on the simulated chip, as on a board: the example
# application packed as v1, v2 and v3 (each in its own folder next to out),
# v1's device HEX programmed into a blank chip that blocksim runs with its
# serial line on a pseudo-terminal (the factory install: stub, RAM flasher,
# v1), then blocksend sends v2 and then v3 to the running device.
FIELD = $(BUILD)/field
PACKS = $(WORKSPACE)/Quillon/blockpack
field: run
	@rm -rf $(FIELD) && mkdir -p $(FIELD)
	@for v in 1 2 3; do mkdir -p $(PACKS)/v$$v && cd $(PACKS)/v$$v && \
	  PATH="$(abspath $(RELEASE))/bin:$$PATH" blockpack '..\..\..\STM_TESSARO\STM_TESSARO_v'$$v.hex \
	    >$(abspath $(FIELD))/blockpack-v$$v.log || exit 1; cd - >/dev/null; done
	$(RELEASE)/bin/blockcheck --flash-kib 32 --stub $(BUILD)/firmware/STM_QuillonMemoryFlash.bin \
	  --hex-out $(FIELD)/device.hex $(PACKS)/v1/ALL.BLK >$(FIELD)/blockcheck.log
	@$(RELEASE)/bin/blocksim --serial pty --run-ms 3600000 $(FIELD)/device.hex >$(FIELD)/blocksim.log & \
	  sim=$$!; trap 'kill $$sim 2>/dev/null' EXIT; \
	  for i in $$(seq 50); do pty=$$(sed -n 's/^serial: USART1 on //p' $(FIELD)/blocksim.log); \
	    [ -n "$$pty" ] && break; sleep 0.1; done; \
	  echo "blocksim: the chip's USART1 on $$pty (story in $(FIELD)/blocksim.log)"; \
	  $(RELEASE)/bin/blocksend --port $$pty $(PACKS)/v2/ALL.TXT && \
	  $(RELEASE)/bin/blocksend --port $$pty $(PACKS)/v3/ALL.TXT

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# bin/blockpack, bin/blockcheck, bin/blocksim, share/quillon/firmware/ (the
# boot stub and the example RAM flasher), share/quillon/cmake/ (the CMake
# package), include/quillon/, share/doc/quillon/, share/man/man1/ under
# PREFIX, and nothing outside it.
install: release
	cmake --install $(RELEASE) --prefix $(PREFIX)

# The Linux .tar.gz and .deb and the Windows .zip.
package: release
	@ls -l $(RELEASE)/packages/quillon[-_]*

# Bytes of the release programs and the boot stub; the stub's flash and RAM use.
size: release
	@ls -l $(RELEASE)/bin/blockpack $(RELEASE)/bin/blockcheck $(RELEASE)/bin/blocksim \
		$(RELEASE)/win/blockpack.exe $(RELEASE)/win/blockcheck.exe \
		$(RELEASE)/firmware/STM_QuillonMemoryFlash.bin
	@arm-none-eabi-size $(RELEASE)/firmware/STM_QuillonMemoryFlash.elf

# The files the ctest format check covers.
format:
	git ls-files '*.c' '*.cpp' '*.h' | xargs clang-format -i

clean:
	rm -rf $(BUILD)

# Benchmark of blockpack against its I/O floor and srec_cat, and of
# blockcheck, by hand (not part of `make test`; bench/README.md).
# BENCH_COMPARE: another blockpack build, timed beside this one.
BENCH_BUILD ?= build-bench
BENCH_REPS ?= 11
BENCH_WORK ?= $(BENCH_BUILD)/bench-work
bench:
	cmake -S . -B $(BENCH_BUILD) -DCMAKE_BUILD_TYPE=Release -DQLN_TESTS=OFF \
		-DQLN_FIRMWARE=OFF -DQLN_WINDOWS=OFF -DQLN_SANITIZE=OFF "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG"
	cmake --build $(BENCH_BUILD) -j $(JOBS) --target blockpack blockcheck
	python3 bench/run_bench.py --blockpack $(BENCH_BUILD)/bin/blockpack \
		--blockcheck $(BENCH_BUILD)/bin/blockcheck --work $(BENCH_WORK) --reps $(BENCH_REPS) \
		$(if $(BENCH_COMPARE),--compare $(BENCH_COMPARE))

# libFuzzer run of the HEX loading path (clang++, ASan/UBSan), FUZZ_SECONDS long.
FUZZ_SECONDS ?= 60
fuzz:
	$(MAKE) -C fuzz run FUZZ_SECONDS=$(FUZZ_SECONDS)
