#!/bin/sh
# Start-up failures end the program at once with a non-zero status, after
# reporting: a missing sample file on the first run, a program directory that
# does not exist, and a copy named Remote without its Remote.ini. A copy named
# Remote with a Remote.ini starts on the folder it names.
. "$(dirname "$0")/common.inc"

dir=$WORK/prog
prepare "$dir"
rm "$dir/ORE.DAT"
TELVORAN_PROGRAM_DIR=$dir "$TELVORAN_BIN" >"$WORK/sample.out" 2>"$WORK/sample.err"
status=$?
[ "$status" -ne 0 ] || fail "a missing sample file gave exit status 0"
grep -q "^\[InitFiles\] .*ORE.DAT" "$WORK/sample.err" || fail "the missing sample was not reported"
grep -q ", Procedure: InitFiles" "$dir/MIRANTEX.ERR" || fail "MIRANTEX.ERR has no InitFiles line"
[ -e "$dir/UserData" ] && fail "an incomplete UserData folder was left behind"
grep -q "^Start-up complete" "$WORK/sample.err" && fail "the start-up went on"

TELVORAN_PROGRAM_DIR=$WORK/nowhere "$TELVORAN_BIN" >"$WORK/nodir.out" 2>"$WORK/nodir.err"
status=$?
[ "$status" -ne 0 ] || fail "a missing program directory gave exit status 0"
grep -q "^\[MiscChangePath\] Path not found" "$WORK/nodir.err" || fail "the missing directory was not reported"

# A copy of the program named Remote.
mkdir -p "$WORK/bin"
cp "$TELVORAN_BIN" "$WORK/bin/Remote"
"$WORK/bin/Remote" >"$WORK/remote.out" 2>"$WORK/remote.err"
status=$?
[ "$status" -ne 0 ] || fail "Remote without Remote.ini gave exit status 0"
grep -q "^\[InitGetINIData\] Unable to open file .*Remote.ini" "$WORK/remote.err" || fail "missing Remote.ini not reported"
grep -q ", Procedure: InitGetINIData" "$WORK/bin/MIRANTEX.ERR" || fail "no report beside the executable"

good=$WORK/remote-prog
prepare "$good"
printf '[Software]\r\nProgramPath=%s\\\r\n' "$good" >"$WORK/bin/remote.ini"
TELVORAN_PROGRAM_DIR= "$WORK/bin/Remote" >"$WORK/remote2.out" 2>"$WORK/remote2.err" &
PID=$!
PIDS="$PIDS $PID"
ready remote2
[ -f "$good/UserData/ORE.DAT" ] || fail "Remote did not start on the folder of Remote.ini"
stop "$PID"
[ "$STATUS" -eq 0 ] || fail "exit status $STATUS of Remote after SIGTERM"
echo "ok"
