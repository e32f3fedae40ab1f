# The two entry points of the project; everything else is CMake.
#   make demo   install the Debian packages it needs where missing, build in
#               release mode and run covergrid on the bundled example
#               (scripts/demo.sh: makes the example ephemeris files when missing)
#   make test   install what is missing, then the whole suite: the tests in a
#               release build and under AddressSanitizer + UndefinedBehaviorSanitizer,
#               a short fuzzing run of every fuzz target, and memcheck on one run;
#               every part runs, then a summary line per part and a closing
#               "total: N passed, N failed" (scripts/test.sh); exits non-zero
#               when any part failed
# Narrower targets: check (release tests only), sanitize, fuzz, valgrind.
#   make bench  build in release mode with the benchmarks and print their table
BUILD ?= build
JOBS ?= 2
FUZZ_SECONDS ?= 30

.PHONY: demo test deps build check sanitize fuzz valgrind bench clean

deps:
	./scripts/install-deps.sh

build:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BUILD) --parallel $(JOBS)

demo:
	@BUILD=$(BUILD) JOBS=$(JOBS) bash scripts/demo.sh

check: build
	ctest --test-dir $(BUILD) --output-on-failure --parallel $(JOBS)

sanitize:
	cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCOVERGRID_SANITIZE=address,undefined
	cmake --build build-sanitize --parallel $(JOBS)
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --test-dir build-sanitize --output-on-failure --parallel $(JOBS)

fuzz:
	./scripts/fuzz.sh "$(FUZZ_SECONDS)"

valgrind: build
	./scripts/valgrind.sh $(BUILD)

bench:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DCOVERGRID_BENCH=ON
	cmake --build $(BUILD) --parallel $(JOBS) --target run_benchmarks

test:
	@MAKE="$(MAKE)" ./scripts/test.sh

clean:
	rm -rf $(BUILD) build-sanitize build-fuzz
