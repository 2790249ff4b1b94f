#!/bin/sh
# Wavescans from the automation console on the real program and the shipped
# demonstration instrument: a scan across Fe Ka on spectrometer 2 and its data
# file, a spectrometer that does not exist refused before anything runs, and
# SIGTERM in the middle of a scan ending it with the beam blanked.
. "$(dirname "$0")/common.inc"

dir=$WORK/prog
prepare "$dir"

# 1. A scan of the default 100 points around Fe Ka, then its data file (fast simulation).
cat >"$WORK/scan.txt" <<SCRIPT
setup Sp2 Fe ka
wavescan Sp2
wavescan export "$WORK/fe.dat"
SCRIPT
TELVORAN_PROGRAM_DIR=$dir timeout -s KILL 120 "$TELVORAN_BIN" --script "$WORK/scan.txt" --fast \
    >"$WORK/scan.out" 2>"$WORK/scan.err" </dev/null
STATUS=$?
[ "$STATUS" -eq 0 ] || fail "scan script ended with status $STATUS"
grep -q '^Wavescan on motor  2 (LIF): 100 points from ' "$WORK/scan.out" || fail "no line for the finished scan"
[ -f "$WORK/fe.dat" ] || fail "no data file"
[ "$(wc -l <"$WORK/fe.dat")" -eq 101 ] || fail "the data file has not a header and 100 lines"
head -n 1 "$WORK/fe.dat" | grep -q '^    1Pos      Cps     2Pos      Cps ' || fail "the data file's header"
# Spectrometer 2's columns hold positions and counts; spectrometer 1 took no part.
awk 'NR > 1 && ($3 <= 0 || $1 != 0) { bad = 1 } END { exit bad }' "$WORK/fe.dat" || fail "the data file's columns"

# 2. A spectrometer that does not exist is refused before anything runs.
printf 'wavescan Sp2 Sp9\n' >"$WORK/refused.txt"
TELVORAN_PROGRAM_DIR=$dir timeout -s KILL 120 "$TELVORAN_BIN" --script "$WORK/refused.txt" --fast \
    >"$WORK/refused.out" 2>"$WORK/refused.err" </dev/null
[ $? -eq 3 ] || fail "a scan of a missing spectrometer was not refused by the check"
grep -q 'no spectrometer motor "Sp9"' "$WORK/refused.err" || fail "no message for the missing spectrometer"

# 3. SIGTERM in the middle of a long scan in real time.
printf 'debug on\nwavescan Sp2\n' >"$WORK/term.txt"
TELVORAN_PROGRAM_DIR=$dir "$TELVORAN_BIN" --script "$WORK/term.txt" >"$WORK/term.out" 2>"$WORK/term.err" </dev/null &
PID=$!
PIDS="$PIDS $PID"
i=0
while :; do
    n=$(grep -c '^Wavescan Graph Data: Motor= 2' "$WORK/term.out" 2>/dev/null)
    [ "${n:-0}" -ge 1 ] && break
    i=$((i + 1))
    [ $i -gt 600 ] && fail "the scan did not start"
    sleep 0.1
done
stop "$PID"
[ "$STATUS" -eq 5 ] || fail "the stopped scan ended with status $STATUS, not 5"
grep -q '^Wavescan on motor' "$WORK/term.out" && fail "a stopped scan reported a finished spectrometer"
grep -q '^Inserting faraday or blanking beam' "$WORK/term.out" || fail "the beam was not blanked"
echo ok
