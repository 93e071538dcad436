# One-command entry points; each installs missing Debian packages first.
BUILD_DIR ?= build
SANITIZE_DIR ?= build-sanitize
JOBS ?= $(shell nproc)
ARGS ?=

.PHONY: all deps deps-cluster build run test test-sanitize test-cluster cluster bench bench-load clean

all: build

deps:
	bash scripts/install-deps

deps-cluster:
	bash scripts/install-deps cluster

$(BUILD_DIR)/CMakeCache.txt: | deps
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: deps $(BUILD_DIR)/CMakeCache.txt
	cmake --build $(BUILD_DIR) -j $(JOBS)

# Starts the service in the foreground on port 8090 (or -port / PORT).
run: build
	./$(BUILD_DIR)/model_classification_service $(ARGS)

# Builds and runs the suite: unit, handler and end-to-end tests (the
# deployment and cluster checks have their own target below).
test: build
	ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS) -LE cluster

# The same suite built with AddressSanitizer and UndefinedBehaviorSanitizer.
test-sanitize: deps
	cmake -S . -B $(SANITIZE_DIR) -DCMAKE_BUILD_TYPE=Debug -DSANITIZE=ON -DBUILD_BENCHMARKS=OFF
	cmake --build $(SANITIZE_DIR) -j $(JOBS)
	ctest --test-dir $(SANITIZE_DIR) --output-on-failure -j $(JOBS) -LE cluster

# The container image's package list, the Kubernetes manifests, and three
# replicas behind nginx under load (verbose: the tests report figures).
test-cluster: deps-cluster build
	ctest --test-dir $(BUILD_DIR) --output-on-failure -V -L cluster

# Replicas behind nginx on 127.0.0.1:8090 in the foreground; Ctrl-C stops
# them (ARGS="-replicas 5 -port 9000" to change).
cluster: deps-cluster build
	deploy/local/cluster -binary $(BUILD_DIR)/model_classification_service $(ARGS)

bench: build
	./$(BUILD_DIR)/bench/classifier_bench
	./$(BUILD_DIR)/bench/handler_bench
	./$(BUILD_DIR)/bench/model_classify_bench

# The service over loopback under h2load: req/s, latency, server CPU per call
# and peak memory. BASELINE=path/to/other/binary measures a second build in
# the same run; BENCH_ARGS="--quick" for a short smoke run.
BENCH_ARGS ?=
bench-load: build
	bash scripts/install-deps bench
	python3 scripts/bench-load --binary $(BUILD_DIR)/model_classification_service \
	  --payload-tool $(BUILD_DIR)/bench/make_payloads $(if $(BASELINE),--baseline $(BASELINE)) $(BENCH_ARGS)

clean:
	rm -rf $(BUILD_DIR) $(SANITIZE_DIR)
