# The README's two commands: `make run` and `make test`. Everything else here
# is a step of those two, usable on its own while working.
SHELL := /bin/bash
JOBS ?= $(shell nproc)
DEPS_STAMP := build/.deps-$(shell cat scripts/install-deps.sh frontend/package-lock.json 2>/dev/null | sha1sum | cut -c1-12)

.PHONY: all deps build run install deb test test-unit test-sanitizers test-fuzz test-frontend bench bench-window clean

all: build

$(DEPS_STAMP):
	bash scripts/install-deps.sh
	mkdir -p build && rm -f build/.deps-* && touch $@

deps: $(DEPS_STAMP)

build: deps
	cmake --preset default -DCORVANTA_WERROR=$${CORVANTA_WERROR:-OFF} >/dev/null
	cmake --build build -j $(JOBS)

run: build
	./build/corvanta

# The program with its menu entry, icons, metainfo and man page, under PREFIX
# (default /usr/local) inside DESTDIR when that is given.
install: build
	DESTDIR="$(DESTDIR)" cmake --install build $(if $(PREFIX),--prefix "$(PREFIX)")

# The same files as a Debian package: build/corvanta_<version>_<arch>.deb.
deb: build
	cd build && cpack --config CPackConfig.cmake

# Every suite: the plain build's tests (unit, window, browser, servers), the
# sanitizer runs, the fuzzers for a bounded time, and the page's own tests.
test: build test-unit test-sanitizers test-fuzz test-frontend
	@echo "all suites passed"

test-unit: build
	ctest --test-dir build --output-on-failure -j $(JOBS)

# Only the suites that need them: parsers and codecs under ASan/UBSan,
# concurrency under TSan.
test-sanitizers: deps
	bash scripts/sanitizers.sh

test-fuzz: deps
	bash scripts/fuzz.sh

test-frontend: deps
	cd frontend && npm test --silent

bench: deps
	bash bench/run.sh

# The window beside btop, GNOME System Monitor and the floor page; more
# options (a soak, the measuring spans) after ARGS=, see bench/window-cost.sh.
bench-window: build
	bash bench/window-cost.sh $(ARGS)

clean:
	rm -rf build build-asan build-tsan build-fuzz frontend/dist
