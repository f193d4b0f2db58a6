# Entry points for people and CI; CMake does the work.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
PREFIX ?= /usr/local
DESTDIR ?=

.PHONY: all deps build test asan tsan bench bench-noise fuzz demo install package format clean

all: build

deps:
	bash scripts/deps

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)

build: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

test: deps build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 300

# Unit tests under AddressSanitizer and UndefinedBehaviorSanitizer.
asan:
	cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DQNT_SANITIZE=address -DQNT_GUI=OFF
	cmake --build build-asan -j $(JOBS)
	cd build-asan && ctest --output-on-failure -j $(JOBS) --timeout 600 -L unit

# The two threads (window and browse worker, over the capture buffer) under ThreadSanitizer.
tsan:
	cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=Debug -DQNT_SANITIZE=thread -DQNT_GUI=OFF
	cmake --build build-tsan -j $(JOBS) --target test_worker test_capture test_browse
	cd build-tsan && ctest --output-on-failure -j $(JOBS) --timeout 600 -R '^(Worker|Capture|Browse)'

bench: build
	cmake --build $(BUILD) --target benches -j $(JOBS)
	bash bench/run $(BUILD)

# ZModem through seeded noise against lrzsz (long: up to about half an hour); NOISE_ARGS passes
# options such as --jobs N or --rates 1e-4.
bench-noise: build
	cmake --build $(BUILD) --target bench_noise -j $(JOBS)
	$(BUILD)/bench/bench_noise $(NOISE_ARGS)

# Coverage-guided fuzzing with libFuzzer (clang); FUZZ_SECONDS per target.
fuzz:
	CC=clang CXX=clang++ cmake -S . -B build-fuzz -DQNT_FUZZ=ON -DQNT_GUI=OFF
	cmake --build build-fuzz -j $(JOBS) --target fuzzers
	bash fuzz/run build-fuzz $${FUZZ_SECONDS:-60}

# qnt on the modem simulator (scripts/demo says how to dial); headless, a screenshot under Xvfb.
demo: deps build
	BUILD=$(BUILD) bash scripts/demo

# The programs, plug-ins, help panels, desktop entry, icon and manual page under PREFIX, staged
# below DESTDIR when it is given.
install: build
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

# The Debian package of the same files, in the build directory.
package: build
	cd $(BUILD) && cpack -G DEB

format:
	git ls-files '*.cpp' '*.h' | xargs clang-format -i

clean:
	rm -rf $(BUILD) build-asan build-fuzz
