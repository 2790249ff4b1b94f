#!/bin/sh
# Peak centering and alignment from the automation console on the real program
# and the shipped demonstration instrument: `peak parabolic 2` logs the results
# table and leaves Sp2 on its peak; bad arguments are refused before anything
# runs; an alignment run logs its table; SIGTERM stops a running peak centering
# with the beam blanked.
. "$(dirname "$0")/common.inc"

dir=$WORK/prog
prepare "$dir"

# 1. peak parabolic 2: the demonstration centres its peak on the on-peak
# position, so the search comes back to it; Sp2 ends there (within 20 units,
# a sixth of the peak's standard deviation of about 120).
cat >"$WORK/peak.txt" <<'SCRIPT'
setup 2 Fe ka
peak parabolic 2
where
SCRIPT
run_script peak --fast
[ "$STATUS" -eq 0 ] || fail "peak script ended with status $STATUS"
onpeak=$(sed -n 's/^Spectrometer 2 on peak for Fe ka at //p' "$WORK/peak.out")
[ -n "$onpeak" ] || fail "no setup line"
grep -q '^Parabolic Peak Center Results :' "$WORK/peak.out" || fail "no results table"
grep -q '^   Motor  Peaked  OnPeak  StartI   StopI StartPB  StopPB$' "$WORK/peak.out" || fail "no table header"
row=$(grep '^       2   Yes  ' "$WORK/peak.out")
[ -n "$row" ] || fail "no table line for spectrometer 2 peaked"
[ "$(grep -c '^       [0-9]   ' "$WORK/peak.out")" -eq 1 ] || fail "other spectrometers were peaked too"
found=$(echo "$row" | awk '{print $3}')
awk -v a="$found" -v b="$onpeak" 'BEGIN { d = a - b; exit !(d < 20 && d > -20) }' || fail "peak at $found, on-peak $onpeak"
sp2=$(grep -A1 '^     Sp1     Sp2' "$WORK/peak.out" | tail -n 1 | awk '{print $2}')
awk -v a="$sp2" -v b="$onpeak" 'BEGIN { d = a - b; exit !(d < 20 && d > -20) }' || fail "Sp2 is at $sp2, on-peak $onpeak"

# 2. Refused before anything runs: no such spectrometer, no instrument peak
# search on the demonstration instrument, an on-peak position outside the
# travel, too few Z positions.
cat >"$WORK/bad.txt" <<'SCRIPT'
peak parabolic 7
peak rom
setup 2 Fe ka 99999
align 9.5 10.5 1
SCRIPT
run_script bad --fast
[ "$STATUS" -ne 0 ] || fail "bad peak lines accepted"
grep -q '^Script line 1: no spectrometer motor "7"' "$WORK/bad.err" || fail "spectrometer 7 accepted"
grep -q '^Script line 2: peak rom: ' "$WORK/bad.err" || fail "peak rom accepted"
grep -q '^Script line 3: on-peak position 99999 is outside the travel of spectrometer 2' "$WORK/bad.err" || fail "position accepted"
grep -q '^Script line 4: align takes 2 to 50 Z positions' "$WORK/bad.err" || fail "one Z position accepted"

# 3. An alignment run from an on-peak position given by hand: one table per
# spectrometer, one line per Z position.
cat >"$WORK/align.txt" <<'SCRIPT'
setup 3 Ca ka 38000
align 9.5 10.5 3 3
SCRIPT
run_script align --fast
[ "$STATUS" -eq 0 ] || fail "align script ended with status $STATUS"
grep -q '^Alignment Peaking Results for motor  3$' "$WORK/align.out" || fail "no alignment table"
zs=$(grep -A5 '^Alignment Peaking Results for motor  3$' "$WORK/align.out" | grep -E '^ *[0-9]+\.[0-9]+( +[0-9.]+){3}$' | awk '{print $1}')
[ "$(echo "$zs" | wc -l)" -eq 3 ] || fail "not 3 alignment lines: $zs"
echo "$zs" | awk 'BEGIN { want[1] = 9.5; want[2] = 10; want[3] = 10.5 }
    { d = $1 - want[NR]; if (d > 0.01 || d < -0.01) exit 1 }' || fail "Z positions $zs are not 9.5, 10, 10.5"
[ "$(grep -c 'Peak Center Results :' "$WORK/align.out")" -eq 3 ] || fail "not one peak centering per Z position"

# 4. SIGTERM in the middle of a peak centering (real time): the run stops, the
# line fails and the beam is blanked.
printf 'peak parabolic\n' >"$WORK/term.txt"
TELVORAN_PROGRAM_DIR=$dir "$TELVORAN_BIN" --script "$WORK/term.txt" >"$WORK/term.out" 2>"$WORK/term.err" </dev/null &
PID=$!
PIDS="$PIDS $PID"
i=0
until grep -q 'Start pos, cps (peak, hi, lo) and P/B' "$WORK/term.out" 2>/dev/null; do
    i=$((i + 1))
    [ $i -gt 600 ] && fail "the peak centering did not get under way"
    sleep 0.1
done
stop "$PID"
[ "$STATUS" -eq 5 ] || fail "a stopped peak centering ended with status $STATUS"
grep -q '^Script stopped at line 1 (peak)$' "$WORK/term.err" || fail "the stopped line is not named"
grep -q '^Script ended early (a termination signal stopped it). As a precaution after that, the program \(inserted the Faraday cup\|blanked the beam\)\.$' "$WORK/term.out" || fail "the beam was not blanked"
grep -q 'Peak Center Results' "$WORK/term.out" && fail "a stopped run logged results"
exit 0
