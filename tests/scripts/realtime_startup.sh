#!/bin/sh
# The program starts on the demonstration instrument (interface start-up,
# default state, position timer) and keeps running: no message, no error file.
set -u
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
TELVORAN_BUILD_DIR=$TELVORAN_BINARY_DIR sh "$TELVORAN_SOURCE_DIR/scripts/prepare-program-dir" "$dir" || exit 1
TELVORAN_PROGRAM_DIR="$dir" TELVORAN_NONINTERACTIVE=1 QT_QPA_PLATFORM=offscreen \
  timeout -s KILL 4 "$TELVORAN_BIN" >"$dir/out.txt" 2>"$dir/err.txt"
rc=$?
if [ "$rc" -ne 137 ]; then
  echo "program ended by itself with status $rc"; cat "$dir/err.txt"; exit 1
fi
if grep -q '^\[' "$dir/err.txt"; then
  echo "a message was shown:"; grep '^\[' "$dir/err.txt"; exit 1
fi
if [ -s "$dir/MIRANTEX.ERR" ]; then
  echo "error file written:"; cat "$dir/MIRANTEX.ERR"; exit 1
fi
echo "running after 4 s, no message"
