#!/bin/sh
# PHA scans from the automation console on the real program and the shipped
# demonstration instrument: pha and phascan print what they read and count, a
# refused setting stops the script before anything runs, and SIGTERM in the
# middle of a scan ends it with the stored settings back on the instrument and
# the beam blanked.
. "$(dirname "$0")/common.inc"

dir=$WORK/prog
prepare "$dir"

# 1. Settings, a read back, a scan of 6 intervals (fast simulation).
cat >"$WORK/scan.txt" <<'SCRIPT'
pha 1 2 3 32 1700
pha 2 2 3 32 1700
pha 3 2 3 32 1700
pha 4 2 3 32 1700
pha 5 2 3 32 1700
pha Sp3
phascan 6 0.4
SCRIPT
TELVORAN_PROGRAM_DIR=$dir timeout -s KILL 120 "$TELVORAN_BIN" --script "$WORK/scan.txt" --fast \
    >"$WORK/scan.out" 2>"$WORK/scan.err" </dev/null
STATUS=$?
[ "$STATUS" -eq 0 ] || fail "scan script ended with status $STATUS"
grep -q '^Scaler 3 (Sp3) PHA: baseline 2.00 V, window 3.00 V' "$WORK/scan.out" || fail "pha Sp3 did not print the settings"
grep -q '^PHA distribution (counts, 6 intervals):' "$WORK/scan.out" || fail "no distribution heading"
rows=$(grep -A7 '^PHA distribution' "$WORK/scan.out" | tail -n 6)
[ "$(echo "$rows" | wc -l)" -eq 6 ] || fail "not 6 interval lines"
echo "$rows" | awk 'NF != 6 { exit 1 }' || fail "an interval line does not hold volts and 5 counts"
first=$(echo "$rows" | head -n 1 | awk '{print $1}')
last=$(echo "$rows" | tail -n 1 | awk '{print $1}')
awk -v a="$first" -v b="$last" 'BEGIN { exit !(a == 2 && b == 4.5) }' || fail "interval baselines $first .. $last, not 2 .. 4.5"

# 2. A setting outside its range is refused before anything runs.
printf 'pha 2 1 4 30 1600\npha 2 12 4 30 1600\n' >"$WORK/refused.txt"
TELVORAN_PROGRAM_DIR=$dir timeout -s KILL 120 "$TELVORAN_BIN" --script "$WORK/refused.txt" --fast \
    >"$WORK/refused.out" 2>"$WORK/refused.err" </dev/null
[ $? -ne 0 ] || fail "an out-of-range baseline was accepted"
grep -q '^Script line 2: Invalid PHA baseline on scaler  2 (must be between 0 and 10)' "$WORK/refused.err" ||
    fail "no baseline message"
grep -q 'PHA set' "$WORK/refused.out" && fail "line 1 ran although line 2 is bad"

# 3. SIGTERM in the middle of a long scan in real time.
printf 'debug on\nphascan 500 0.5\n' >"$WORK/term.txt"
TELVORAN_PROGRAM_DIR=$dir "$TELVORAN_BIN" --script "$WORK/term.txt" >"$WORK/term.out" 2>"$WORK/term.err" </dev/null &
PID=$!
PIDS="$PIDS $PID"
i=0
while :; do
    n=$(grep -c '^Baseline:' "$WORK/term.out" 2>/dev/null)
    [ "${n:-0}" -ge 10 ] && break
    i=$((i + 1))
    [ $i -gt 600 ] && fail "the scan did not start"
    sleep 0.1
done
stop "$PID"
[ "$STATUS" -ne 0 ] || fail "the stopped scan ended with status 0"
grep -q 'The PHA scan was stopped after' "$WORK/term.err" || fail "no message for the stopped scan"
grep -q '^PHA distribution' "$WORK/term.out" && fail "a stopped scan printed a distribution"
# After the stop: the beam blanked, then every scaler's stored settings (integral mode).
tail_from=$(grep -n '^Inserting faraday or blanking beam' "$WORK/term.out" | head -n 1 | cut -d: -f1)
[ -n "$tail_from" ] || fail "the beam was not blanked"
restored=$(tail -n +"$tail_from" "$WORK/term.out" | grep -c '^Setting scaler  [1-5] PHA (BWGBMD):  1 6 32 1[78][05]0  0 ')
[ "$restored" -eq 5 ] || fail "$restored scalers got their stored settings back, not 5"
echo ok
