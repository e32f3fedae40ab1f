# The two entry points of the project; everything else is CMake.
#   make demo   build in release mode and run covergrid on the bundled example
#               (scripts/demo.sh: makes the example ephemeris files when missing)
#   make test   build and run the whole test suite
BUILD ?= build
JOBS ?= 2

.PHONY: demo test build clean

build:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BUILD) --parallel $(JOBS)

demo:
	BUILD=$(BUILD) JOBS=$(JOBS) bash scripts/demo.sh

test: build
	ctest --test-dir $(BUILD) --output-on-failure --parallel $(JOBS)

clean:
	rm -rf $(BUILD)
