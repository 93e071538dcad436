#!/usr/bin/env bash
# The container image that `make image` built, run here without a container
# engine daemon: `buildah run --isolation chroot` starts the image's entry
# point as the image's user, on the host's loopback. The test checks that the
# service answers a health check and a call over gRPC and the same over JSON
# on its HTTP port, and /metrics there, that it runs as the
# non-root user 10001 with the image's own binary, and that SIGTERM stops it
# with exit status 0.
#
#   image_run_test.sh IMAGE MODEL_CLIENT LOAD_CLIENT     (IMAGE_TAG in the environment wins)
set -uo pipefail
image=${IMAGE_TAG:-$1}
model_client=$2
load_client=$3
work=$(mktemp -d)
container=
runner_pid=
cleanup() {
  [[ -n "$runner_pid" ]] && kill -KILL "$runner_pid" 2>/dev/null
  [[ -n "$container" ]] && buildah rm "$container" >/dev/null 2>&1
  rm -rf "$work"
}
trap cleanup EXIT

# shellcheck source=checks.sh
source "$(dirname "$0")/checks.sh"

if ! command -v buildah >/dev/null || ! buildah inspect --type image "$image" >/dev/null 2>&1; then
  echo "FAIL: no image $image: run make image first"
  exit 1
fi
echo "image $image: $(buildah images --format '{{.Size}}' "$image" | head -n 1)"

# descendants PID: every process below PID.
descendants() {
  local children
  children=$(awk -v parent="$1" '$4 == parent {print $1}' /proc/[0-9]*/stat 2>/dev/null)
  for child in $children; do
    echo "$child"
    descendants "$child"
  done
}

container=$(buildah from --pull=never "$image")
version=$(buildah run --isolation chroot "$container" -- /usr/local/bin/model_classification_service -version)
grep -qxE 'model_classification_service [0-9]+\.[0-9]+\.[0-9]+ \(commit ([0-9a-f]+|unknown)\)' <<<"$version" ||
  fail "-version in the image: $version"
ok "$version"
# Only the runtime: no toolchain, no headers.
toolchain=$(buildah run --isolation chroot "$container" -- sh -c \
  'ls -d /usr/bin/g++* /usr/bin/cmake /usr/bin/protoc /usr/include/grpcpp /src 2>/dev/null; true')
[[ -z "$toolchain" ]] || fail "build tools in the image: $toolchain"

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
port=$(free_port)
http_port=$(free_port)
# The entry point with the image's PORT replaced, as an orchestrator sets it,
# and the HTTP port moved off the image's default 8080 to a free one.
buildah run --isolation chroot --network host --env PORT="$port" "$container" -- /usr/local/bin/model_classification_service \
  -http-port "$http_port" >"$work/service.out" 2>"$work/service.err" &
runner_pid=$!

service_pid=
for _ in $(seq 100); do
  if grep -q 'starting on port' "$work/service.out"; then
    for pid in $(descendants "$runner_pid"); do
      [[ "$(cat "/proc/$pid/comm" 2>/dev/null)" == model_classific* ]] && service_pid=$pid
    done
    break
  fi
  sleep 0.1
done
[[ -n "$service_pid" ]] || { cat "$work/service.out" "$work/service.err"; echo "FAIL: the service did not start"; exit 1; }
ok "started: $(cat "$work/service.out")"

uids=$(awk '/^Uid:/ {print $2, $3, $4, $5}' "/proc/$service_pid/status")
gids=$(awk '/^Gid:/ {print $2, $3, $4, $5}' "/proc/$service_pid/status")
[[ "$uids" == "10001 10001 10001 10001" ]] || fail "user ids are $uids, not 10001"
[[ "$gids" == "10001 10001 10001 10001" ]] || fail "group ids are $gids, not 10001"
[[ "$(awk '/^CapEff:/ {print $2}' "/proc/$service_pid/status")" == 0000000000000000 ]] ||
  fail "the service holds capabilities"
ok "runs as uid/gid 10001 without capabilities"

"$load_client" -target "127.0.0.1:$port" -health >"$work/health.out" 2>&1 || fail "health: $(cat "$work/health.out")"
answer=$(echo '{"models":[{"id":"claude-3-5-sonnet-20241022","provider":"anthropic"}]}' |
  "$model_client" -addr "127.0.0.1:$port")
grep -q '"provider": "anthropic"' <<<"$answer" || fail "ClassifyModels: $answer"
ok "health SERVING and a ClassifyModels call answered"

http="http://127.0.0.1:$http_port"
healthz=$(curl -sS --max-time 10 "$http/healthz" 2>&1)
[[ "$healthz" == '{"status":"SERVING"}' ]] || fail "GET /healthz: $healthz"
answer=$(curl -sS --max-time 10 "$http/v1/models:classify" -H 'Content-Type: application/json' \
  -d '{"models":[{"id":"claude-3-5-sonnet-20241022","provider":"anthropic"}]}' 2>&1)
grep -q '"provider":"anthropic"' <<<"$answer" || fail "POST /v1/models:classify: $answer"
metrics=$(curl -sS --max-time 10 "$http/metrics" 2>&1)
grep -q '^grpc_server_handled_total{.*grpc_method="ClassifyModels".*} 1$' <<<"$metrics" ||
  fail "GET /metrics counts no ClassifyModels call: $(grep ClassifyModels <<<"$metrics" | head -n 3)"
ok "over HTTP: /healthz SERVING, a classify answered, /metrics counts the gRPC call"

# SIGTERM to the service itself, as a container runtime sends it to the
# entry point; buildah run ends with the service's status.
kill -TERM "$service_pid"
wait "$runner_pid"
status=$?
runner_pid=
[[ $status -eq 0 ]] || fail "exit status $status after SIGTERM: $(tail -n 5 "$work/service.err")"
grep -q 'Shutting down gRPC server' "$work/service.err" || fail "no stop logged"
ok "stopped by SIGTERM with status $status"

[[ $failures -eq 0 ]] || { echo "$failures checks failed"; exit 1; }
echo "all checks hold"
