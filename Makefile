# The two commands of the README, plus the benchmarks.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: run test test-long test-agents build deps bench format clean

deps:
	@scripts/install-deps

$(BUILD)/build.ninja: CMakeLists.txt
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)

build: deps $(BUILD)/build.ninja
	@start=$$(date +%s); cmake --build $(BUILD) -j $(JOBS); rc=$$?; \
	  echo "build time: $$(( $$(date +%s) - start )) s"; exit $$rc

# The main job: the headless engine on the default data root.
run: build
	$(BUILD)/bin/tavrin-cli run

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) -LE 'long|agents' --timeout 300

test-long: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) -L long

# One turn each with the real `claude` and `codex` against a local model API;
# skipped when the programs are not installed (see README, running agents as root).
test-agents: build
	ctest --test-dir $(BUILD) --output-on-failure -L agents --timeout 300

bench: deps
	cmake -S . -B $(BUILD)-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAVRIN_BENCH=ON $(CMAKE_FLAGS)
	cmake --build $(BUILD)-bench -j $(JOBS) --target tavrin_bench
	$(BUILD)-bench/bench/tavrin_bench

format:
	git ls-files '*.cpp' '*.hpp' | xargs clang-format -i

clean:
	rm -rf $(BUILD) $(BUILD)-bench
