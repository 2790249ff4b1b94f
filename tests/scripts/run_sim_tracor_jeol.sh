#!/bin/sh
# scripts/run-sim with interface type 4 (TRACOR over a pty pair): a move and
# count script end to end, then every fault the peer can inject: each ends the
# script at its line with a non-zero status and a clear message within a
# bounded time, leaves the beam blanked where the line still carries the
# command, and the saved positions whole. Then interface type 2 (the JEOL 8900
# socket over loopback TCP): start-up, position reads and shutdown.
. "$(dirname "$0")/common.inc"
: "${TELVORAN_SIM_BIN:?}"
export TELVORAN_BUILD_DIR=$TELVORAN_BINARY_DIR

dir=$WORK/prog
prepare "$dir"
"$TELVORAN_SIM_BIN" --type 4 --program-dir "$dir" --fit-only || fail "the program directory cannot be fitted to TRACOR"
# Waits on the line end after 2 s here (5 s by default).
sed -i 's/^\[Serial\]/[Serial]\nSerialTimeout=2/' "$dir/MIRANTEX.INI"

exchanges() { grep -c '^> ' "$WORK/$1.transcript"; }

# 1. Start-up and shutdown alone: how many exchanges the start-up takes.
echo "# nothing" >"$WORK/empty.txt"
sim_run 4 empty
[ "$STATUS" -eq 0 ] || fail "an empty script ended with status $STATUS"
grep -q "Enabling TRACOR ROM Remote Control Interface" "$WORK/empty.out" || fail "the TRACOR interface was not started"
grep -q '^> 170 2 2 1$' "$WORK/empty.transcript" || fail "the controller was not switched to remote mode"
startup=$(exchanges empty)

# 2. A move and a count cycle end to end.
sim_write_count_script
sim_run 4 count
grep -q '^> 170 6 25 1 ' "$WORK/count.transcript" || fail "spectrometer 2 did not count"
grep -q "final state: beam blanked (Faraday cup in)" "$WORK/count.err" || fail "the count did not leave the beam blanked"
sim_check_count

# 3. The faults, each starting at the script's first move.
sim_write_fault_script
for kind in silence slow garbage drop; do
    sim_run 4 fault "$kind@$((startup + 1))"
    [ "$STATUS" -ne 0 ] || fail "$kind: the script succeeded"
    [ "$SECONDS_TAKEN" -le 90 ] || fail "$kind: the script took $SECONDS_TAKEN s"
    grep -q "^Script line 2: move failed" "$WORK/fault.err" || fail "$kind: the failing line is not named"
    case $kind in
    silence | slow) grep -q "No answer from the TRACOR controller within 2 seconds" "$WORK/fault.err" || fail "$kind: no time-out message" ;;
    garbage) grep -qE "Input string does not begin with an ASCII <170>|Bad byte count|does not match byte count|is not a valid PAC command number|No answer from the TRACOR controller" "$WORK/fault.err" || fail "garbage: no message" ;;
    drop) grep -q "The serial line was lost" "$WORK/fault.err" || fail "drop: no message" ;;
    esac
    dropped=no
    [ "$kind" = drop ] && dropped=yes
    sim_check_beam "$kind" $dropped
    sim_check_saved_positions "$kind"
done

# 4. The JEOL 8900 socket: start-up, the positions of every motor, shutdown.
printf 'where\n' >"$WORK/jeol.txt"
sim_run 2 jeol
[ "$STATUS" -eq 0 ] || fail "the JEOL 8900 socket script ended with status $STATUS"
[ "$(grep -c '^> SPOR P[1-5] ' "$WORK/jeol.transcript")" -ge 5 ] || fail "the spectrometer positions were not read"
grep -q '^> GPOR G1 ' "$WORK/jeol.transcript" || fail "the stage positions were not read"
line=$(grep -A1 '^     Sp1     Sp2' "$WORK/jeol.out" | tail -n 1)
x=$(echo "$line" | awk '{print $6}')
awk -v v="$x" 'BEGIN { exit !(v > 29.99 && v < 30.01) }' || fail "X reads $x, not 30 where the TRACOR runs left it"
echo ok
