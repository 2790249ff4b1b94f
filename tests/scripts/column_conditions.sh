#!/bin/sh
# The automation console with the column condition table and the Faraday cup
# on the stage, on the real program and the shipped demonstration instrument:
# `columns` lists COLUMN.DAT, `conditions NAME` sets its values, an unknown
# name is refused before anything runs, and `beam` reads the beam at the cup
# and brings the stage back.
. "$(dirname "$0")/common.inc"

dir=$WORK/prog
prepare "$dir"
printf 'Ti15kV      40      25      100     0.5     \r\nFe20kV      40      20      30      1       \r\n' >"$dir/COLUMN.DAT"
sed -i 's/^FaradayStagePresent=.*/FaradayStagePresent=1/' "$dir/MIRANTEX.INI"

run() {  # run NAME: the script $WORK/NAME.txt (fast); status in STATUS
    TELVORAN_PROGRAM_DIR=$dir timeout -s KILL 120 "$TELVORAN_BIN" --script "$WORK/$1.txt" --fast \
        >"$WORK/$1.out" 2>"$WORK/$1.err" </dev/null
    STATUS=$?
}

# 1. The table, a name from it (any case), and where shows its values.
cat >"$WORK/names.txt" <<'SCRIPT'
columns
conditions ti15kv
where
SCRIPT
run names
[ "$STATUS" -eq 0 ] || fail "names script ended with status $STATUS"
grep -q "^Column condition table .*COLUMN.DAT:" "$WORK/names.out" || fail "columns printed no heading"
grep -q "^Fe20kV            40      20      30       1" "$WORK/names.out" || fail "columns did not list Fe20kV"
grep -q "^Column condition ti15kv: takeoff 40, kilovolts 25, beam current 100 nA, beam size 0.5 microns" \
    "$WORK/names.out" || fail "conditions NAME did not report the values it set"
grep -q "^Column conditions: takeoff 40, kilovolts 25, beam current 100 nA, beam size 0.5 microns" \
    "$WORK/names.out" || fail "where does not show the values of the name"

# 2. An unknown name stops the script before anything runs.
cat >"$WORK/unknown.txt" <<'SCRIPT'
conditions 20 30 1
conditions Cu25kV
SCRIPT
run unknown
[ "$STATUS" -ne 0 ] || fail "an unknown column condition was accepted"
grep -q '^Script line 2: conditions: No column condition "Cu25kV" in .*COLUMN.DAT' "$WORK/unknown.err" ||
    fail "the unknown name is not reported"

# 3. The beam read at the Faraday cup on the stage; the stage comes back.
cat >"$WORK/beam.txt" <<'SCRIPT'
stage 20 30
beam
where
SCRIPT
run beam
[ "$STATUS" -eq 0 ] || fail "beam script ended with status $STATUS"
grep -q "^Beam current:" "$WORK/beam.out" || fail "no beam reading"
line=$(grep -A1 '^     Sp1     Sp2' "$WORK/beam.out" | tail -n 1)
x=$(echo "$line" | awk '{print $6}')
y=$(echo "$line" | awk '{print $7}')
awk -v x="$x" -v y="$y" 'BEGIN { exit !(x > 19.9 && x < 20.1 && y > 29.9 && y < 30.1) }' ||
    fail "the stage is at $x $y after the beam reading, not back at 20 30"
echo ok
