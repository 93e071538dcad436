#!/usr/bin/env bash
# The Debian packages that `make deb` builds, made afresh by cpack into a
# temporary directory: their file lists and control data, the systemd unit
# (systemd-analyze verify, where it can run), and the binaries unpacked with
# dpkg -x: their version and help, a classification, and the unpacked service
# answering a health check and a call, then stopping with exit status 0.
#
#   package_test.sh BUILD_DIR LOAD_CLIENT
set -uo pipefail
build=$1
load_client=$2
work=$(mktemp -d)
service_pid=
cleanup() {
  [[ -n "$service_pid" ]] && kill -KILL "$service_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# shellcheck source=checks.sh
source "$(dirname "$0")/checks.sh"

if ! (cd "$build" && cpack -G DEB -B "$work/out") >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log"
  echo "FAIL: cpack"
  exit 1
fi
version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
service_deb="$work/out/model-classification-service_${version}_amd64.deb"
dev_deb="$work/out/libmodelclassify-dev_${version}_amd64.deb"
for deb in "$service_deb" "$dev_deb"; do
  [[ -f "$deb" ]] || { ls -l "$work/out"; echo "FAIL: no $deb"; exit 1; }
done

# has_files DEB PATH...: every PATH is in the package's file list.
has_files() {
  local deb=$1 listing
  shift
  listing=$(dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./|/|')
  for path in "$@"; do
    grep -qxF "$path" <<<"$listing" || fail "$(basename "$deb") lacks $path"
  done
}
has_files "$service_deb" \
  /usr/bin/model_classification_service /usr/bin/model-classify /usr/bin/model_client \
  /usr/lib/systemd/system/model-classification-service.service \
  /etc/default/model-classification-service \
  /usr/share/model-classification-service/proto/models/proto/models.proto \
  /usr/share/model-classification-service/proto/models/proto/grouping.proto \
  /usr/share/model-classification-service/proto/models/proto/explanation.proto \
  /usr/share/model-classification-service/knowledge/curated.json \
  /usr/share/model-classification-service/knowledge/models-dev.json \
  /usr/share/model-classification-service/knowledge/knowledge.schema.json \
  /usr/share/man/man1/model_classification_service.1.gz /usr/share/man/man1/model-classify.1.gz \
  /usr/share/man/man1/model_client.1.gz /usr/share/doc/model-classification-service/CHANGELOG.md
has_files "$dev_deb" \
  /usr/include/modelclassify/modelclassify.h /usr/include/modelclassify/models/proto/models.pb.h \
  /usr/include/modelclassify/models/proto/explanation.pb.h \
  /usr/lib/libmodelclassify.a /usr/lib/cmake/modelclassify/modelclassifyConfig.cmake
# Nothing of the library in the service's package, nothing of the service in the library's.
dpkg-deb -c "$service_deb" | grep -qE 'libmodelclassify|/include/' && fail "the service package carries library files"
dpkg-deb -c "$dev_deb" | grep -qE '/bin/|systemd' && fail "the library package carries service files"
# Owned by root, whatever built it.
dpkg-deb -c "$service_deb" | awk '$2 != "root/root"' | grep . && fail "files not owned by root"
ok "file lists"

# Control data: dependencies found by dpkg-shlibdeps, /etc/default as a
# conffile, executable maintainer scripts.
depends=$(dpkg-deb -f "$service_deb" Depends)
for library in libgrpc++1.51 libprotobuf32 libicu72 libc6; do
  grep -q "$library" <<<"$depends" || fail "Depends lacks $library: $depends"
done
[[ "$(dpkg-deb -f "$service_deb" Version)" == "$version" ]] || fail "package version is not $version"
mkdir "$work/control"
dpkg-deb -e "$service_deb" "$work/control"
grep -qxF /etc/default/model-classification-service "$work/control/conffiles" || fail "/etc/default file is no conffile"
for script in postinst prerm postrm; do
  [[ -x "$work/control/$script" ]] || fail "$script missing or not executable"
  sh -n "$work/control/$script" || fail "$script is not valid sh"
done
ok "control data (Depends: $depends)"

root="$work/root"
dpkg -x "$service_deb" "$root"
unit="$root/usr/lib/systemd/system/model-classification-service.service"
for setting in DynamicUser=yes NoNewPrivileges=yes ProtectSystem=strict PrivateTmp=yes \
  "RestrictAddressFamilies=AF_INET AF_INET6 AF_UNIX" \
  "EnvironmentFile=-/etc/default/model-classification-service" \
  'ExecStart=/usr/bin/model_classification_service $ARGS'; do
  grep -qxF "$setting" "$unit" || fail "unit lacks $setting"
done
grep -q '^ARGS=' "$root/etc/default/model-classification-service" || fail "/etc/default file sets no ARGS"
ok "unit settings and flags file"

# systemd-analyze verify reads the unit as systemd would. The binary it
# names is not installed here, so a copy of the unit names the unpacked one;
# every other line is the package's. An unknown or malformed setting is only
# a warning to it, so any output fails the check. (Documentation= is not
# looked up: the man pages are checked below.)
if ! command -v systemd-analyze >/dev/null; then
  echo "SKIPPED: systemd-analyze verify (systemd-analyze is not installed)"
else
  sed "s|^ExecStart=/usr/bin/|ExecStart=$root/usr/bin/|" "$unit" >"$work/model-classification-service.service"
  systemd-analyze verify --man=no "$work/model-classification-service.service" >"$work/verify.log" 2>&1
  verified=$?
  if [[ $verified -eq 0 && ! -s "$work/verify.log" ]]; then
    ok "systemd-analyze verify"
  elif grep -qE 'Failed to (initialize|set up|allocate) manager|Operation not permitted|Read-only file system' \
    "$work/verify.log"; then
    echo "SKIPPED: systemd-analyze verify cannot run here:"
    sed 's/^/  /' "$work/verify.log"
  else
    fail "systemd-analyze verify (status $verified):"
    cat "$work/verify.log"
  fi
fi

# The unpacked binaries.
bin="$root/usr/bin"
"$bin/model_classification_service" -version | grep -qxE "model_classification_service $version \(commit ([0-9a-f]+|unknown)\)" ||
  fail "service -version"
"$bin/model_classification_service" -h 2>&1 | grep -q -- '-port string' || fail "service -h"
"$bin/model-classify" --version | grep -q "^model-classify $version " || fail "model-classify --version"
"$bin/model-classify" --help | grep -q '^Usage: model-classify' || fail "model-classify --help"
"$bin/model_client" -version | grep -q "^model_client $version " || fail "model_client -version"
answer=$(printf 'gpt-4o\nclaude-3-5-sonnet-20241022\n' | "$bin/model-classify" --format ids)
grep -qP '^gpt-4o\topenai\t' <<<"$answer" || fail "model-classify from the package: $answer"
gzip -t "$root"/usr/share/man/man1/*.1.gz || fail "man pages are not gzip files"
zcat "$root/usr/share/man/man1/model_classification_service.1.gz" | grep -q -- '-port' || fail "service man page lacks -port"
ok "unpacked binaries"

port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
"$bin/model_classification_service" -port "$port" >"$work/service.out" 2>"$work/service.err" &
service_pid=$!
for _ in $(seq 50); do
  grep -q 'starting on port' "$work/service.out" && break
  sleep 0.1
done
"$load_client" -target "127.0.0.1:$port" -health >"$work/health.out" 2>&1 || fail "health: $(cat "$work/health.out")"
answer=$(echo '{"models":[{"id":"gpt-4o","provider":"openai"}]}' | "$bin/model_client" -addr "127.0.0.1:$port")
grep -q '"provider": "openai"' <<<"$answer" || fail "model_client against the unpacked service: $answer"
kill -TERM "$service_pid"
wait "$service_pid"
status=$?
service_pid=
[[ $status -eq 0 ]] || fail "the unpacked service exited $status after SIGTERM: $(tail -n 5 "$work/service.err")"
ok "the unpacked service served on port $port and stopped with status $status"

[[ $failures -eq 0 ]] || { echo "$failures checks failed"; exit 1; }
echo "all checks hold"
