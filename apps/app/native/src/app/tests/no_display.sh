#!/bin/sh
# Runs the program without a display: it must print the toolkit failure and
# end by SIGABRT (exit status 134 from the shell), not exit normally.
bin=$1
ulimit -c 0
out=$(mktemp)
XDG_DATA_HOME=$(mktemp -d) XDG_CACHE_HOME=$(mktemp -d) "$bin" >"$out" 2>&1 &
pid=$!
wait $pid
status=$?
if ! grep -q "Failed to initialize gtk backend!" "$out"; then
  echo "missing failure text; output was:"; cat "$out"; rm -f "$out"; exit 1
fi
rm -f "$out"
if [ "$status" -ne 134 ]; then
  echo "expected death by SIGABRT (134), got status $status"; exit 1
fi
echo "ok: aborted with the toolkit failure"
