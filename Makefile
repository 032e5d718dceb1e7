# The two commands of the README.
#   make test   installs what is missing, builds every target and runs every suite
#   make demo   installs what is missing, builds, and runs tdb on generated examples
#   make fuzz   builds the fuzz targets and runs each for a short, fixed time
#   make install PREFIX=DIR   builds tdb and installs it as DIR/bin/tdb
# Where `make install` puts tdb: PREFIX/bin/tdb and PREFIX/lib/tdb.
PREFIX ?= /usr/local

.PHONY: test demo fuzz deps linux linux-asan windows install clean

test: deps linux linux-asan windows

deps:
	scripts/install-deps

linux: deps
	cmake --preset linux-x86
	cmake --build --preset linux-x86
	ctest --preset linux-x86

linux-asan: deps
	cmake --preset linux-x86-asan
	cmake --build --preset linux-x86-asan
	ctest --preset linux-x86-asan

windows: deps
	scripts/test-windows

demo: deps
	cmake --preset linux-x86
	cmake --build --preset linux-x86
	scripts/demo

fuzz: deps
	scripts/fuzz

install: deps
	cmake --preset linux-x86
	cmake --build --preset linux-x86 --target tdb tdb_filter_copy
	cmake --install build/linux-x86 --prefix "$(PREFIX)"

clean:
	rm -rf build out
