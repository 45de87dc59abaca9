# Entry points. Each target installs what is missing, configures and builds what it needs.
.PHONY: all deps build test clean

all: build

deps:
	@scripts/install-deps

build: deps
	cmake --preset dev
	cmake --build --preset dev

test: build
	ctest --preset dev

clean:
	rm -rf build build-*
