#!/bin/sh
# A second copy on the same program directory is refused with the
# single-instance message and a non-zero status, and the first copy goes on
# untouched. A copy on another directory runs. A lock left by a killed copy
# does not keep the next one out.
. "$(dirname "$0")/common.inc"

dir=$WORK/prog
prepare "$dir"
start first "$dir"
ready first
first=$PID

TELVORAN_PROGRAM_DIR=$dir "$TELVORAN_BIN" >"$WORK/second.out" 2>"$WORK/second.err"
status=$?
[ "$status" -ne 0 ] || fail "the second copy ended with status 0"
grep -q "^\[TELVORAN\] Telvoran is already running (process $first\( on [^)]*\)\?) for the program directory .*switch to the window \"Telvoran (Motion and Counter Control)\" of the running copy.* -> OK" \
    "$WORK/second.err" || fail "the second copy did not show the single-instance message naming the first copy"
grep -q ", Procedure: TELVORAN" "$dir/MIRANTEX.ERR" || fail "MIRANTEX.ERR has no single-instance line"
grep -q "^Start-up complete" "$WORK/second.err" && fail "the second copy started up"
kill -0 "$first" 2>/dev/null || fail "the first copy ended"

other=$WORK/other
prepare "$other"
start other "$other"
ready other
stop "$PID"
[ "$STATUS" -eq 0 ] || fail "the copy on another directory ended with status $STATUS"

stop "$first"
[ "$STATUS" -eq 0 ] || fail "the first copy ended with status $STATUS"

# A copy killed outright leaves its lock behind; the next start takes it over.
start killed "$dir"
ready killed
kill -9 "$PID"
wait "$PID" 2>/dev/null
start after "$dir"
ready after
stop "$PID"
[ "$STATUS" -eq 0 ] || fail "the copy after a killed one ended with status $STATUS"
echo "ok"
