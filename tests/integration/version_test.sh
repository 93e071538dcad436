#!/usr/bin/env bash
# Every binary's version flag prints "NAME VERSION (commit HASH)" and exits 0:
# the version is the project's and the top release of CHANGELOG.md, the hash
# that of the checked-out sources (or "unknown" outside git).
#
#   version_test.sh SOURCE_DIR PROJECT_VERSION NAME=BINARY FLAG...
set -uo pipefail
source=$1
version=$2
shift 2

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

released=$(sed -n 's/^## \([0-9][0-9.]*\) .*/\1/p' "$source/CHANGELOG.md" | head -n 1)
[[ "$released" == "$version" ]] || fail "CHANGELOG.md's top release is '$released', the project's version $version"

commit=unknown
if top=$(git -C "$source" rev-parse --show-toplevel 2>/dev/null) &&
  [[ "$(realpath "$top")" == "$(realpath "$source")" ]]; then
  commit=$(git -C "$source" rev-parse --short=12 HEAD)
fi

for spec in "$@"; do
  name=${spec%%=*}
  rest=${spec#*=}
  binary=${rest% *}
  flag=${rest##* }
  err=$(mktemp)
  out=$("$binary" "$flag" 2>"$err")
  status=$?
  want="$name $version (commit $commit)"
  if [[ $status -ne 0 ]]; then
    fail "$binary $flag exited $status: $(cat "$err")"
  elif [[ "$out" != "$want" ]]; then
    fail "$binary $flag printed '$out', expected '$want'"
  else
    echo "ok: $binary $flag: $out"
  fi
  rm -f "$err"
done
[[ $failures -eq 0 ]]
