#!/bin/sh
# The automation console on the real program and the shipped demonstration
# instrument: a move and `where`, a count cycle's result line, a refused
# out-of-limits move, an unknown command, and --fast refused for a real instrument.
. "$(dirname "$0")/common.inc"

dir=$WORK/prog
prepare "$dir"

# 1. A move, then where: the motor is at its target and the exit saved it.
cat >"$WORK/move.txt" <<'SCRIPT'
# one spectrometer and the stage
move Sp1 41000
stage 20 30
where
SCRIPT
run_script move
[ "$STATUS" -eq 0 ] || fail "move script ended with status $STATUS"
grep -q '^     Sp1     Sp2' "$WORK/move.out" || fail "where printed no motor labels"
line=$(grep -A1 '^     Sp1     Sp2' "$WORK/move.out" | tail -n 1)
sp1=$(echo "$line" | awk '{print $1}')
awk -v v="$sp1" 'BEGIN { exit !(v > 40900 && v < 41100) }' || fail "Sp1 is at $sp1, not near 41000"
x=$(echo "$line" | awk '{print $6}')
awk -v v="$x" 'BEGIN { exit !(v > 19.9 && v < 20.1) }' || fail "X is at $x, not near 20"
head -n 1 "$dir/MIRANTEX.COR" | awk '{ exit !($1 > 40900 && $1 < 41100) }' || fail "MIRANTEX.COR does not hold the new position"

# 2. A count cycle (fast simulation): one result line per cycle.
cat >"$WORK/count.txt" <<'SCRIPT'
setup 2 Fe ka
mode MoveToOffPeaks on
mode MeasureOffPeaks on
count 2
SCRIPT
run_script count --fast
[ "$STATUS" -eq 0 ] || fail "count script ended with status $STATUS"
grep -q "^Spectrometer 2 on peak for Fe ka at" "$WORK/count.out" || fail "no setup line"
n=$(grep -cE '^ *[0-9.]+( +[0-9.]+){5} +[0-9.]+ *$' "$WORK/count.out")
[ "$n" -eq 2 ] || fail "$n result lines instead of 2"
# A heading names every column with its unit, once, before the first result
# line, and each name ends where its column ends.
grep -q '^    Beam      Sp1      Sp2      Sp3      Sp4      Sp5 Absorbed$' "$WORK/count.out" || fail "no column names"
grep -q '^      nA   counts   counts   counts   counts   counts       nA$' "$WORK/count.out" || fail "no units"
[ "$(grep -c '^    Beam ' "$WORK/count.out")" -eq 1 ] || fail "the heading is repeated although the columns did not change"
h=$(grep -n '^    Beam ' "$WORK/count.out" | head -n 1 | cut -d: -f1)
r=$(grep -nE '^ *[0-9.]+( +[0-9.]+){5} +[0-9.]+ *$' "$WORK/count.out" | head -n 1 | cut -d: -f1)
[ "$h" -lt "$r" ] || fail "the heading does not come before the first result line"
names=$(grep '^    Beam ' "$WORK/count.out")
first=$(grep -E '^ *[0-9.]+( +[0-9.]+){5} +[0-9.]+ *$' "$WORK/count.out" | head -n 1)
[ "${#names}" -eq "${#first}" ] || fail "the heading (${#names} characters) and the result line (${#first}) do not line up"

# 2b. Columns that change (time stamps) get a new heading before their lines.
cat >"$WORK/stamp.txt" <<'SCRIPT'
count
mode UseTimeStamp on
count
count
SCRIPT
run_script stamp --fast
[ "$STATUS" -eq 0 ] || fail "time stamp script ended with status $STATUS"
[ "$(grep -c '^    Beam ' "$WORK/stamp.out")" -eq 2 ] || fail "not one heading per set of columns"
grep -q ' Absorbed  Date and time$' "$WORK/stamp.out" || fail "no time column named"

# 3. A move outside the limits is refused before line 1 runs: nothing runs,
# and the beam is left blanked.
cat >"$WORK/limits.txt" <<'SCRIPT'
faraday out
where
move 1 999999
where
SCRIPT
run_script limits --fast
[ "$STATUS" -eq 3 ] || fail "out-of-limits move was not refused by the check (status $STATUS)"
grep -q "^Script line 3: move: position 999999 is outside the limits of motor Sp1 (20000 to 88000)$" "$WORK/limits.err" ||
    fail "no limits message naming the line"
[ "$(grep -c '^     Sp1     Sp2' "$WORK/limits.out")" -eq 0 ] || fail "lines before the refused one ran"
grep -q "^Script ended early (nothing was run because of the lines reported). As a precaution after that, the program inserted the Faraday cup.$" \
    "$WORK/limits.out" || fail "the beam was not blanked after the refusal, or the line does not say so"

# 4. An unknown command stops the script before anything runs; every bad line
# is reported, not only the first.
cat >"$WORK/unknown.txt" <<'SCRIPT'
move 1 42000
frobnicate 3
count zero
SCRIPT
run_script unknown --fast
[ "$STATUS" -ne 0 ] || fail "unknown command accepted"
grep -q '^Script line 2: unknown command "frobnicate"' "$WORK/unknown.err" || fail "the unknown command is not reported"
grep -q '^Script line 3: count takes a number of cycles' "$WORK/unknown.err" || fail "the second bad line is not reported"
head -n 1 "$dir/MIRANTEX.COR" | awk '{ exit !($1 < 41500) }' || fail "the first line ran although line 2 is bad"

# 5. help lists the commands from the table.
printf 'help\nhelp stage\n' >"$WORK/help.txt"
run_script help --fast
[ "$STATUS" -eq 0 ] || fail "help ended with status $STATUS"
grep -q '^  move MOTOR POSITION' "$WORK/help.out" || fail "help does not list move"
grep -q '^  count \[N\]' "$WORK/help.out" || fail "help does not list count"
[ "$(grep -c '^  stage X Y' "$WORK/help.out")" -eq 2 ] || fail "help stage does not describe stage"

# 6. --fast is refused for a real instrument, before anything starts.
sed -i 's/^InterfaceType=.*/InterfaceType=7/' "$dir/MIRANTEX.INI"
run_script count --fast
[ "$STATUS" -ne 0 ] || fail "--fast accepted for a real instrument"
grep -q -- "--fast runs only on the demonstration instrument" "$WORK/count.err" || fail "no refusal message"
echo ok
