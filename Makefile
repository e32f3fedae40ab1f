# The two entry points of the project; everything else is CMake.
#   make demo   build in release mode and run covergrid on the bundled example
#   make test   build and run the whole test suite
#   make bench  build in release mode with the benchmarks and run them
BUILD ?= build
JOBS ?= 2

.PHONY: demo test bench build clean

build:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BUILD) --parallel $(JOBS)

demo: build
	cd examples && ../$(BUILD)/app/covergrid

test: build
	ctest --test-dir $(BUILD) --output-on-failure --parallel $(JOBS)

bench:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DCOVERGRID_BENCH=ON
	cmake --build $(BUILD) --parallel $(JOBS) --target run_benchmarks

clean:
	rm -rf $(BUILD)
