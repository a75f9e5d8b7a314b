# Corvel: `make run` builds and starts the program, `make test` builds and runs every test.
BUILD ?= build
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
CMAKE_FLAGS ?= -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo

PREFIX ?= /usr/local

.PHONY: all corvel deps test-deps run install package test test-core test-cli test-asan test-tsan test-ui test-e2e test-desktop test-package ui-deps bench bench-desktop clean

all: corvel

corvel:
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS) -DBUILD_TESTING=ON >/dev/null
	cmake --build $(BUILD)

deps:
	scripts/install-deps.sh build

test-deps:
	scripts/install-deps.sh test

run: deps corvel
	$(BUILD)/corvel

# The program, its desktop entry, metadata, manual page and icons under PREFIX; a DESTDIR in the
# environment stages them elsewhere (DESTDIR=/tmp/stage make install).
install: corvel
	cmake --install $(BUILD) --prefix $(PREFIX)

# The Debian package, $(BUILD)/corvel_<version>_<architecture>.deb (cmake/install.cmake).
package: corvel
	cd $(BUILD) && cpack -G DEB

test: test-deps test-core test-cli test-package test-asan test-ui test-e2e test-desktop

# Most core tests wait on child processes and timers, so more of them run at once than there are
# cores.
test-core: corvel
	cd $(BUILD) && ctest --output-on-failure -j4

# The command line against a real `corvel --serve`, and its bash completion (tests/cli).
test-cli: corvel
	CORVEL_BIN=$(abspath $(BUILD))/corvel node --test tests/cli/
	tests/cli/completion.test.sh

# The page: its packages (npm ci only when node_modules is missing or package-lock.json changed),
# type check and unit tests, then the end-to-end run against the built program in Chromium.
ui-deps:
	cmake -DUI_DIR=$(CURDIR)/ui -DNPM=npm -DSTEP=install -P cmake/page_build.cmake

test-ui: ui-deps
	cd ui && npm run check

test-e2e: corvel ui-deps
	cd ui && CORVEL_BIN=$(abspath $(BUILD))/corvel npm run e2e

# The desktop window under Xvfb, driven by WebKitWebDriver (tests/desktop).
XVFB_RUN = xvfb-run -a -s "-screen 0 1600x1000x24"
test-desktop: corvel
	$(XVFB_RUN) env CORVEL_BIN=$(abspath $(BUILD))/corvel node --test tests/desktop/

# Builds the Debian package and checks what it holds (tests/package).
test-package: corvel
	BUILD=$(BUILD) tests/package/check-package.sh

test-asan:
	cmake -S . -B $(ASAN_BUILD) $(CMAKE_FLAGS) -DBUILD_TESTING=ON -DCORVEL_SANITIZE=address,undefined >/dev/null
	cmake --build $(ASAN_BUILD) --target corvel_tests
	cd $(ASAN_BUILD) && UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 ctest --output-on-failure -j2

test-tsan:
	cmake -S . -B $(TSAN_BUILD) $(CMAKE_FLAGS) -DBUILD_TESTING=ON -DCORVEL_SANITIZE=thread >/dev/null
	cmake --build $(TSAN_BUILD) --target corvel_tests
	cd $(TSAN_BUILD) && TSAN_OPTIONS=halt_on_error=1 ctest --output-on-failure -j2

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD)

# Benchmarks print figures; see bench/.
bench:
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS) -DBUILD_TESTING=ON >/dev/null
	cmake --build $(BUILD) --target bench_log_flood bench_usage_sampling bench_stop_latency bench_ready_latency corvel
	$(BUILD)/bench_log_flood
	$(BUILD)/bench_usage_sampling
	$(BUILD)/bench_stop_latency
	$(BUILD)/bench_ready_latency
	CORVEL_BIN=$(abspath $(BUILD))/corvel node bench/command_line.mjs
	# Under Xvfb, so that the log view flood also runs in the desktop window.
	cd ui && $(XVFB_RUN) env CORVEL_BIN=$(abspath $(BUILD))/corvel npx playwright test -c bench/playwright.config.ts

# The desktop window's start-up time, memory and event delivery under Xvfb.
bench-desktop: corvel
	$(XVFB_RUN) env CORVEL_BIN=$(abspath $(BUILD))/corvel node bench/desktop_startup.mjs
