# make run   : install what is missing, build and start Sorvel
# make check : the inner loop: an incremental build, then the unit and double tiers only (seconds)
# make test  : the gate: install what is missing, build and run every test, then again under ASan + UBSan,
#              then every fuzz target once over its corpus
# make bench : build and run the benchmarks; with a display (or Xvfb) also launch time and
#              memory against the other WebKitGTK browsers that are installed, and what the user
#              waits for in the interface (bench/interface.py, which installs those browsers)
# make test-wayland : the Wayland tier alone (tests/wayland/run.sh): the program in a headless sway,
#              checked with swaymsg and grim (make test runs it after the display tiers)
# make fuzz  : build the fuzz targets and run each for FUZZ_SECONDS (new findings land in build-fuzz/findings)
BUILD ?= build
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 60
SANITIZER_ENV = UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
CTEST = ctest --output-on-failure -j $(JOBS) --timeout 600
# The engine and end-to-end tiers drive real windows on Xvfb with xdotool: on a loaded machine an
# input event now and then arrives too late for a test's patience. Each of their tests gets a second
# try (the output keeps the failed one); the unit and double tiers get none.
DISPLAY_TIERS = --repeat until-pass:2 -L 'engine|e2e'
OTHER_TIERS = -LE 'engine|e2e'

.PHONY: deps configure build run check test test-normal test-asan test-fuzz-corpus bench fuzz fuzz-build clean
.PHONY: test-wayland

deps:
	@scripts/install-deps.sh

configure: deps
	@test -f $(BUILD)/CMakeCache.txt || cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	@scripts/run.sh $(BUILD)/sorvel

check: build
	@cd $(BUILD) && $(CTEST) $(OTHER_TIERS)

test: test-normal test-asan test-fuzz-corpus

test-normal: build
	@cd $(BUILD) && $(CTEST) $(OTHER_TIERS) && $(CTEST) $(DISPLAY_TIERS)
	@$(WAYLAND_TIER)

# The sanitized pass runs the tiers that hold our code in the test's own process (unit, double
# and engine); the real program end to end is the normal pass's. Two cores finish make test
# inside CI's time only so.
ASAN_TARGETS = sorvel sorvel_unit_tests sorvel_double_tests sorvel_gtk_tests

test-asan: deps
	@test -f $(ASAN_BUILD)/CMakeCache.txt || cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSORVEL_SANITIZE=ON
	@cmake --build $(ASAN_BUILD) -j $(JOBS) --target $(ASAN_TARGETS)
	@cd $(ASAN_BUILD) && $(SANITIZER_ENV) $(CTEST) -L 'unit|double' && $(SANITIZER_ENV) $(CTEST) --repeat until-pass:2 -L engine

fuzz-build: deps
	@test -f $(FUZZ_BUILD)/CMakeCache.txt || CC=clang-16 CXX=clang++-16 cmake -S fuzz -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	@cmake --build $(FUZZ_BUILD) -j $(JOBS)

# Exit code 77: sway could not run here; the tier says why and counts as skipped.
# A failed run gets a second chance, as the display tiers do.
WAYLAND_RUN = (tests/wayland/run.sh $(BUILD) || [ $$? -eq 77 ])
WAYLAND_TIER = $(WAYLAND_RUN) || $(WAYLAND_RUN)

test-wayland: build
	@$(WAYLAND_TIER)

test-fuzz-corpus: fuzz-build
	@cd $(FUZZ_BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 600

# Each target in turn, with the corpus of its own that it grows in build-fuzz/corpus (the committed
# seeds are read but never written) and fuzz/dict/TARGET.dict where there is one.
fuzz: fuzz-build
	@set -e; for t in $$(cat $(FUZZ_BUILD)/targets.txt | tr ';' ' '); do \
	  mkdir -p $(FUZZ_BUILD)/corpus/$$t $(FUZZ_BUILD)/findings/$$t; \
	  echo "== fuzz_$$t for $(FUZZ_SECONDS) s"; \
	  dict=""; [ -e fuzz/dict/$$t.dict ] && dict="-dict=fuzz/dict/$$t.dict"; \
	  $(SANITIZER_ENV) $(FUZZ_BUILD)/fuzz_$$t -max_total_time=$(FUZZ_SECONDS) -timeout=10 $$dict \
	    -artifact_prefix=$(FUZZ_BUILD)/findings/$$t/ -print_final_stats=1 \
	    $(FUZZ_BUILD)/corpus/$$t fuzz/corpus/$$t; \
	done

bench: build
	@$(BUILD)/bench/sorvel_bench
	@if command -v Xvfb >/dev/null; then $(BUILD)/bench/sorvel_engine_bench; \
	else echo "bench/engine: no Xvfb; the settings page's push costs not measured"; fi
	@if [ -n "$$DISPLAY" ] || command -v Xvfb >/dev/null; then \
		python3 bench/startup.py --sorvel $(BUILD)/sorvel; \
		python3 bench/interface.py --install-others --sorvel $(BUILD)/sorvel; \
	else echo "bench/startup.py: no display and no Xvfb; launch and memory not measured"; fi

# make bench-stress : the interface under load on the real program (bench/stress.py): a slow disk,
#                     50 000 and 100 000 bookmarks, a big history beside a page that retitles itself
.PHONY: bench-stress
bench-stress: build
	@python3 bench/stress.py --sorvel $(BUILD)/sorvel --shim $(BUILD)/tests/libsorvel_slow_fsync.so

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD)
