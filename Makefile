# Build, run and test the station. Every entry point installs what a fresh Debian machine lacks.
BUILD ?= build
PACKAGE_BUILD ?= build-package
JOBS ?= $(shell nproc)
# The station and its programs (make run, make package); the report draws with cairo and pango
# in DejaVu Sans.
PKGS := cmake g++ make pkg-config libncurses-dev libasound2-dev libcups2-dev \
        libsqlite3-dev libpq-dev libxlsxwriter-dev libreadstat-dev libcli11-dev libssl-dev \
        zlib1g-dev libcairo2-dev libpango1.0-dev fonts-dejavu-core
# What the tests add: GoogleTest, the terminal emulator library, the independent readers,
# the print spooler with a PDF queue, the package tools, two other dBase writers, and a
# PostgreSQL server to start.
TEST_PKGS := libgtest-dev libvterm-dev python3 python3-dbfread cups cups-bsd \
             printer-driver-cups-pdf poppler-utils dpkg-dev lintian groff man-db \
             sqlite3 libdbd-xbase-perl shapelib postgresql python3-pandas python3-openpyxl python3-scipy pspp
PACKAGE_PKGS := dpkg-dev file
FUZZ_PKGS := clang libclang-rt-14-dev
TSAN_PKGS := libtsan2
FORMAT_PKGS := clang-format git
# ON turns every compiler warning into an error (.ci/run does).
WERROR ?= OFF
BENCH_PKGS := dialog whiptail

.PHONY: all run test test-sanitize test-tsan fuzz bench package deps test-deps package-deps \
        fuzz-deps tsan-deps format-deps bench-deps build clean spooler format format-check

all: build

define install
	@missing=$$(for p in $(1); do \
	  dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q '^install ok installed' || echo $$p; \
	done); \
	if [ -n "$$missing" ]; then \
	  if [ "$$(id -u)" = 0 ]; then \
	    echo "Installing:" $$missing; \
	    apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $$missing >/dev/null || exit 1; \
	  else \
	    echo "Missing packages; install them with:"; \
	    echo "  sudo apt-get install" $$missing; \
	    exit 1; \
	  fi; \
	fi
endef

deps:
	$(call install,$(PKGS))

test-deps: deps
	$(call install,$(TEST_PKGS))

package-deps: deps
	$(call install,$(PACKAGE_PKGS))

fuzz-deps: deps
	$(call install,$(FUZZ_PKGS))

bench-deps: deps
	$(call install,$(BENCH_PKGS))

tsan-deps: test-deps
	$(call install,$(TSAN_PKGS))

format-deps:
	$(call install,$(FORMAT_PKGS))

# Everything, tests included.
build: test-deps
	@cmake -S . -B $(BUILD) -DZR7_TESTS=ON -DZR7_WERROR=$(WERROR) >/dev/null
	@cmake --build $(BUILD) -j$(JOBS)

# The station runs in a working folder of its own, beside its interpretation text. Only the
# station is built; a build folder made here leaves the tests out until make test asks for them.
run: deps
	@cmake -S . -B $(BUILD) $$([ -f $(BUILD)/CMakeCache.txt ] || echo -DZR7_TESTS=OFF) >/dev/null
	@cmake --build $(BUILD) -j$(JOBS) --target zr7 zr7_int
	@mkdir -p run
	@cp $(BUILD)/zr7.int run/zr7.int
	@cd run && ../$(BUILD)/zr7

test: build spooler
	@cd $(BUILD) && ctest --output-on-failure -j$(JOBS)

# The printing test needs a scheduler with a PDF queue; as root it is set up here (again:
# that changes nothing), otherwise the test fails saying what is missing.
spooler: test-deps
	@if [ "$$(id -u)" = 0 ]; then tests/e2e/cups-setup; fi

# The whole suite again under AddressSanitizer and UndefinedBehaviorSanitizer (leaks the font
# library keeps by design are suppressed).
test-sanitize: test-deps spooler
	@cmake -S . -B $(BUILD)-asan -DZR7_TESTS=ON -DZR7_SANITIZE=ON -DZR7_WERROR=$(WERROR) \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build $(BUILD)-asan -j$(JOBS)
	@cd $(BUILD)-asan && \
	  LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp:print_suppressions=0 \
	  ctest --output-on-failure -j$(JOBS)

# The tests whose code runs threads (the central sender, the store beneath it, the export's
# readers, the station with a central server) under ThreadSanitizer; a report fails the test.
TSAN_TESTS := test_store test_pg test_export
TSAN_LABELS := ^(test_store|test_pg|test_export)$$
test-tsan: tsan-deps spooler
	@cmake -S . -B $(BUILD)-tsan -DZR7_TESTS=ON -DZR7_TSAN=ON -DZR7_WERROR=$(WERROR) \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build $(BUILD)-tsan -j$(JOBS) --target $(TSAN_TESTS) zr7 zr7-export zr7-report zr7_int
	@cd $(BUILD)-tsan && \
	  TSAN_OPTIONS="halt_on_error=1 exitcode=66 second_deadlock_stack=1 suppressions=$(CURDIR)/tests/tsan.supp" \
	  ctest --output-on-failure -j$(JOBS) -L '$(TSAN_LABELS)'

# clang-format with the checked-in style over every tracked C and C++ source.
FORMAT_FILES = git ls-files -z -- '*.cpp' '*.hpp' '*.c' '*.h'
format-check: format-deps
	@$(FORMAT_FILES) | xargs -0 clang-format --dry-run --Werror
format: format-deps
	@$(FORMAT_FILES) | xargs -0 clang-format -i

# The .deb in $(PACKAGE_BUILD)/, built as it ships.
package: package-deps
	@packaging/build-deb $(PACKAGE_BUILD) $(JOBS)

# libFuzzer targets, each for FUZZ_SECONDS (default 60).
fuzz: fuzz-deps
	@WERROR=$(WERROR) fuzz/run

bench: bench-deps build
	@bench/run $(BUILD)

clean:
	rm -rf $(BUILD) $(BUILD)-asan $(BUILD)-tsan $(PACKAGE_BUILD) build-fuzz
