#!/bin/sh
# scripts/run-sim with interface type 1 (HX): the motion controller and the
# counter-timer and PHA boards simulated in-process, the JEOL column on a pty
# pair. A move-and-count script end to end, then column faults: each ends the
# script at its line with a clear message within a bounded time and leaves the
# beam blanked.
. "$(dirname "$0")/common.inc"
: "${TELVORAN_SIM_BIN:?}"
export TELVORAN_BUILD_DIR=$TELVORAN_BINARY_DIR

dir=$WORK/prog
prepare "$dir"
"$TELVORAN_SIM_BIN" --type 1 --program-dir "$dir" --fit-only || fail "the program directory cannot be fitted to HX"
sed -i 's/^\[Serial\]/[Serial]\nSerialTimeout=2/' "$dir/MIRANTEX.INI"

run() {  # run NAME [fault]: the script $WORK/NAME.txt through run-sim 1; status in STATUS, seconds in SECONDS_TAKEN
    name=$1
    start=$(date +%s)
    TELVORAN_PROGRAM_DIR=$dir TELVORAN_SIM_FAULT=${2:-} \
        TELVORAN_SIM_ARGS="--speed 20 --composition Fe:100 --transcript $WORK/$name.transcript" \
        timeout -s KILL 180 sh "$TELVORAN_SOURCE_DIR/scripts/run-sim" 1 --script "$WORK/$name.txt" \
        >"$WORK/$name.out" 2>"$WORK/$name.err" </dev/null
    STATUS=$?
    SECONDS_TAKEN=$(($(date +%s) - start))
}

# 1. A move and a count cycle end to end.
cat >"$WORK/count.txt" <<'SCRIPT'
move Sp2 48000
stage 3 4
setup 2 Fe ka
count 1
where
SCRIPT
run count
[ "$STATUS" -eq 0 ] || { cat "$WORK/count.err" >&2; fail "the count script ended with status $STATUS"; }
grep -q "Halvorix Interface Initialized" "$WORK/count.out" || fail "the HX interface was not started"
grep -q "HX JEOL column control Serial Interface Initialized" "$WORK/count.out" || fail "the column line was not opened"
grep -q '^> \\nACCS\\r' "$WORK/count.transcript" || fail "the column was not asked for its gun state"
grep -q "^Spectrometer 2 on peak for Fe ka at" "$WORK/count.out" || fail "no setup line"
n=$(grep -cE '^ *[0-9.]+( +[0-9.]+){5} +[0-9.]+ *$' "$WORK/count.out")
[ "$n" -ge 1 ] || fail "no count result line"
grep -q "simulated drivers: final state: beam blanked" "$WORK/count.err" || fail "the count did not leave the beam blanked"

# 2. Column faults while the conditions are set.
cat >"$WORK/fault.txt" <<'SCRIPT'
conditions 20 30 2
where
SCRIPT
for kind in silence garbage; do
    run fault "$kind@1"
    [ "$STATUS" -ne 0 ] || fail "$kind: the script succeeded"
    [ "$SECONDS_TAKEN" -le 60 ] || fail "$kind: the script took $SECONDS_TAKEN s"
    case $kind in
    silence) grep -q "No answer from the JEOL column within 2 seconds" "$WORK/fault.err" || fail "$kind: no time-out message" ;;
    garbage) grep -qE "Bang \(!\) was not returned|Input string is too long" "$WORK/fault.err" || fail "garbage: no message" ;;
    esac
    grep -q "simulated drivers: final state: beam blanked" "$WORK/fault.err" || fail "$kind: the beam was left on"
done
echo ok
