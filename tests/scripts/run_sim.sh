#!/bin/sh
# scripts/run-sim with interface type 3 (SESAME over a pty pair): a move and
# count script end to end, then every fault the peer can inject: each ends the
# script at its line with a non-zero status and a clear message within a
# bounded time, leaves the beam blanked and the saved positions whole.
. "$(dirname "$0")/common.inc"
: "${TELVORAN_SIM_BIN:?}"
export TELVORAN_BUILD_DIR=$TELVORAN_BINARY_DIR

dir=$WORK/prog
prepare "$dir"
"$TELVORAN_SIM_BIN" --type 3 --program-dir "$dir" --fit-only || fail "the program directory cannot be fitted to SESAME"
# Waits on the line end after 2 s here (5 s by default).
sed -i 's/^\[Serial\]/[Serial]\nSerialTimeout=2/' "$dir/MIRANTEX.INI"

exchanges() { grep -c '^> ' "$WORK/$1.transcript"; }

# 1. Start-up and shutdown alone: how many exchanges the start-up takes.
echo "# nothing" >"$WORK/empty.txt"
sim_run 3 empty
[ "$STATUS" -eq 0 ] || fail "an empty script ended with status $STATUS"
grep -q "Initializing SESAME ROM Interface" "$WORK/empty.out" || fail "the SESAME interface was not started"
tail -n 1 "$WORK/empty.transcript" | grep -q '^> AUTOBL Y' || fail "the shutdown did not restore the auto-blank state"
startup=$(($(exchanges empty) - 1))

# 2. A move and a count cycle end to end.
sim_write_count_script
sim_run 3 count
grep -q '^> Sp2PREXEC' "$WORK/count.transcript" || fail "spectrometer 2 did not count"
grep -q "final state: beam blanked (Faraday cup in)" "$WORK/count.err" || fail "the count did not leave the beam blanked"
sim_check_count

# 3. The faults, each starting at the script's first move.
sim_write_fault_script
for kind in silence slow garbage drop; do
    sim_run 3 fault "$kind@$((startup + 1))"
    [ "$STATUS" -ne 0 ] || fail "$kind: the script succeeded"
    [ "$SECONDS_TAKEN" -le 90 ] || fail "$kind: the script took $SECONDS_TAKEN s"
    grep -q "^Script line 2: move failed" "$WORK/fault.err" || fail "$kind: the failing line is not named"
    case $kind in
    silence | slow) grep -q "No answer from the SESAME controller within 2 seconds" "$WORK/fault.err" || fail "$kind: no time-out message" ;;
    garbage) grep -qE "Input string is too long|holds no number|is no status" "$WORK/fault.err" || fail "garbage: no message" ;;
    drop) grep -q "The serial line was lost" "$WORK/fault.err" || fail "drop: no message" ;;
    esac
    dropped=no
    [ "$kind" = drop ] && dropped=yes
    sim_check_beam "$kind" $dropped
    sim_check_saved_positions "$kind"
done
echo ok
