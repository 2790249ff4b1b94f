#!/bin/sh
# The saved motor positions across runs of the real program: what MIRANTEX.COR
# holds at start is what the motors are taken to be at, and the exit writes it
# back. A damaged file is reported, set aside as MIRANTEX.COR.BAD, and the
# run goes on from the middle of every motor's range.
. "$(dirname "$0")/common.inc"

dir=$WORK/prog
prepare "$dir"
cr=$(printf '\r')
{
    for v in " 30000.5" " 40000" " 50000" " 60000" " 70000.25" " 12.5" " 87.75" " 10.125" " 3" \
             " 0" " 0" " 0" " 0" "-2.5" " 0" " 0" " 0" "-4" \
             '"LDE1"' '"PET"' '"LIF"' '"PET"' '"PET"'; do
        printf '%s\r\n' "$v"
    done
} >"$dir/MIRANTEX.COR"
cp "$dir/MIRANTEX.COR" "$WORK/saved.cor"

start first "$dir"
ready first
stop "$PID"
[ "$STATUS" -eq 0 ] || fail "exit status $STATUS"
cmp -s "$dir/MIRANTEX.COR" "$WORK/saved.cor" || fail "positions changed over a run: $(cat "$dir/MIRANTEX.COR")"
[ -s "$dir/MIRANTEX.ERR" ] && fail "unexpected reports: $(cat "$dir/MIRANTEX.ERR")"

# A file cut short.
printf ' 30000.5\r\n 40000\r\n' >"$dir/MIRANTEX.COR"
start second "$dir"
ready second
grep -q "RecalbLoadCrystalMotorPositions\] The saved motor positions in .*MIRANTEX.COR cannot be used: expected 9 motor positions, 9 position offsets and 5 crystals; the file ends after 2 of 23 values" \
    "$WORK/second.err" || fail "no report of the damaged file"
[ -f "$dir/MIRANTEX.COR.BAD" ] || fail "the damaged file was not kept"
grep -q "cannot be used" "$dir/MIRANTEX.ERR" || fail "the report is not in MIRANTEX.ERR"
stop "$PID"
[ "$STATUS" -eq 0 ] || fail "exit status $STATUS"
head -n 1 "$dir/MIRANTEX.COR" | grep -q "^ 54000$cr\$" || fail "not the middle of the range: $(head -n 1 "$dir/MIRANTEX.COR")"
sed -n 19p "$dir/MIRANTEX.COR" | grep -q "^\"TAP\"$cr\$" || fail "not the first crystal: $(sed -n 19p "$dir/MIRANTEX.COR")"
echo "ok"
