#!/bin/sh
# The multiple-peak calibration from the automation console on the real
# program and the shipped demonstration instrument: `calibrate ka` runs the
# entries of MIRANTEX-KA.CAL (two standards, two spectrometers), logs the fit
# and saves it when the overwrite question is answered OK; unanswered, the
# file stays as it was; a bad series and the calibration switched off are
# refused before anything runs.
. "$(dirname "$0")/common.inc"

dir=$WORK/prog
prepare "$dir"
ini=$dir/MIRANTEX.INI
sed -i 's/^UseMultiplePeakCalibrationOffset=0/UseMultiplePeakCalibrationOffset=1/' "$ini"
grep -q '^UseMultiplePeakCalibrationOffset=1' "$ini" || fail "could not switch the calibration on"

# Records: spectrometer 1 (TAP, LDE1, LDE2, LDEB), 2 (LIF, PET), 3 (PET, LIF),
# 4 (TAP, PET), 5 (LIF, PET). Mg and Si on TAP, Ca and Si on PET.
empty() { printf '%s\t""\t0\r\n%s\t0\t0\t0\r\n' "$1" "$1"; }
{
    printf '1\t"TAP"\t2\r\n"Mg"\t"ka"\t0\t0\t113\r\n"Si"\t"ka"\t0\t0\t115\r\n1\t0\t0\t0\r\n'
    empty 1; empty 1; empty 1
    empty 2; empty 2
    printf '3\t"PET"\t2\r\n"Ca"\t"ka"\t0\t0\t115\r\n"Si"\t"ka"\t0\t0\t113\r\n3\t0\t0\t0\r\n'
    empty 3
    empty 4; empty 4
    empty 5; empty 5
} >"$dir/MIRANTEX-KA.CAL"
cp "$dir/MIRANTEX-KA.CAL" "$WORK/original.cal"

cat >"$WORK/cal.txt" <<'SCRIPT'
crystal 1 TAP
crystal 3 PET
calibrate ka
SCRIPT

# 1. Unanswered, the overwrite question gets its default: the file stays.
run_script cal --fast
[ "$STATUS" -eq 0 ] || fail "calibrate ended with status $STATUS"
grep -q '^Multiple Peak Calibration results:' "$WORK/cal.out" || fail "no results"
[ "$(grep -c '^Coeff ' "$WORK/cal.out")" -eq 2 ] || fail "not two coefficient lines"
grep -q '^Moving to standard St 113' "$WORK/cal.out" || fail "standard 113 not visited"
grep -q '^Moving to standard St 115' "$WORK/cal.out" || fail "standard 115 not visited"
grep -q 'was not overwritten' "$WORK/cal.out" || fail "no word about the file left alone"
cmp -s "$dir/MIRANTEX-KA.CAL" "$WORK/original.cal" || fail "the file changed without OK"

# 2. Answered OK: saved, with the measured positions.
TELVORAN_ANSWERS=OK run_script cal --fast
[ "$STATUS" -eq 0 ] || fail "calibrate (OK) ended with status $STATUS"
grep -q 'coefficients saved to' "$WORK/cal.out" || fail "not saved"
mg=$(awk -F '\t' '$1 == "\"Mg\"" { print $4 }' "$dir/MIRANTEX-KA.CAL" | tr -d '\r')
awk -v m="$mg" 'BEGIN { exit !(m > 30000 && m < 45000) }' || fail "Mg ka measured at '$mg'"

# 3. Refused before anything runs.
cat >"$WORK/bad.txt" <<'SCRIPT'
calibrate kx
SCRIPT
run_script bad --fast
[ "$STATUS" -ne 0 ] || fail "a bad series was accepted"
grep -q 'is not a line series' "$WORK/bad.err" "$WORK/bad.out" || fail "no reason for the bad series"
sed -i 's/^UseMultiplePeakCalibrationOffset=1/UseMultiplePeakCalibrationOffset=0/' "$ini"
run_script cal --fast
[ "$STATUS" -ne 0 ] || fail "calibrate ran with the calibration off"
grep -q 'UseMultiplePeakCalibrationOffset is off' "$WORK/cal.err" "$WORK/cal.out" || fail "no reason for the refusal"
echo ok
