#!/bin/sh
# scripts/run-sim with the interface types driven through driver libraries:
# 6 (SX50) and 8 (Elionix spectrometer with the EDAX stage), their library
# settings set to "simulated" so that the program drives the simulated
# instrument in-process. A move and count script end to end for each, then a
# library call that fails: the script ends at its line with a non-zero status
# and the library's message, and the saved positions stay whole.
. "$(dirname "$0")/common.inc"
: "${TELVORAN_SIM_BIN:?}"
export TELVORAN_BUILD_DIR=$TELVORAN_BINARY_DIR

run() {  # run TYPE NAME [driver fault]: $WORK/NAME.txt through run-sim on a fresh directory; status in STATUS
    TELVORAN_SIM_DRIVER_FAULT=${3:-} timeout -s KILL 120 sh "$TELVORAN_SOURCE_DIR/scripts/run-sim" "$1" \
        --script "$WORK/$2.txt" --fast >"$WORK/$2.out" 2>"$WORK/$2.err" </dev/null
    STATUS=$?
}
# run_in DIR TYPE NAME [fault]: the same on an existing program directory.
run_in() {
    TELVORAN_PROGRAM_DIR=$1 TELVORAN_SIM_DRIVER_FAULT=${4:-} timeout -s KILL 120 sh "$TELVORAN_SOURCE_DIR/scripts/run-sim" "$2" \
        --script "$WORK/$3.txt" --fast >"$WORK/$3.out" 2>"$WORK/$3.err" </dev/null
    STATUS=$?
}
result_lines() { grep -cE '^ *[0-9.]+( +[0-9.]+)+ *$' "$WORK/$1.out"; }

# 1. SX50: five spectrometers, stage X, Y, Z (in the instrument's steps, micrometres).
cat >"$WORK/sx50.txt" <<'SCRIPT'
move Sp2 48000
stage 30000 40000
setup 2 Fe ka
count 1
where
SCRIPT
run 6 sx50
[ "$STATUS" -eq 0 ] || fail "the SX50 script ended with status $STATUS"
grep -q "^Spectrometer 2 on peak for Fe ka at" "$WORK/sx50.out" || fail "SX50: no setup line"
[ "$(result_lines sx50)" -ge 1 ] || fail "SX50: no count result line"
line=$(grep -A1 '^     Sp1     Sp2' "$WORK/sx50.out" | tail -n 1)
x=$(echo "$line" | awk '{print $6}')
awk -v v="$x" 'BEGIN { exit !(v == 30000) }' || fail "SX50: X is at $x, not at 30000"

# A PHA scan in windows of 0.2 V on the Fe Ka line counts (the library takes
# 16-bit values: the fitted factors give it millivolts, not whole volts).
cat >"$WORK/sx50pha.txt" <<'SCRIPT'
moveto Sp2 Fe ka
pha 1 1 4 32 1700
pha 2 1 4 32 1700
pha 3 1 4 32 1700
pha 4 1 4 32 1700
pha 5 1 4 32 1700
phascan 20 1
SCRIPT
run 6 sx50pha
[ "$STATUS" -eq 0 ] || fail "the SX50 PHA scan ended with status $STATUS"
rows=$(grep -A21 '^PHA distribution' "$WORK/sx50pha.out" | tail -n 20)
[ "$(echo "$rows" | wc -l)" -eq 20 ] || fail "SX50: not 20 interval lines"
echo "$rows" | awk '{ n += $3 } END { exit !(n > 100) }' || fail "SX50: spectrometer 2 counted nothing in the PHA scan: $rows"

# 2. Elionix with the EDAX stage: one spectrometer (millimetres on its Rowland circle), stage X, Y, Z, W.
cat >"$WORK/elionix.txt" <<'SCRIPT'
move Sp2 210
stage 30 40
setup 1 Fe ka
count 1
where
SCRIPT
run 8 elionix
[ "$STATUS" -eq 0 ] || fail "the Elionix script ended with status $STATUS"
grep -q "Elionix DLL Spectrometer Interface Initialized" "$WORK/elionix.out" || fail "Elionix: the interface was not started"
grep -q "Edax Stage initialized" "$WORK/elionix.out" || fail "Elionix: the EDAX stage was not opened"
grep -q "^Spectrometer 1 on peak for Fe ka at" "$WORK/elionix.out" || fail "Elionix: no setup line"
[ "$(result_lines elionix)" -ge 1 ] || fail "Elionix: no count result line"
grep -q "Closing Edax Stage interface" "$WORK/elionix.out" || fail "Elionix: the EDAX stage was not closed"

# 3. A failing library call ends the script at its line with the library's message.
dir=$WORK/prog6
prepare "$dir"
"$TELVORAN_SIM_BIN" --type 6 --program-dir "$dir" --fit --configure >/dev/null 2>&1 || fail "cannot configure $dir for the SX50"
echo "count 1" >"$WORK/sx50fail.txt"
run_in "$dir" 6 sx50fail "fail:SX_ReadCounter@0"
[ "$STATUS" -ne 0 ] || fail "a failing counter read did not end the SX50 script"
grep -q "Internal driver error" "$WORK/sx50fail.out" "$WORK/sx50fail.err" || fail "SX50: no library message"
grep -q "line 1" "$WORK/sx50fail.out" "$WORK/sx50fail.err" || fail "SX50: the script did not end at line 1"
[ -s "$dir/MIRANTEX.COR" ] || fail "SX50: the saved positions were lost"

dir=$WORK/prog8
prepare "$dir"
"$TELVORAN_SIM_BIN" --type 8 --program-dir "$dir" --fit --configure >/dev/null 2>&1 || fail "cannot configure $dir for the Elionix"
echo "move Sp2 220" >"$WORK/elifail.txt"
run_in "$dir" 8 elifail "fail:Wssp@1*1=-2"
[ "$STATUS" -ne 0 ] || fail "a failing spectrometer move did not end the Elionix script"
grep -q "Limit error" "$WORK/elifail.out" "$WORK/elifail.err" || fail "Elionix: no library message"
[ -s "$dir/MIRANTEX.COR" ] || fail "Elionix: the saved positions were lost"
echo ok
