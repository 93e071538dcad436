# One-command entry points; each installs missing Debian packages first.
BUILD_DIR ?= build
SANITIZE_DIR ?= build-sanitize
TSAN_DIR ?= build-tsan
# The fuzz targets are built in the sanitizer tree unless told otherwise.
FUZZ_DIR ?= $(SANITIZE_DIR)
JOBS ?= $(shell nproc)
ARGS ?=
# How long `make fuzz` runs each fuzz target.
FUZZ_SECONDS ?= 60

FUZZ_TARGETS := $(patsubst fuzz/%.cc,%,$(wildcard fuzz/*_fuzz.cc))

.PHONY: all deps deps-cluster build run test test-sanitize test-tsan test-stress test-cluster test-browser test-abuse \
	cluster fuzz fuzz-build fuzz-replay bench bench-load format check-format lint clean build-for-deb deb test-package image image-from-build test-image soak

all: build

deps:
	bash scripts/install-deps

deps-cluster:
	bash scripts/install-deps cluster

$(BUILD_DIR)/CMakeCache.txt: | deps
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: deps $(BUILD_DIR)/CMakeCache.txt
	cmake --build $(BUILD_DIR) -j $(JOBS)

# Starts the service in the foreground on port 8090 (or -port / PORT), with
# JSON over HTTP on port 8080 (ARGS="-http-port 9090" moves it: the last
# flag wins). Builds the service alone, not the tests and benchmarks; the
# service's first log lines name its gRPC address, the page and /metrics.
HTTP_PORT ?= 8080
run: deps $(BUILD_DIR)/CMakeCache.txt
	cmake --build $(BUILD_DIR) -j $(JOBS) --target model_classification_service
	./$(BUILD_DIR)/model_classification_service -http-port $(HTTP_PORT) $(ARGS)

# Builds and runs the suite: unit, handler and end-to-end tests (the stop
# trials, the deployment and cluster checks and the browser test have their
# own targets below).
test: build
	ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS) -LE 'stress|cluster|browser|abuse|package|image'

# One clang tree with AddressSanitizer and UndefinedBehaviorSanitizer builds
# both the suite (test-sanitize) and the fuzz targets (fuzz, fuzz-replay), so
# that CI compiles the project under the sanitizers once. Naming the compiler
# turns a tree configured with another one into a clang tree. Debug keeps the
# checks of protobuf's and Abseil's headers (off under NDEBUG); -O1 makes the
# suite several times faster than -O0 and lets UBSan check object sizes.
configure-sanitize = cmake -S . -B $(1) -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug \
	'-DCMAKE_CXX_FLAGS_DEBUG=-g -O1' -DFUZZ=ON -DBUILD_BENCHMARKS=OFF

# The same suite built with AddressSanitizer and UndefinedBehaviorSanitizer.
test-sanitize:
	bash scripts/install-deps build fuzz
	$(call configure-sanitize,$(SANITIZE_DIR))
	cmake --build $(SANITIZE_DIR) -j $(JOBS)
	ctest --test-dir $(SANITIZE_DIR) --output-on-failure -j $(JOBS) -LE 'stress|cluster|browser|abuse|package|image'

# The container image's package list, the Kubernetes manifests, and three
# replicas behind nginx under load (verbose: the tests report figures).
test-cluster: deps-cluster build
	ctest --test-dir $(BUILD_DIR) --output-on-failure -V -L cluster

# HTTP/2 abuse from one client (rapid reset, unread answers, unfinished
# bodies, header, PING and SETTINGS floods) against the real binary and
# through the local cluster's nginx; prints each attack's figures.
test-abuse: build
	bash scripts/install-deps abuse
	ctest --test-dir $(BUILD_DIR) --output-on-failure -V -L abuse

# Replicas behind nginx on 127.0.0.1:8090 in the foreground; Ctrl-C stops
# them (ARGS="-replicas 5 -port 9000" to change).
cluster: deps-cluster build
	deploy/local/cluster -binary $(BUILD_DIR)/model_classification_service $(ARGS)

# The web page in headless Chromium against the real service (ctest label
# `browser`; verbose, so that a test skipped for an endpoint the service
# lacks says so); its screenshots land in $(BUILD_DIR)/tests/web/ (page.png
# and one per view).
test-browser: build
	bash scripts/install-deps browser
	ctest --test-dir $(BUILD_DIR) --output-on-failure -V -L browser

# The tests that run no gRPC server (ctest label `tsan`, set in
# tests/CMakeLists.txt) built with ThreadSanitizer.
test-tsan: deps
	cmake -S . -B $(TSAN_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTSAN=ON -DBUILD_BENCHMARKS=OFF
	cmake --build $(TSAN_DIR) -j $(JOBS) --target tsan_tests
	TSAN_OPTIONS=halt_on_error=1 ctest --test-dir $(TSAN_DIR) --output-on-failure -j $(JOBS) -L tsan

# Stop trials against the real binary: many stops, each with a call in flight.
test-stress: build
	ctest --test-dir $(BUILD_DIR) --output-on-failure -L stress

# The fuzz targets (libFuzzer, ASan+UBSan) in the sanitizer tree.
fuzz-build:
	bash scripts/install-deps build fuzz
	$(call configure-sanitize,$(FUZZ_DIR))
	cmake --build $(FUZZ_DIR) -j $(JOBS) --target fuzzers

# Runs each fuzz target for FUZZ_SECONDS, starting from its seed corpus in
# fuzz/corpus/. New inputs collect in $(FUZZ_DIR)/corpus/, not in the
# checked-in seeds.
fuzz: fuzz-build
	for target in $(FUZZ_TARGETS); do \
	  mkdir -p $(FUZZ_DIR)/corpus/$$target && \
	  dict=$$([ -f fuzz/$${target%_fuzz}.dict ] && echo -dict=fuzz/$${target%_fuzz}.dict); \
	  ./$(FUZZ_DIR)/fuzz/$$target $(FUZZ_DIR)/corpus/$$target fuzz/corpus/$$target $$dict \
	    -max_total_time=$(FUZZ_SECONDS) -timeout=10 -print_final_stats=1 \
	    -artifact_prefix=$(FUZZ_DIR)/$$target- || exit 1; \
	done

# Runs each fuzz target once over every input of its corpora, the checked-in
# seeds and what `make fuzz` collected, without fuzzing (-runs=0): what CI
# runs, so that every seed still passes and the targets keep building.
fuzz-replay: fuzz-build
	for target in $(FUZZ_TARGETS); do \
	  mkdir -p $(FUZZ_DIR)/corpus/$$target && \
	  ./$(FUZZ_DIR)/fuzz/$$target $(FUZZ_DIR)/corpus/$$target fuzz/corpus/$$target -runs=0 -timeout=10 \
	    -artifact_prefix=$(FUZZ_DIR)/$$target- || exit 1; \
	done

bench: build
	./$(BUILD_DIR)/bench/classifier_bench
	./$(BUILD_DIR)/bench/handler_bench
	./$(BUILD_DIR)/bench/model_classify_bench

# The service over loopback under h2load: req/s, latency, server CPU per call
# and peak memory. BASELINE=path/to/other/binary measures a second build in
# the same run; BENCH_ARGS="--quick" for a short smoke run,
# BENCH_ARGS="--only-metrics-cost" for the metrics' cost alone.
BENCH_ARGS ?=
bench-load: build
	bash scripts/install-deps bench
	python3 scripts/bench-load --binary $(BUILD_DIR)/model_classification_service \
	  --payload-tool $(BUILD_DIR)/bench/make_payloads $(if $(BASELINE),--baseline $(BASELINE)) $(BENCH_ARGS)

# Long mixed load over gRPC and HTTP (not in CI): RSS, threads and descriptors
# sampled, checked for growth after the warm-up, failures and a clean stop.
# SOAK_ARGS="--minutes 2" for a short smoke run; results in $(BUILD_DIR)/soak/.
SOAK_ARGS ?=
soak: build
	bash scripts/install-deps soak
	/usr/bin/python3 scripts/soak --binary $(BUILD_DIR)/model_classification_service \
	  --payload-tool $(BUILD_DIR)/bench/make_payloads --out $(BUILD_DIR)/soak $(SOAK_ARGS)

# Lays out every C++ file by .clang-format; check-format only reports.
format:
	bash scripts/install-deps format
	git ls-files '*.cc' '*.h' | xargs clang-format -i

check-format:
	bash scripts/install-deps format
	git ls-files '*.cc' '*.h' | xargs clang-format --dry-run --Werror

# The naming rule of .clang-tidy over our own sources and headers (not the
# tests, the benchmarks or the generated code), through the build's compile
# database, JOBS files at a time. Of the build it needs only the configured
# tree and the generated headers that the sources include.
LINT_PATHS := ^$(CURDIR)/(main\.cc|(base|classifiers|cli|formats|handlers|host|http|include|knowledge|library|logging|metrics|models|rpc|serving|tls|tools|web)/)
lint: deps $(BUILD_DIR)/CMakeCache.txt
	cmake --build $(BUILD_DIR) -j $(JOBS) --target generated_code
	bash scripts/install-deps lint
	run-clang-tidy -quiet -p $(BUILD_DIR) -j $(JOBS) -header-filter='$(LINT_PATHS)' '$(LINT_PATHS)'

# The build with the packaging tools; configures again so that help2man is found.
build-for-deb: deps
	bash scripts/install-deps deb
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD_DIR) -j $(JOBS)

# Debian packages in $(BUILD_DIR): model-classification-service (the service,
# the commands, man pages, the .proto, a hardened systemd unit, flags that
# keep it on loopback), model-classification-service-proxy (the nginx front
# that lets the network in) and libmodelclassify-dev.
deb: build-for-deb
	cd $(BUILD_DIR) && cpack -G DEB

# Packages made afresh by the test and checked: file lists, flags, unit, man
# pages, the front's nginx site, unpacked binaries and the front before them.
test-package: build-for-deb
	ctest --test-dir $(BUILD_DIR) --output-on-failure -V -L package

# The container image of deploy/Containerfile, built here with buildah from
# a Debian 12 base made by debootstrap; the build stage compiles the service
# inside the image build (IMAGE_TAG names the image).
IMAGE_TAG ?= model-classification-service
image:
	bash scripts/install-deps image
	bash scripts/build-image $(IMAGE_TAG)

# The same image with the binary of $(BUILD_DIR) in place of the build stage:
# the same runtime contents, without compiling everything again.
image-from-build: build
	bash scripts/install-deps image
	bash scripts/build-image --prebuilt $(BUILD_DIR)/model_classification_service $(IMAGE_TAG)

# The image run with buildah: gRPC and HTTP calls, its user, a SIGTERM stop.
test-image: image-from-build
	IMAGE_TAG=$(IMAGE_TAG) ctest --test-dir $(BUILD_DIR) --output-on-failure -V -L image

clean:
	rm -rf $(BUILD_DIR) $(SANITIZE_DIR) $(TSAN_DIR) $(FUZZ_DIR)
