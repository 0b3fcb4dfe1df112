#!/usr/bin/env bash
# Installs the built tree under a fresh prefix, then builds the consumer program against it
# twice, through the CMake package and through pkg-config, and runs both.
set -euo pipefail
build=$1 work=$2 consumer=$3
rm -rf "$work"
cmake --install "$build" --prefix "$work/prefix" >/dev/null
test -x "$work/prefix/bin/zelhost"
"$work/prefix/bin/zelhost" list >/dev/null
cmake -S "$consumer" -B "$work/cmake" -DCMAKE_PREFIX_PATH="$work/prefix" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$work/cmake" >/dev/null
"$work/cmake/consumer"
pc_dir=$(dirname "$(find "$work/prefix" -name zelaudiofilters.pc | head -1)")
# shellcheck disable=SC2046
c++ -std=c++20 "$consumer/main.cpp" -o "$work/pkgconfig-consumer" \
  $(PKG_CONFIG_PATH="$pc_dir" pkg-config --cflags --libs zelaudiofilters)
"$work/pkgconfig-consumer"
