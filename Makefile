# make run   : install what is missing, build and start Sorvel
# make test  : install what is missing, build and run every test
# make bench : build and run the benchmarks; with a display (or Xvfb) also launch time and
#              memory against the other WebKitGTK browsers that are installed
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: deps configure build run test bench clean

deps:
	@scripts/install-deps.sh

configure: deps
	@test -f $(BUILD)/CMakeCache.txt || cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	@scripts/run.sh $(BUILD)/sorvel

test: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 600

bench: build
	@$(BUILD)/bench/sorvel_bench
	@if [ -n "$$DISPLAY" ] || command -v Xvfb >/dev/null; then \
		python3 bench/startup.py --sorvel $(BUILD)/sorvel; \
	else echo "bench/startup.py: no display and no Xvfb; launch and memory not measured"; fi

clean:
	rm -rf $(BUILD)
