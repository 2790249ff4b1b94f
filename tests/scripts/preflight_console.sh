#!/bin/sh
# telvoran --script FILE --preflight: the script runs on the simulated twin and
# a report follows; the exit status is the real run's (0, 3, 4); the program
# directory is left byte-identical and the twin's folder is removed; results
# are marked as simulated.
. "$(dirname "$0")/common.inc"

dir=$WORK/prog
prepare "$dir"
mkdir -p "$WORK/tmp"
export TMPDIR=$WORK/tmp
sums() { (cd "$dir" && find . -type f | LC_ALL=C sort | xargs md5sum); }
before=$(sums)

printf 'where\nmove Sp1 40000\ncrystal Sp2 PET\ncount\n' >"$WORK/clean.txt"
run_script clean --preflight --results "$WORK/clean.csv"
[ "$STATUS" = 0 ] || fail "clean script: status $STATUS"
grep -q '^Preflight of clean.txt on the simulated twin of this instrument (InterfaceType 0' "$WORK/clean.out" ||
    fail "no report"
grep -q '^Outcome (exit status 0): the script runs to its end (4 commands)' "$WORK/clean.out" || fail "clean outcome"
grep -q '^Instrument time: ' "$WORK/clean.out" || fail "no instrument time"
grep -q '1 crystal change' "$WORK/clean.out" || fail "crystal changes not counted"
head -1 "$WORK/clean.csv" | grep -q '^Kind,.*,Simulated' || fail "results not marked as simulated"

printf 'where\ncount\nwavescan export /nonexistent-telvoran-folder/x.DAT\ncount\n' >"$WORK/late.txt"
run_script late --preflight
[ "$STATUS" = 4 ] || fail "failing line: status $STATUS"
grep -q '^Outcome (exit status 4): line 3 (wavescan) fails after 2 commands' "$WORK/late.out" || fail "late outcome"
grep -q 'Script line 3: wavescan failed' "$WORK/late.err" || fail "the failing line not said"

printf 'where\ncrystal Sp2 TAP\n' >"$WORK/bad.txt"
run_script bad --preflight
[ "$STATUS" = 3 ] || fail "refused line: status $STATUS"
grep -q '^Outcome (exit status 3): the check refuses 1 line before anything runs; the first is line 2 (crystal)' \
    "$WORK/bad.out" || fail "refused outcome"

[ "$before" = "$(sums)" ] || fail "the program directory changed"
[ -z "$(ls -A "$WORK/tmp")" ] || fail "the twin's folder was left: $(ls "$WORK/tmp")"
echo "preflight console: ok"
