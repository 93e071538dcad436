#!/usr/bin/env bash
# Installs the build into a temporary prefix, builds examples/ against the
# installed package alone, runs the example and compares what it prints.
#
#   install_example_test.sh BUILD_DIR SOURCE_DIR [FLAGS]
#
# FLAGS are compiler and linker flags for the example, such as the
# sanitizers that the installed library was built with.
set -euo pipefail
build=$1
source=$2
flags=${3:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

run() {  # run LOG COMMAND...: the command's output only when it fails
  local log=$1
  shift
  "$@" >"$work/$log" 2>&1 || { cat "$work/$log"; echo "failed: $*"; exit 1; }
}

run install.log cmake --install "$build" --prefix "$work/prefix"
for file in include/modelclassify/modelclassify.h include/modelclassify/models/proto/models.pb.h; do
  [[ -f "$work/prefix/$file" ]] || { echo "not installed: $file"; exit 1; }
done
run configure.log cmake -S "$source/examples" -B "$work/build" -DCMAKE_PREFIX_PATH="$work/prefix" \
  -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags"
run build.log cmake --build "$work/build"
"$work/build/classify_example" >"$work/output.txt"
diff -u "$source/tests/library/testdata/example_output.txt" "$work/output.txt"
echo "example built against $work/prefix and ran as expected"
