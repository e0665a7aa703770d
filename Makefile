# make demo  : install what is missing, build, and walk one machine through its life
# make check : install what is missing, build, and run every test (also under ASan/UBSan, the
#              unit tests of the Release build, and each fuzz target briefly on its corpus)
# make fuzz  : run each fuzz target for FUZZ_SECONDS
# make package: the .deb of both programs and the README, from the Release build
# make lint  : clang-format in dry-run mode over every source, and the layer-include check
BUILD   ?= build
ASAN    ?= build-asan
RELEASE ?= build-release
FUZZ    ?= build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_CHECK_SECONDS ?= 15
JOBS    ?= $(shell nproc)
CLANG_FORMAT ?= clang-format
CMAKE_FLAGS ?=

.PHONY: all deps build build-asan build-release build-fuzz check test test-asan test-release \
	fuzz fuzz-check demo bench package format format-check layers lint clean

all: build

deps:
	@scripts/deps.sh

build: deps
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)

build-asan: deps
	cmake -S . -B $(ASAN) -G Ninja -DVANTRO_SANITIZE=ON -DVANTRO_BENCH=OFF $(CMAKE_FLAGS)
	cmake --build $(ASAN) -j $(JOBS)

# The install instructions' configuration: GCC warns differently with optimisation on.
build-release: deps
	cmake -S . -B $(RELEASE) -G Ninja -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)
	cmake --build $(RELEASE) -j $(JOBS)

# The fuzz targets need clang (GCC has no libFuzzer); only they are built there.
build-fuzz: deps
	cmake -S . -B $(FUZZ) -G Ninja -DCMAKE_CXX_COMPILER=clang++-16 -DVANTRO_FUZZ=ON \
	  -DVANTRO_BENCH=OFF -DBUILD_TESTING=OFF $(CMAKE_FLAGS)
	cmake --build $(FUZZ) -j $(JOBS) --target fuzz_targets

fuzz: build-fuzz
	scripts/fuzz.sh $(FUZZ) $(FUZZ_SECONDS) $(JOBS)

# The runner's own check first: it must run the tree's targets, not what an old build left.
fuzz-check: build-fuzz
	scripts/fuzz_test.sh
	scripts/fuzz.sh $(FUZZ) $(FUZZ_CHECK_SECONDS) $(JOBS)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

test-asan: build-asan
	ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --test-dir $(ASAN) --output-on-failure -j $(JOBS) -L unit

test-release: build-release
	ctest --test-dir $(RELEASE) --output-on-failure -j $(JOBS) -L unit

# The quick checks first: a format slip or an upward include fails before anything is built.
check: lint test test-asan test-release fuzz-check

package: build-release
	cd $(RELEASE) && cpack
	@ls $(RELEASE)/package/*.deb

demo: build
	scripts/demo.sh $(BUILD)

bench: build
	scripts/bench.sh $(BUILD)

SOURCES = find src tests bench \( -name '*.cpp' -o -name '*.hpp' \) -print0 | xargs -0

format: deps
	$(SOURCES) $(CLANG_FORMAT) -i

# Fails on any file that `make format` would change, naming the lines.
format-check: deps
	$(SOURCES) $(CLANG_FORMAT) --dry-run -Werror

# No file includes a header of a higher layer (CONTRIBUTING.md); the second script shows that
# the check catches planted upward includes.
layers:
	scripts/layers.sh
	scripts/layers_test.sh

lint: format-check layers

clean:
	rm -rf $(BUILD) $(ASAN) $(RELEASE) $(FUZZ)
