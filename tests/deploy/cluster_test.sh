#!/usr/bin/env bash
# Three replicas of the real service behind nginx, started by
# deploy/local/cluster, under load from tools/load_client.
#
#   cluster_test.sh SCENARIO SERVICE_BINARY LOAD_CLIENT
#
#   balance          health through the balancer; 3 000 calls of 50 models,
#                    32 at a time, all answered like a direct call and spread
#                    evenly; the largest message passes, one byte more does not
#   rolling-stop     a replica is drained (out of nginx, reload, pause), then
#                    stopped while calls keep coming: no call fails
#   unprepared-stop  a replica gets SIGTERM while still in nginx's upstream;
#                    reports what clients see, fails only if the harness breaks
set -euo pipefail

readonly scenario=$1 binary=$2 client=$3
readonly cluster="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/deploy/local/cluster"
readonly request_line="Received request to classify 50 models"
readonly largest_message=52428800

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

dir=$(mktemp -d)
cluster_pid=""
load_pid=""
cleanup() {
  [ -z "$load_pid" ] || kill -TERM "$load_pid" 2>/dev/null || true
  if [ -n "$cluster_pid" ]; then
    kill -TERM "$cluster_pid" 2>/dev/null || true
    wait "$cluster_pid" || true
  fi
  rm -rf "$dir"
}
trap cleanup EXIT

start_cluster() {
  "$cluster" -replicas 3 -port 0 -dir "$dir" -binary "$binary" 2>"$dir/cluster.err" &
  cluster_pid=$!
  local deadline=$((SECONDS + 60))
  until [ -e "$dir/ready" ]; do
    kill -0 "$cluster_pid" 2>/dev/null || fail "cluster did not start: $(cat "$dir/cluster.err")"
    [ "$SECONDS" -lt "$deadline" ] || fail "cluster not ready after 60 s"
    sleep 0.05
  done
  balancer="127.0.0.1:$(cat "$dir/balancer-port")"
  nginx_pid=$(cat "$dir/nginx.pid")
}

# Stops the cluster with SIGTERM, which the script handles as it handles
# Ctrl-C, and checks that every replica ended with status 0 and nothing is
# left running.
stop_cluster() {
  kill -TERM "$cluster_pid"
  local status=0
  wait "$cluster_pid" || status=$?
  cluster_pid=""
  [ "$status" = 0 ] || fail "cluster script exited with status $status"
  local i
  for i in 0 1 2; do
    [ "$(cat "$dir/replica-$i/exit")" = 0 ] || fail "replica $i exited with status $(cat "$dir/replica-$i/exit")"
    ! kill -0 "$(cat "$dir/replica-$i/pid")" 2>/dev/null || fail "replica $i still running"
  done
  ! kill -0 "$nginx_pid" 2>/dev/null || fail "nginx still running"
}

calls_of() { grep -c "$request_line" "$dir/replica-$1/log" || true; }
total_calls() { echo $(($(calls_of 0) + $(calls_of 1) + $(calls_of 2))); }

check_health() {
  "$client" -target "$balancer" -health >"$dir/health.out" || fail "health through the balancer: $(cat "$dir/health.out")"
  grep -q "health SERVING" "$dir/health.out" || fail "health: $(cat "$dir/health.out")"
}

# Starts N calls in the background, answers checked against replica 0.
start_load() {
  "$client" -target "$balancer" -reference "127.0.0.1:$(cat "$dir/replica-0/port")" \
    -calls "$1" -concurrency 32 -models 50 >"$dir/load.out" 2>&1 &
  load_pid=$!
}

# Waits for the load started last; its exit status goes to load_status.
finish_load() {
  load_status=0
  wait "$load_pid" || load_status=$?
  load_pid=""
  echo "load: $(cat "$dir/load.out")"
}

wait_for_calls() {
  local deadline=$((SECONDS + 60))
  until [ "$(total_calls)" -ge "$1" ]; do
    kill -0 "$load_pid" 2>/dev/null || fail "load ended early: $(cat "$dir/load.out")"
    [ "$SECONDS" -lt "$deadline" ] || fail "fewer than $1 calls after 60 s"
    sleep 0.02
  done
}

scenario_balance() {
  start_cluster
  check_health

  start_load 3000
  finish_load
  [ "$load_status" = 0 ] || fail "not every call succeeded with the direct call's answer"

  # Replica 0 also answered the reference call.
  local counts=("$(($(calls_of 0) - 1))" "$(calls_of 1)" "$(calls_of 2)")
  echo "calls per replica: ${counts[*]}"
  [ $((counts[0] + counts[1] + counts[2])) = 3000 ] || fail "replicas logged $((counts[0] + counts[1] + counts[2])) calls, not 3000"
  local i
  for i in 0 1 2; do
    # Between 25 % and 42 % of 3000.
    [ "${counts[$i]}" -ge 750 ] && [ "${counts[$i]}" -le 1260 ] || fail "replica $i took ${counts[$i]} of 3000 calls"
  done

  # The balancer lets through every message the service accepts.
  "$client" -target "$balancer" -request-bytes "$largest_message" || fail "largest message refused by the balancer"
  ! "$client" -target "$balancer" -request-bytes $((largest_message + 1)) || fail "message over the limit got through"

  stop_cluster
}

scenario_rolling_stop() {
  start_cluster
  start_load 8000
  wait_for_calls 1000
  local drained
  drained=$("$cluster" drain "$dir" 2 1)
  echo "$drained"
  [ "$drained" = "replica 2 exited with status 0" ] || fail "drained replica: $drained"
  local at_stop
  at_stop=$(total_calls)
  echo "calls when replica 2 had stopped: $at_stop"
  # At least 1 000 calls must come after the stop for it to be in the middle.
  [ "$at_stop" -le 7000 ] || fail "load nearly over before the replica stopped; raise the number of calls"

  finish_load
  [ "$load_status" = 0 ] || fail "calls failed or differed during the rolling stop"
  echo "calls per replica: $(calls_of 0) $(calls_of 1) $(calls_of 2)"
  [ "$(calls_of 2)" -gt 0 ] || fail "replica 2 took no calls before it was drained"
  check_health
  stop_cluster
}

scenario_unprepared_stop() {
  start_cluster
  start_load 8000
  wait_for_calls 1000
  "$cluster" stop "$dir" 2
  echo "after SIGTERM without draining:"
  finish_load
  [ "$load_status" -le 1 ] || fail "load client broke"
  echo "calls per replica: $(calls_of 0) $(calls_of 1) $(calls_of 2)"
  echo "calls nginx passed on after a refused connection: $(grep -c 'upstream_status=502, ' "$dir/nginx-access.log" || true)"
  echo "calls cut off without a gRPC status from the replica: $(grep -c 'status=200 .*grpc_status=- ' "$dir/nginx-access.log" || true)"
  stop_cluster
}

case "$scenario" in
  balance) scenario_balance ;;
  rolling-stop) scenario_rolling_stop ;;
  unprepared-stop) scenario_unprepared_stop ;;
  *) fail "unknown scenario '$scenario'" ;;
esac
echo "PASS: $scenario"
