#!/usr/bin/env bash
# The shared library exports its start and stop in namespace zelaudiofilters and no symbol of
# the platform libraries it links.
set -euo pipefail
lib=$1
symbols=$(nm -D --defined-only -C "$lib" | cut -d' ' -f3-)
grep -qx 'zelaudiofilters::Initialize()' <<<"$symbols" || { echo "Initialize not exported"; exit 1; }
grep -qx 'zelaudiofilters::Terminate()' <<<"$symbols" || { echo "Terminate not exported"; exit 1; }
leaks=$(grep -E '^(zel|zelaudiofilterhost|zelmediatypes|dsp|accelerate)::' <<<"$symbols" || true)
if [ -n "$leaks" ]; then
  echo "platform symbols exported:"; echo "$leaks" | head -20; exit 1
fi
echo "exports ok"
