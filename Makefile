# Entry points for users and CI. The real build is CMake with Ninja; this file
# only chains the steps.
#   make deps   install what is missing (Debian packages, non-interactive)
#   make build  configure and build everything into build/
#   make test   deps, build, then every test through CTest
#   make demo   a trigger starting an application end to end
#   make install  install into PREFIX (default /usr/local; DESTDIR is honoured)
#   make package  the Debian packages, in build-package/packages/
#   make demo-mail  a mail becoming a request, and the reply reaching the user's document
#   make fuzz   every fuzz target, built with clang, run for FUZZ_SECONDS each
#   make netsim the long runs on a test network of hosts (root, network namespaces)
#   make clean-root-check  the packages installed into a fresh Debian root made by
#               mmdebstrap, with a queue manager put to and got from there (root,
#               a Debian mirror; slow)
BUILD      ?= build
JOBS       ?= $(shell nproc)
CTEST_ARGS ?=
PREFIX     ?= /usr/local
FUZZ_SECONDS ?= 60

# Debian packages the build and the tests need.
DEPS = cmake ninja-build g++ pkg-config passwd libgtest-dev libbenchmark-dev libsqlite3-dev \
       qt6-base-dev libgl-dev fonts-dejavu-core fonts-noto-cjk \
       dpkg-dev file man-db nlohmann-json3-dev postgresql libpq-dev \
       libcpp-httplib-dev libssl-dev libjs-chart.js chromium \
       iproute2 nftables vde2 \
       redis-server libhiredis-dev \
       lintian mmdebstrap

.PHONY: all deps build test demo demo-mail sanitize stress bench fuzz clean install package netsim \
        clean-root-check

all: build

deps:
	@missing=""; for p in $(DEPS); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q 'install ok installed' || missing="$$missing $$p"; \
	done; \
	if [ -z "$$missing" ]; then echo "deps: all present"; exit 0; fi; \
	echo "deps: missing Debian packages:$$missing"; \
	if ! command -v apt-get >/dev/null 2>&1; then \
	  echo "deps: apt-get is not here: this needs Debian (or a system built on it) to install them" >&2; exit 1; \
	fi; \
	if [ "$$(id -u)" = 0 ]; then SUDO=""; \
	elif command -v sudo >/dev/null 2>&1; then SUDO=sudo; \
	else \
	  echo "deps: installing them needs root, and sudo is not installed. As root, run:" >&2; \
	  echo "  apt-get update && apt-get install -y --no-install-recommends$$missing" >&2; \
	  echo "then 'make deps' again (or run 'make deps' itself as root)." >&2; exit 1; \
	fi; \
	echo "installing:$$missing"; \
	$$SUDO env DEBIAN_FRONTEND=noninteractive apt-get update -qq && \
	$$SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $$missing

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja

build: $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

test: deps build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) -LE 'stress|bench' $(CTEST_ARGS)

sanitize:
	cmake -S . -B build-sanitize -G Ninja -DVZ_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
	cmake --build build-sanitize -j $(JOBS)
	cd build-sanitize && UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 VZ_TEST_TIME_SCALE=3 \
	  ctest --output-on-failure -j $(JOBS) -LE 'stress|bench'

stress: build
	cd $(BUILD) && ctest --output-on-failure -L stress

bench: build
	@for b in $(BUILD)/bin/bench_*; do [ -x "$$b" ] && echo "== $$b" && "$$b"; done; true

demo: deps build
	@if [ -x scripts/demo.sh ]; then scripts/demo.sh $(BUILD); \
	 else echo "demo: not built yet"; exit 1; fi

install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

# The package has a build of its own, without the fault hooks of the tests
# (VZ_TEST_FAULTS), so that a released program reads no fault variable.
PACKAGE_BUILD ?= build-package
package:
	cmake -S . -B $(PACKAGE_BUILD) -G Ninja -DVZ_TEST_FAULTS=OFF
	cmake --build $(PACKAGE_BUILD) -j $(JOBS)
	cd $(PACKAGE_BUILD) && cpack -G DEB -B packages
	@ls $(PACKAGE_BUILD)/packages/*.deb

clean-root-check: deps package
	packaging/tests/clean_root_test.sh $(PACKAGE_BUILD)

demo-mail: deps build
	scripts/demo-mail.sh $(BUILD)

fuzz:
	scripts/fuzz.sh $(FUZZ_SECONDS)

netsim: deps build
	netsim/netsim.sh long $(BUILD)

clean:
	rm -rf $(BUILD) build-sanitize build-fuzz $(PACKAGE_BUILD)
