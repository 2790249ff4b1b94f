#!/bin/sh
# A normal start on the shipped configuration, then SIGTERM: the shutdown
# runs and the program ends with status 0; SIGINT does the same. With real
# dialogs (not the non-interactive mode) a first start waits in the confirm
# window for the operator: SIGTERM still ends it through the shutdown.
# A mistyped option or a stray argument starts nothing: the usage line and
# status 2, with the program directory untouched.
. "$(dirname "$0")/common.inc"

dir=$WORK/prog
prepare "$dir"
start first "$dir"
ready first
[ -d "$dir/UserData" ] || fail "UserData was not created"
[ -f "$dir/UserData/ORE.DAT" ] || fail "sample files were not copied into UserData"
grep -q "Telvoran (Motion and Counter Control), version 6.09" "$WORK/first.out" || fail "no welcome line in the log"
kill -0 "$PID" 2>/dev/null || fail "the program ended by itself"
stop "$PID"
[ "$STATUS" -eq 0 ] || fail "exit status $STATUS after SIGTERM"
# Nothing went wrong, so nothing was reported.
if [ -f "$dir/MIRANTEX.ERR" ]; then
    [ -s "$dir/MIRANTEX.ERR" ] && fail "unexpected reports in MIRANTEX.ERR: $(cat "$dir/MIRANTEX.ERR")"
fi

start second "$dir"
ready second
kill -INT "$PID"
wait "$PID"
STATUS=$?
[ "$STATUS" -eq 0 ] || fail "exit status $STATUS after SIGINT"

fresh=$WORK/fresh
prepare "$fresh"
rm -f "$fresh/MIRANTEX.COR"
env -u TELVORAN_NONINTERACTIVE TELVORAN_PROGRAM_DIR="$fresh" "$TELVORAN_BIN" >"$WORK/fresh.out" 2>"$WORK/fresh.err" &
PID=$!
PIDS="$PIDS $PID"
sleep 5
kill -0 "$PID" 2>/dev/null || fail "the interactive copy ended by itself"
stop "$PID"
[ "$STATUS" -eq 0 ] || fail "exit status $STATUS after SIGTERM during the start-up's dialogs"
[ -f "$fresh/MIRANTEX.COR" ] || fail "the shutdown did not save the motor positions"
# A mistyped option, a stray argument: refused before anything starts.
bare=$WORK/bare
prepare "$bare"
for args in "--scrpt run.tvs" "run.tvs" "-x"; do
    # shellcheck disable=SC2086
    TELVORAN_PROGRAM_DIR=$bare timeout -s KILL 60 "$TELVORAN_BIN" $args >"$WORK/bad.out" 2>"$WORK/bad.err" </dev/null
    STATUS=$?
    [ "$STATUS" -eq 2 ] || fail "'telvoran $args' ended with status $STATUS, not 2"
    grep -q '^usage: telvoran ' "$WORK/bad.err" || fail "'telvoran $args' printed no usage line"
    grep -q "unknown option or argument: ${args%% *}" "$WORK/bad.err" || fail "'telvoran $args' did not name what it refused"
    grep -q "Start-up complete" "$WORK/bad.err" && fail "'telvoran $args' started"
    [ -d "$bare/UserData" ] && fail "'telvoran $args' ran the start-up (UserData made)"
done
echo "ok"
