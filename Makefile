# ZVK: `make run` builds and starts the player against the local stand-in
# service; `make test` builds and runs every test tier.
SHELL := /bin/bash
BUILD ?= build
JOBS ?= $(shell nproc)
HEADLESS ?=
# The native program's compilers; see CMakeLists.txt for why not GCC 12.
CC_NATIVE ?= clang-16
CXX_NATIVE ?= clang++-16

.PHONY: all build setup web native run service lint test test-native test-fuzz test-web test-service test-browser test-app bench fuzz endure clean

all: build

setup:
	@scripts/setup

web: setup
	@scripts/build-web

native: setup web
	@scripts/configure-native $(BUILD) $(CC_NATIVE) $(CXX_NATIVE) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	@cmake --build $(BUILD) -j $(JOBS)

build: native

run: build
	@HEADLESS=$(HEADLESS) scripts/run

service: setup web
	@scripts/service

lint: setup
	@scripts/lint

test: build lint
	@scripts/test

# One tier at a time: make test-native, test-fuzz, test-web, test-service,
# test-browser, test-app.
test-native test-browser test-app: build
	@scripts/test $(@:test-%=%)

test-fuzz: setup
	@scripts/test fuzz

test-web test-service: setup
	@scripts/test $(@:test-%=%)

bench: build
	@scripts/bench

fuzz: setup
	@scripts/fuzz $(FUZZ_SECONDS)

# Endurance: the kill campaign of the downloads (1,000 runs); ENDURE="soak 60"
# for an hour's soak of the program, ENDURE="churn 1000" for the memory growth of
# each repeated action (tray, track changes, downloads, sign cycles) per 1,000,
# ENDURE="kill 50" for a shorter campaign, ENDURE="race 600" for ten minutes of
# the downloads under TSan.
ENDURE ?= kill
endure: build
	@scripts/endure $(ENDURE)

clean:
	rm -rf $(BUILD) build-fuzz build-tsan
