.PHONY: run dev test build bench package
run:
	scripts/run.sh
dev:
	scripts/bootstrap.sh && scripts/dev.sh
test:
	scripts/test.sh
build:
	scripts/bootstrap.sh && scripts/build.sh
bench:
	scripts/bootstrap.sh && scripts/bench.sh
package:
	scripts/bootstrap.sh && scripts/package.sh
