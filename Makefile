# The two commands: `make run` (the phone on the local network) and `make test` (every test).
JOBS ?= $(shell nproc)
TEST_BUILD ?= build/test
RUN_BUILD ?= build/release

.PHONY: deps test run build-test build-run clean

deps:
	@bash scripts/install-deps.sh

build-test: deps
	@cmake -S . -B $(TEST_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug \
	  -DQUORVANE_SANITIZE=ON -DQUORVANE_WERROR=ON >/dev/null
	@cmake --build $(TEST_BUILD) -j $(JOBS)

test: build-test
	@bash scripts/run-tests.sh $(TEST_BUILD) $(JOBS)

build-run: deps
	@cmake -S . -B $(RUN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORVANE_TESTS=OFF -DQUORVANE_BENCH=OFF >/dev/null
	@cmake --build $(RUN_BUILD) -j $(JOBS)

run: build-run
	@bash scripts/run-local.sh $(RUN_BUILD)

clean:
	rm -rf build
