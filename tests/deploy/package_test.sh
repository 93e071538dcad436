#!/usr/bin/env bash
# The Debian packages that `make deb` builds, made afresh by cpack into a
# temporary directory: their file lists and control data, the flags in
# /etc/default, the systemd unit (systemd-analyze verify, where it can run),
# the man pages, the nginx front (nginx -t), and the binaries unpacked with
# dpkg -x: their version and help, a classification, and the unpacked service
# started with the packaged flags, on loopback only, answering a health check
# and a call directly and through the unpacked front, then stopping with exit
# status 0.
#
#   package_test.sh BUILD_DIR LOAD_CLIENT
set -uo pipefail
build=$1
load_client=$2
work=$(mktemp -d)
service_pid=
nginx_pid=
cleanup() {
  [[ -n "$nginx_pid" ]] && kill -KILL "$nginx_pid" 2>/dev/null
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
proxy_deb="$work/out/model-classification-service-proxy_${version}_all.deb"
for deb in "$service_deb" "$dev_deb" "$proxy_deb"; do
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
  /usr/share/man/man1/model_client.1.gz /usr/share/man/man1/model-classification-service.1.gz \
  /usr/share/doc/model-classification-service/CHANGELOG.md
has_files "$dev_deb" \
  /usr/include/modelclassify/modelclassify.h /usr/include/modelclassify/models/proto/models.pb.h \
  /usr/include/modelclassify/models/proto/explanation.pb.h \
  /usr/lib/libmodelclassify.a /usr/lib/cmake/modelclassify/modelclassifyConfig.cmake
proxy_site=/etc/nginx/sites-available/model-classification-service
proxy_snippets=(/etc/nginx/snippets/model-classification-service-{zones,grpc,http}.conf)
has_files "$proxy_deb" "$proxy_site" /etc/nginx/sites-enabled/model-classification-service "${proxy_snippets[@]}"
# Nothing of the library in the service's package, nothing of the service in
# the library's, nothing but nginx's files in the front's.
dpkg-deb -c "$service_deb" | grep -qE 'libmodelclassify|/include/|/nginx/' && fail "the service package carries library or nginx files"
dpkg-deb -c "$dev_deb" | grep -qE '/bin/|systemd' && fail "the library package carries service files"
dpkg-deb -c "$proxy_deb" | awk '$1 !~ /^d/ {print $6}' | grep -v '^\./etc/nginx/' && fail "the proxy package carries files outside /etc/nginx"
# The site is enabled by a link that goes with the package.
dpkg-deb -c "$proxy_deb" |
  grep -qF './etc/nginx/sites-enabled/model-classification-service -> ../sites-available/model-classification-service' ||
  fail "sites-enabled/model-classification-service is no link to the site"
# Owned by root, whatever built it.
for deb in "$service_deb" "$proxy_deb"; do
  dpkg-deb -c "$deb" | awk '$2 != "root/root"' | grep . && fail "$(basename "$deb"): files not owned by root"
done
ok "file lists"

# Control data: dependencies (the service's found by dpkg-shlibdeps), every
# file of /etc a conffile, executable maintainer scripts.
depends=$(dpkg-deb -f "$service_deb" Depends)
for library in libgrpc++1.51 libprotobuf32 libicu72 libc6; do
  grep -q "$library" <<<"$depends" || fail "Depends lacks $library: $depends"
done
[[ "$(dpkg-deb -f "$service_deb" Version)" == "$version" ]] || fail "package version is not $version"
proxy_depends=$(dpkg-deb -f "$proxy_deb" Depends)
for dependency in 'nginx (>= 1.22)' "model-classification-service (= $version)"; do
  grep -qF "$dependency" <<<"$proxy_depends" || fail "proxy Depends lacks $dependency: $proxy_depends"
done
[[ "$(dpkg-deb -f "$proxy_deb" Architecture)" == all ]] || fail "the proxy package is not Architecture: all"
# check_control DEB SCRIPT...: every regular file under /etc is a conffile,
# and the maintainer scripts are executable sh.
check_control() {
  local deb=$1 control
  shift
  control="$work/control-$(basename "$deb" .deb)"
  mkdir "$control"
  dpkg-deb -e "$deb" "$control"
  for path in $(dpkg-deb -c "$deb" | awk '$1 ~ /^-/ {print $6}' | sed -n 's|^\./etc/|/etc/|p'); do
    grep -qxF "$path" "$control/conffiles" 2>/dev/null || fail "$(basename "$deb"): $path is no conffile"
  done
  for script in "$@"; do
    [[ -x "$control/$script" ]] || fail "$(basename "$deb"): $script missing or not executable"
    sh -n "$control/$script" || fail "$(basename "$deb"): $script is not valid sh"
  done
}
check_control "$service_deb" postinst prerm postrm
check_control "$proxy_deb" postinst postrm
ok "control data (Depends: $depends; proxy: $proxy_depends)"

root="$work/root"
dpkg -x "$service_deb" "$root"
dpkg -x "$proxy_deb" "$root"
unit="$root/usr/lib/systemd/system/model-classification-service.service"
for setting in DynamicUser=yes NoNewPrivileges=yes ProtectSystem=strict PrivateTmp=yes \
  "RestrictAddressFamilies=AF_INET AF_INET6 AF_UNIX" \
  "EnvironmentFile=-/etc/default/model-classification-service" \
  'ExecStart=/usr/bin/model_classification_service $ARGS'; do
  grep -qxF "$setting" "$unit" || fail "unit lacks $setting"
done
ok "unit settings"

# The flags as the unit passes them ($ARGS split at blanks), and each flag's
# value as the service reads it: -NAME VALUE or -NAME=VALUE, one dash or
# two, the last one counting; a bare -metrics is "true".
read -ra packaged_args <<<"$(sh -c '. "$1"; printf "%s" "$ARGS"' sh "$root/etc/default/model-classification-service")"
flag() {
  local name=$1 value="" i arg
  for ((i = 0; i < ${#packaged_args[@]}; i++)); do
    arg=${packaged_args[i]#-}
    arg=${arg#-}
    case "$arg" in
      "$name") if [[ $name == metrics ]]; then value=true; else value=${packaged_args[i + 1]-}; fi ;;
      "$name="*) value=${arg#"$name="} ;;
    esac
  done
  printf '%s' "$value"
}
grpc_port=$(flag port)
http_port=$(flag http-port)
[[ "$(flag listen)" == 127.0.0.1 ]] || fail "the flags listen on '$(flag listen)', not on 127.0.0.1 alone: ${packaged_args[*]}"
[[ -n "$grpc_port" && -n "$http_port" ]] || fail "the flags name no gRPC and HTTP port: ${packaged_args[*]}"
[[ "$(flag metrics)" =~ ^(|true|1|t|T|TRUE|True)$ ]] || fail "the flags turn the metrics off: ${packaged_args[*]}"
[[ "$(flag log-level)" == info ]] || fail "the flags log at '$(flag log-level)', not info: ${packaged_args[*]}"
ok "flags file: ${packaged_args[*]}"

# The front's site: its upstreams are the service's ports on loopback, it
# listens on every address on ports of its own, and it takes its limits
# from the snippets.
site="$root$proxy_site"
grep -qE "^ +server 127\.0\.0\.1:$grpc_port;$" "$site" || fail "the site's gRPC upstream is not 127.0.0.1:$grpc_port"
grep -qE "^ +server 127\.0\.0\.1:$http_port;$" "$site" || fail "the site's HTTP upstream is not 127.0.0.1:$http_port"
front_ports=$(sed -nE 's/^ +listen (\[::\]:)?([0-9]+)( http2)?;$/\2\3/p' "$site" | sort | uniq -c | awk '{$1 = $1; print}' | tr '\n' ',')
[[ "$front_ports" == "2 8081,2 8091 http2," ]] ||
  fail "the site does not listen on every IPv4 and IPv6 address on 8091 (HTTP/2) and 8081: $front_ports"
for snippet in "${proxy_snippets[@]}"; do
  grep -qE "^ *include snippets/$(basename "$snippet");$" "$site" || fail "the site does not include $snippet"
done
# What stops a rapid-reset flood or endless headers, on both fronts.
for front in grpc http; do
  for limit in 'limit_req zone=model_classification_calls burst=10000;' \
    'limit_conn model_classification_connections 32;' 'large_client_header_buffers 4 16k;' \
    'client_header_timeout 10s;'; do
    grep -qxF "$limit" "$root/etc/nginx/snippets/model-classification-service-$front.conf" ||
      fail "the $front front lacks $limit"
  done
done
grep -qxF 'http2_max_concurrent_streams 64;' "$root/etc/nginx/snippets/model-classification-service-grpc.conf" ||
  fail "the gRPC front does not bound its streams"
ok "the front's site and limits"

# nginx reads the front as it would once installed: Debian's nginx.conf,
# which includes sites-enabled/*, on a copy of /etc/nginx with the
# package's files and no other site (nginx -t binds no port).
if [[ ! -f /etc/nginx/nginx.conf ]] || ! command -v nginx >/dev/null; then
  echo "SKIPPED: nginx -t and the front's calls (nginx is not installed; scripts/install-deps deb installs it)"
else
  scratch="$work/nginx-check"
  cp -a "$root/etc/nginx" "$scratch"
  cp -a /etc/nginx/nginx.conf /etc/nginx/mime.types /etc/nginx/modules-enabled "$scratch/"
  sed -i "s|/etc/nginx/|$scratch/|g" "$scratch/nginx.conf"
  if nginx -t -c "$scratch/nginx.conf" -e "$work/nginx-t-error.log" >"$work/nginx-t.log" 2>&1; then
    ok "nginx -t of the front in Debian's nginx.conf"
  else
    fail "nginx -t of the front:"
    cat "$work/nginx-t.log"
  fi
fi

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
ok "unpacked binaries"

man1="$root/usr/share/man/man1"
gzip -t "$man1"/*.1.gz || fail "man pages are not gzip files"
# Every page reads without a complaint from groff, and the pages name the
# service's flags, endpoints, signals and front.
if command -v groff >/dev/null; then
  for page in "$man1"/*.1.gz; do
    complaints=$(zcat "$page" | groff -man -ww -z 2>&1)
    [[ -z "$complaints" ]] || fail "$(basename "$page"): $complaints"
  done
fi
service_page=$(zcat "$man1/model_classification_service.1.gz")
for phrase in '\-http\-port' '\-listen' '\-metrics' '\-log\-level' '\-tls\-cert' '\-tls\-client\-ca' \
  '/v1/models:classify' '/v1/models:group' '/healthz' '/metrics' 'the page' GroupModels ModelGroupingService \
  SIGHUP 'mutual TLS' model-classification-service-proxy; do
  grep -qF -- "$phrase" <<<"$service_page" || fail "the service's man page does not mention $phrase"
done
package_page=$(zcat "$man1/model-classification-service.1.gz")
for phrase in '.BR model_classification_service (1)' /etc/default/model-classification-service '127.0.0.1' \
  model-classification-service-proxy 8091 8081 "model-classification-service $version"; do
  grep -qF -- "$phrase" <<<"$package_page" || fail "the man page model-classification-service does not mention $phrase"
done
ok "man pages"

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
# http_get URL: the status on the first line (0 when no answer came), then the body.
http_get() {
  python3 - "$1" <<'EOF'
import sys, urllib.error, urllib.request
try:
    with urllib.request.urlopen(sys.argv[1], timeout=10) as reply:
        status, body = reply.status, reply.read()
except urllib.error.HTTPError as error:
    status, body = error.code, error.read()
except OSError as error:
    status, body = 0, str(error).encode()
print(status)
sys.stdout.write(body.decode(errors="replace"))
EOF
}
# await_file_text FILE TEXT PID: waits until FILE holds TEXT, while PID runs
# and for 10 s at most.
await_file_text() {
  local deadline=$((SECONDS + 10))
  until grep -q "$2" "$1" 2>/dev/null; do
    kill -0 "$3" 2>/dev/null && ((SECONDS < deadline)) || return 1
    sleep 0.05
  done
}

# The unpacked service with the packaged flags, on free ports (the last
# -port and -http-port count).
port=$(free_port)
service_http_port=$(free_port)
"$bin/model_classification_service" "${packaged_args[@]}" -port "$port" -http-port "$service_http_port" \
  >"$work/service.out" 2>"$work/service.err" &
service_pid=$!
await_file_text "$work/service.out" 'starting on port' "$service_pid" ||
  fail "the service did not start: $(cat "$work/service.err")"
"$load_client" -target "127.0.0.1:$port" -health >"$work/health.out" 2>&1 || fail "health: $(cat "$work/health.out")"
answer=$(echo '{"models":[{"id":"gpt-4o","provider":"openai"}]}' | "$bin/model_client" -addr "127.0.0.1:$port")
grep -q '"provider": "openai"' <<<"$answer" || fail "model_client against the unpacked service: $answer"
[[ "$(http_get "http://127.0.0.1:$service_http_port/metrics" | head -n 1)" == 200 ]] || fail "no /metrics on the HTTP face"
# Both faces listen on loopback and nowhere else (gRPC's IPv6 socket shows
# 127.0.0.1 as ::ffff:127.0.0.1).
if ! command -v ss >/dev/null; then
  echo "SKIPPED: the service's listening addresses (ss is not installed; nginx brings it)"
else
  listening=$(ss -Hltnp | grep -F "pid=$service_pid," | awk '{print $4}' | sort)
  [[ $(grep -c . <<<"$listening") -eq 2 ]] || fail "the service does not listen on two ports: $listening"
  grep -vE '^(127\.0\.0\.1|\[::ffff:127\.0\.0\.1\]):[0-9]+$' <<<"$listening" && fail "the service listens beyond loopback"
fi
ok "the unpacked service with the packaged flags serves gRPC, HTTP and /metrics on loopback only: $(tr '\n' ' ' <<<"${listening:-}")"

# The unpacked front, on free loopback ports in place of its own, with
# upstreams on the service's ports here: gRPC calls, the HTTP API, the page
# and /metrics through it.
check_front() {
  local front="$work/front" front_grpc front_http moved
  local front_site="$front/sites-available/model-classification-service"
  cp -a "$root/etc/nginx" "$front"
  front_grpc=$(free_port)
  front_http=$(free_port)
  sed -i -E -e "s/^( +server 127\.0\.0\.1:)$grpc_port;$/\1$port;/" \
    -e "s/^( +server 127\.0\.0\.1:)$http_port;$/\1$service_http_port;/" \
    -e "s/^( +listen )8091 http2;$/\1127.0.0.1:$front_grpc http2;/" \
    -e "s/^( +listen )8081;$/\1127.0.0.1:$front_http;/" \
    -e '/^ +listen \[::\]/d' "$front_site"
  moved=$(grep -cxE " +(listen 127\.0\.0\.1:($front_grpc http2|$front_http)|server 127\.0\.0\.1:($port|$service_http_port));" \
    "$front_site")
  # Started only when the site listens on those two loopback ports alone:
  # the test opens no port to the network.
  if [[ $moved -ne 4 || $(grep -cE '^ +(listen|server) ' "$front_site") -ne 4 ]]; then
    fail "the site's ports could not be moved to loopback for the test: $(grep -E '^ +(listen|server) ' "$front_site")"
    return
  fi
  mkdir -p "$front/tmp" "$front/logs"
  cat >"$front/nginx.conf" <<EOF
worker_processes 1;
pid $front/nginx.pid;
error_log $front/logs/error.log;
events {}
http {
  access_log off;
  client_body_temp_path $front/tmp/body;
  proxy_temp_path $front/tmp/proxy;
  fastcgi_temp_path $front/tmp/fastcgi;
  uwsgi_temp_path $front/tmp/uwsgi;
  scgi_temp_path $front/tmp/scgi;
  include sites-enabled/*;
}
EOF
  nginx -p "$front" -c "$front/nginx.conf" -e "$front/logs/error.log" -g 'daemon off;' 2>"$work/nginx.err" &
  nginx_pid=$!
  # nginx writes its pid file once it listens.
  if ! await_file_text "$front/nginx.pid" . "$nginx_pid"; then
    fail "the front did not start: $(cat "$work/nginx.err" "$front/logs/error.log")"
    return
  fi
  "$load_client" -target "127.0.0.1:$front_grpc" -health >"$work/front-health.out" 2>&1 ||
    fail "health through the front: $(cat "$work/front-health.out")"
  answer=$(echo '{"models":[{"id":"gpt-4o","provider":"openai"}]}' | "$bin/model_client" -addr "127.0.0.1:$front_grpc")
  grep -q '"provider": "openai"' <<<"$answer" || fail "model_client through the front: $answer"
  for path in /healthz / /metrics; do
    reply=$(http_get "http://127.0.0.1:$front_http$path")
    [[ "$(head -n 1 <<<"$reply")" == 200 ]] || fail "GET $path through the front: $reply"
  done
  grep -q '"SERVING"' <<<"$(http_get "http://127.0.0.1:$front_http/healthz")" ||
    fail "/healthz through the front does not say SERVING"
  kill -QUIT "$nginx_pid"
  wait "$nginx_pid"
  nginx_pid=
  ok "the front passes gRPC and HTTP calls to the service (front on ports $front_grpc and $front_http)"
}
command -v nginx >/dev/null && check_front

kill -TERM "$service_pid"
wait "$service_pid"
status=$?
service_pid=
[[ $status -eq 0 ]] || fail "the unpacked service exited $status after SIGTERM: $(tail -n 5 "$work/service.err")"
ok "the unpacked service stopped with status $status"

[[ $failures -eq 0 ]] || { echo "$failures checks failed"; exit 1; }
echo "all checks hold"
