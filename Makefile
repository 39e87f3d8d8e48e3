# Build, run and test the station. Both entry points install what a fresh Debian machine lacks.
BUILD ?= build
JOBS ?= $(shell nproc)
PKGS := cmake g++ make pkg-config libgtest-dev libncurses-dev libvterm-dev libasound2-dev \
        libcups2-dev python3 python3-dbfread
TEST_PKGS := cups cups-bsd printer-driver-cups-pdf poppler-utils clang libclang-rt-14-dev
BENCH_PKGS := dialog whiptail

.PHONY: all run test test-sanitize fuzz bench deps test-deps bench-deps build clean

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

bench-deps: deps
	$(call install,$(BENCH_PKGS))

build: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build $(BUILD) -j$(JOBS)

# The station runs in a working folder of its own, beside its interpretation text.
run: build
	@mkdir -p run
	@cp $(BUILD)/zr7.int run/zr7.int
	@cd run && ../$(BUILD)/zr7

test: test-deps build
	@cd $(BUILD) && ctest --output-on-failure -j$(JOBS)

# The whole suite again under AddressSanitizer and UndefinedBehaviorSanitizer.
test-sanitize: test-deps
	@cmake -S . -B $(BUILD)-asan -DZR7_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build $(BUILD)-asan -j$(JOBS)
	@cd $(BUILD)-asan && ctest --output-on-failure -j$(JOBS)

# libFuzzer targets, each for FUZZ_SECONDS (default 60).
fuzz: test-deps
	@fuzz/run

bench: bench-deps build
	@bench/run $(BUILD)

clean:
	rm -rf $(BUILD)
