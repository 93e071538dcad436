# Sourced by the deployment tests: a check's failure is counted and the test
# goes on, so that one run reports every failing check.
failures=0
reported=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
# ok WHAT: WHAT holds, unless a check failed since the last ok.
ok() {
  ((failures == reported)) && echo "ok: $*"
  reported=$failures
}
