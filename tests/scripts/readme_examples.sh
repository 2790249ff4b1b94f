#!/bin/sh
# Every console example of the README (a ```telvoran block) runs as written on
# the shipped demonstration instrument.
. "$(dirname "$0")/common.inc"

dir=$WORK/prog
prepare "$dir"

awk -v dir="$WORK" '
    /^```telvoran$/ { n++; f = dir "/example" n ".txt"; inside = 1; next }
    /^```$/ { inside = 0; next }
    inside { print > f }
' "$TELVORAN_SOURCE_DIR/README.md"
set -- "$WORK"/example*.txt
[ -f "$1" ] || fail "the README has no console example"
for example in "$@"; do
    name=$(basename "$example" .txt)
    TELVORAN_PROGRAM_DIR=$dir timeout -s KILL 120 "$TELVORAN_BIN" --script "$example" --fast \
        >"$WORK/$name.out" 2>"$WORK/$name.err" </dev/null
    status=$?
    [ "$status" -eq 0 ] || fail "$name of the README ended with status $status"
done
echo ok
