#!/bin/sh
# The console commands of the stage positions on the real program and the
# shipped demonstration instrument with its sample position database:
# `position list`, `position go` reaching the stored position, a traverse count
# writing one result line per point, and the refusals (a stored position outside
# the stage, a sample that is not there, a traverse of one point).
. "$(dirname "$0")/common.inc"

dir=$WORK/prog
prepare "$dir"
[ -f "$dir/POSITION.MDB" ] || fail "prepare-program-dir did not place POSITION.MDB"
[ -f "$dir/STAGEMAP.WMF" ] || fail "prepare-program-dir did not place STAGEMAP.WMF"

run() {  # run NAME: the script $WORK/NAME.txt (fast simulation); status in STATUS
    TELVORAN_PROGRAM_DIR=$dir timeout -s KILL 120 "$TELVORAN_BIN" --script "$WORK/$1.txt" --fast \
        >"$WORK/$1.out" 2>"$WORK/$1.err" </dev/null
    STATUS=$?
}

# stage position of axis N (1 X, 2 Y) in the last `where` of OUT
axis() {
    grep -A1 '^     Sp1     Sp2' "$WORK/$1.out" | tail -n 1 | awk -v n="$2" '{print $(5 + n)}'
}

near() {  # near VALUE TARGET
    awk -v v="$1" -v t="$2" 'BEGIN { d = v - t; if (d < 0) d = -d; exit !(d < 0.01) }'
}

# 1. The list of one type, with the number of positions of each sample.
printf 'position list unknowns\n' >"$WORK/list.txt"
run list
[ "$STATUS" -eq 0 ] || fail "position list ended with status $STATUS"
grep -q '^Un    1 Fid  1 Basalt BHV-1 thin section  (5 positions)$' "$WORK/list.out" || fail "the basalt is not listed"
[ "$(grep -c '^Un ' "$WORK/list.out")" -eq 3 ] || fail "not three unknowns"
grep -q '^Number of Positions = 11$' "$WORK/list.out" || fail "no position count"

# 2. position go by name and by tag and number: the stage reaches the stored position.
cat >"$WORK/go.txt" <<'SCRIPT'
position go "basalt bhv-1 THIN section" 3
where
position go St7
where
SCRIPT
run go
[ "$STATUS" -eq 0 ] || fail "position go ended with status $STATUS"
grep -q '^Stage at position 3 of Un 1 Basalt BHV-1 thin section: X 7' "$WORK/go.out" ||
    fail "no arrival line for the basalt"
first=$(grep -A1 '^     Sp1     Sp2' "$WORK/go.out" | sed -n 2p)
near "$(echo "$first" | awk '{print $6}')" 73 || fail "X is not at the basalt's third position: $first"
near "$(echo "$first" | awk '{print $7}')" 75.5 || fail "Y is not at the basalt's third position: $first"
near "$(axis go 1)" 36 || fail "X is not at the iron standard"
near "$(axis go 2)" 86 || fail "Y is not at the iron standard"

# 3. Counting along a three-point traverse: three result lines, the stage at the last point.
cat >"$WORK/traverse.txt" <<'SCRIPT'
traverse 20 30 24 33 3
count
where
SCRIPT
run traverse
[ "$STATUS" -eq 0 ] || fail "traverse count ended with status $STATUS"
grep -q '^Stage traverse of 3 points from 20, 30, .* to 24, 33, .*, step 2500 microns; Use Stage Traverse on$' "$WORK/traverse.out" ||
    fail "no traverse line"
n=$(grep -cE '^ *[0-9.]+( +[0-9.]+){5} +[0-9.]+ *$' "$WORK/traverse.out")
[ "$n" -eq 3 ] || fail "$n result lines instead of 3"
near "$(axis traverse 1)" 24 || fail "X is not at the last traverse point"
near "$(axis traverse 2)" 33 || fail "Y is not at the last traverse point"

# 4. Refusals: a traverse of one point, a stored position outside the stage, a
# sample name that looks like SQL (found as text: there is no such sample).
printf 'traverse 20 30 24 33 1\n' >"$WORK/onepoint.txt"
run onepoint
[ "$STATUS" -ne 0 ] || fail "a traverse of one point was accepted"
grep -q 'traverse: a traverse has at least two points' "$WORK/onepoint.err" || fail "no one-point message"

sqlite3 "$dir/POSITION.MDB" "UPDATE Position SET StageX = 150 WHERE PosToRow = 12 AND PosOrder = 1" ||
    fail "sqlite3 could not change the database"
cat >"$WORK/outside.txt" <<'SCRIPT'
where
position go "Slag sample 7"
SCRIPT
run outside
[ "$STATUS" -ne 0 ] || fail "a position outside the stage was driven to"
grep -q 'The stored X stage position 150 is outside the stage limits' "$WORK/outside.err" || fail "no limits message"

cat >"$WORK/hostile.txt" <<'SCRIPT'
position go "x'; DROP TABLE Sample; --"
SCRIPT
run hostile
[ "$STATUS" -ne 0 ] || fail "a sample that is not there was found"
grep -q "No position sample x'; DROP TABLE Sample; -- in" "$WORK/hostile.err" || fail "no message for the missing sample"
[ "$(sqlite3 "$dir/POSITION.MDB" 'SELECT COUNT(*) FROM Sample')" -eq 13 ] || fail "the database lost samples"
echo ok
