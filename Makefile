# The two commands a newcomer needs: `make run` and `make test`.
PREFIX ?= /usr/local
BUILD_DIR ?= build
BUILD_TYPE ?= RelWithDebInfo
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
EXAMPLE ?= examples/demo
# One set of flags for every target that builds in $(BUILD_DIR) (run, test,
# package), so that going from one to another recompiles nothing: warnings
# are errors everywhere, as CI wants them.
CMAKE_FLAGS = -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DQM_WERROR=ON

.PHONY: all bootstrap build run test test-asan install package bench clean format

all: build

bootstrap:
	@scripts/bootstrap.sh

# Configured again when this file changes, so that a build folder made with
# other flags takes these (and is rebuilt once). CMake leaves build.ninja
# alone when nothing in it changed; the touch keeps this from running again.
$(BUILD_DIR)/build.ninja: Makefile
	cmake -S . -B $(BUILD_DIR) $(CMAKE_FLAGS)
	@touch $@

# The program and what is installed beside it (completions, man page); the
# tests are built by `make test`.
build: bootstrap $(BUILD_DIR)/build.ninja
	cmake --build $(BUILD_DIR) -j $(JOBS) --target quillmere-cli qm_share

run: build
	@scripts/bootstrap.sh $(EXAMPLE)
	@echo "Serving $(EXAMPLE) at http://localhost:8080/ (type r to rebuild, s to stop)"
	cd $(EXAMPLE) && $(abspath $(BUILD_DIR))/bin/quillmere-cli serve

test:
	@QM_BOOTSTRAP_TESTS=1 scripts/bootstrap.sh tests/fixtures/npm
	@$(MAKE) --no-print-directory bootstrap $(BUILD_DIR)/build.ninja
	cmake --build $(BUILD_DIR) -j $(JOBS)
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

# Unit and whole-program tests under AddressSanitizer and UndefinedBehaviorSanitizer.
test-asan:
	@QM_BOOTSTRAP_TESTS=1 scripts/bootstrap.sh tests/fixtures/npm
	cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQM_SANITIZE=ON -DQM_WERROR=ON
	cmake --build build-asan -j $(JOBS)
	cd build-asan && ASAN_OPTIONS=detect_leaks=1 ctest --output-on-failure -j $(JOBS) -L unit

install: build
	cmake --install $(BUILD_DIR) --prefix "$(PREFIX)"

# The Debian package of this system's release, in $(BUILD_DIR)/package.
package:
	@QM_BOOTSTRAP_PACKAGE=1 scripts/bootstrap.sh
	@$(MAKE) --no-print-directory build
	rm -f $(BUILD_DIR)/package/*.deb
	cd $(BUILD_DIR) && cpack -G DEB
	@ls $(BUILD_DIR)/package/*.deb

bench:
	@QM_BOOTSTRAP_BENCH=1 scripts/bootstrap.sh
	cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release
	cmake --build build-release -j $(JOBS)
	bench/run.sh build-release

format:
	find src tests bench -name '*.cpp' -o -name '*.h' | xargs clang-format -i

clean:
	rm -rf $(BUILD_DIR) build-asan build-release
