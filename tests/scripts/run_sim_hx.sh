#!/bin/sh
# scripts/run-sim with interface type 1 (HX): the motion controller and the
# counter-timer and PHA boards simulated inside the program, the JEOL column on
# a pty pair. A move-and-count script end to end, then column faults: each ends
# the script with a clear message within a bounded time and the beam blanked.
. "$(dirname "$0")/common.inc"
: "${TELVORAN_SIM_BIN:?}"
export TELVORAN_BUILD_DIR=$TELVORAN_BINARY_DIR

dir=$WORK/prog
prepare "$dir"
"$TELVORAN_SIM_BIN" --type 1 --program-dir "$dir" --fit-only || fail "the program directory cannot be fitted to HX"
sed -i 's/^\[Serial\]/[Serial]\nSerialTimeout=2/' "$dir/MIRANTEX.INI"

# 1. A move and a count cycle end to end.
sim_write_count_script
sim_run 1 count
[ "$STATUS" -eq 0 ] || cat "$WORK/count.err" >&2
grep -q "Halvorix Interface Initialized" "$WORK/count.out" || fail "the HX interface was not started"
grep -q "HX JEOL column control Serial Interface Initialized" "$WORK/count.out" || fail "the column line was not opened"
grep -q '^> \\nACCS\\r' "$WORK/count.transcript" || fail "the column was not asked for its gun state"
grep -q "simulated drivers: final state: beam blanked" "$WORK/count.err" || fail "the count did not leave the beam blanked"
sim_check_count

# 2. Column faults while the conditions are set (the gun's state at start-up is exchange 1).
printf 'conditions 20 30 2\nwhere\n' >"$WORK/fault.txt"
for kind in silence garbage; do
    sim_run 1 fault "$kind@1"
    [ "$STATUS" -ne 0 ] || fail "$kind: the script succeeded"
    [ "$SECONDS_TAKEN" -le 90 ] || fail "$kind: the script took $SECONDS_TAKEN s"
    case $kind in
    silence) grep -q "No answer from the JEOL column within 2 seconds" "$WORK/fault.err" || fail "$kind: no time-out message" ;;
    garbage) grep -qE "Bang \(!\) was not returned|Input string is too long" "$WORK/fault.err" || fail "garbage: no message" ;;
    esac
    grep -q "simulated drivers: final state: beam blanked" "$WORK/fault.err" || fail "$kind: the beam was left on"
done
echo ok
