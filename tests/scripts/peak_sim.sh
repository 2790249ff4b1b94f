#!/bin/sh
# Peak centering against the simulated instrument (SESAME over a pty pair,
# scripts/run-sim 3): its Fe Ka peak stays where the line is, whatever the
# on-peak position the search starts from. Each method, started off the
# peak, ends near the line with a higher intensity than it started with, and
# the spectrometer stands where the program says.
. "$(dirname "$0")/common.inc"
: "${TELVORAN_SIM_BIN:?}"
export TELVORAN_BUILD_DIR=$TELVORAN_BINARY_DIR

dir=$WORK/prog
prepare "$dir"
"$TELVORAN_SIM_BIN" --type 3 --program-dir "$dir" --fit-only || fail "the program directory cannot be fitted to SESAME"
sed -i 's/^\[Serial\]/[Serial]\nSerialTimeout=2/' "$dir/MIRANTEX.INI"
# The controller's own peak search is offered over this line.
sed -i 's/^ROMPeakingPresent=0/ROMPeakingPresent=1/' "$dir/MIRANTEX.INI"
# The fit wrote peaking sizes for the simulated lines (Fe Ka on LIF: about
# 100 units wide at half height): no start size of the demonstration's 150.
grep -q '^ *150 .*"Peaking Start Sizes"' "$dir/SCALERS.DAT" && fail "the fit left the demonstration's peaking start sizes"

# The line's position, then each method from a start 30 to 60 units off it
# (up to about one half-width), on both sides.
cat >"$WORK/line.txt" <<'SCRIPT'
setup 2 Fe ka
SCRIPT
TELVORAN_PROGRAM_DIR=$dir TELVORAN_SIM_ARGS="--speed 50 --composition Fe:100 --seed 3" \
    timeout -s KILL 120 sh "$TELVORAN_SOURCE_DIR/scripts/run-sim" 3 --script "$WORK/line.txt" \
    >"$WORK/line.out" 2>"$WORK/line.err" </dev/null || fail "the setup script failed"
line=$(sed -n 's/^Spectrometer 2 on peak for Fe ka at //p' "$WORK/line.out")
[ -n "$line" ] || fail "no line position"

for run in "parabolic 60" "interval -60" "interval 30" "rom 40" "parabolic -40"; do
    set -- $run
    method=$1
    start=$(awk -v a="$line" -v d="$2" 'BEGIN { printf "%.0f", a + d }')
    name=$method$2
    printf 'setup 2 Fe ka %s\npeak %s 2\nwhere\n' "$start" "$method" >"$WORK/$name.txt"
    TELVORAN_PROGRAM_DIR=$dir TELVORAN_SIM_ARGS="--speed 50 --composition Fe:100 --seed 3" \
        timeout -s KILL 120 sh "$TELVORAN_SOURCE_DIR/scripts/run-sim" 3 --script "$WORK/$name.txt" \
        >"$WORK/$name.out" 2>"$WORK/$name.err" </dev/null
    status=$?
    [ "$status" -eq 0 ] || fail "$name: the script ended with status $status"
    row=$(grep '^       2   Yes  ' "$WORK/$name.out")
    [ -n "$row" ] || fail "$name: spectrometer 2 was not peaked"
    # Ka1 with Ka2 about 100 units above it: the top of the pair lies within a
    # third of the line width (35 units) of Ka1.
    found=$(echo "$row" | awk '{print $3}')
    awk -v a="$found" -v b="$line" 'BEGIN { d = a - b; exit !(d < 35 && d > -35) }' ||
        fail "$name: peak at $found, the line at $line"
    echo "$row" | awk '{ exit !($5 > $4) }' || fail "$name: the intensity did not rise: $row"
    # The program knows where the spectrometer stands; the parabolic and
    # instrument methods leave it on the peak they found (interval halving
    # where its last step took it).
    sp2=$(grep -A1 '^     Sp1     Sp2' "$WORK/$name.out" | tail -n 1 | awk '{print $2}')
    final=$(sed -n 's/^telvoran-sim: final state: .* Sp2 \([0-9.]*\) .*/\1/p' "$WORK/$name.err")
    awk -v a="$sp2" -v b="$final" 'BEGIN { d = a - b; exit !(d < 1 && d > -1) }' ||
        fail "$name: the program has Sp2 at $sp2, the controller at $final"
    if [ "$method" != interval ]; then
        awk -v a="$sp2" -v b="$found" 'BEGIN { d = a - b; exit !(d < 1 && d > -1) }' || fail "$name: Sp2 is at $sp2, not at $found"
    fi
    grep -q "final state: beam blanked (Faraday cup in)" "$WORK/$name.err" || fail "$name: the beam was left on"
done
echo ok
