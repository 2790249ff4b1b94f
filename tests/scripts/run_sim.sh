#!/bin/sh
# scripts/run-sim with interface type 3 (SESAME over a pty pair): a move and
# count script end to end, then every fault the peer can inject: each ends the
# script at its line with a non-zero status and a clear message within a
# bounded time, leaves the beam blanked and the saved positions whole.
. "$(dirname "$0")/common.inc"
: "${TELVORAN_SIM_BIN:?}"
export TELVORAN_BUILD_DIR=$TELVORAN_BINARY_DIR

dir=$WORK/prog
prepare "$dir"
"$TELVORAN_SIM_BIN" --type 3 --program-dir "$dir" --fit-only || fail "the program directory cannot be fitted to SESAME"
# Waits on the line end after 2 s here (5 s by default).
sed -i 's/^\[Serial\]/[Serial]\nSerialTimeout=2/' "$dir/MIRANTEX.INI"

run() {  # run NAME [fault]: the script $WORK/NAME.txt through run-sim 3; status in STATUS, seconds in SECONDS_TAKEN
    name=$1
    start=$(date +%s)
    TELVORAN_PROGRAM_DIR=$dir TELVORAN_SIM_FAULT=${2:-} \
        TELVORAN_SIM_ARGS="--speed 20 --composition Fe:100 --transcript $WORK/$name.transcript" \
        timeout -s KILL 120 sh "$TELVORAN_SOURCE_DIR/scripts/run-sim" 3 --script "$WORK/$name.txt" \
        >"$WORK/$name.out" 2>"$WORK/$name.err" </dev/null
    STATUS=$?
    SECONDS_TAKEN=$(($(date +%s) - start))
}
exchanges() { grep -c '^> ' "$WORK/$1.transcript"; }

# 1. Start-up and shutdown alone: how many exchanges the start-up takes.
echo "# nothing" >"$WORK/empty.txt"
run empty
[ "$STATUS" -eq 0 ] || fail "an empty script ended with status $STATUS"
grep -q "Initializing SESAME ROM Interface" "$WORK/empty.out" || fail "the SESAME interface was not started"
tail -n 1 "$WORK/empty.transcript" | grep -q '^> AUTOBL Y' || fail "the shutdown did not restore the auto-blank state"
startup=$(($(exchanges empty) - 1))

# 2. A move and a count cycle end to end.
cat >"$WORK/count.txt" <<'SCRIPT'
move Sp2 48000
stage 30 40
setup 2 Fe ka
count 1
where
SCRIPT
run count
[ "$STATUS" -eq 0 ] || fail "the count script ended with status $STATUS"
grep -q "^Spectrometer 2 on peak for Fe ka at" "$WORK/count.out" || fail "no setup line"
n=$(grep -cE '^ *[0-9.]+( +[0-9.]+){5} +[0-9.]+ *$' "$WORK/count.out")
[ "$n" -ge 1 ] || fail "no count result line"
grep -q '^> Sp2PREXEC' "$WORK/count.transcript" || fail "spectrometer 2 did not count"
line=$(grep -A1 '^     Sp1     Sp2' "$WORK/count.out" | tail -n 1)
x=$(echo "$line" | awk '{print $6}')
awk -v v="$x" 'BEGIN { exit !(v > 29.99 && v < 30.01) }' || fail "X is at $x, not at 30"
grep -q "final state: beam blanked (Faraday cup in)" "$WORK/count.err" || fail "the count did not leave the beam blanked"
cp "$dir/MIRANTEX.COR" "$WORK/saved.cor"

# 3. The faults, each starting at the script's first move.
cat >"$WORK/fault.txt" <<'SCRIPT'
faraday out
move Sp2 47000
where
SCRIPT
for kind in silence slow garbage drop; do
    run fault "$kind@$((startup + 1))"
    [ "$STATUS" -ne 0 ] || fail "$kind: the script succeeded"
    [ "$SECONDS_TAKEN" -le 30 ] || fail "$kind: the script took $SECONDS_TAKEN s"
    grep -q "^Script line 2: move failed" "$WORK/fault.err" || fail "$kind: the failing line is not named"
    case $kind in
    silence | slow) grep -q "No answer from the SESAME controller within 2 seconds" "$WORK/fault.err" || fail "$kind: no time-out message" ;;
    garbage) grep -qE "Input string is too long|holds no number|is no status" "$WORK/fault.err" || fail "garbage: no message" ;;
    drop) grep -q "The serial line was lost" "$WORK/fault.err" || fail "drop: no message" ;;
    esac
    if [ "$kind" = drop ]; then
        # Nothing reaches the controller: the operator is told to blank the beam.
        grep -q "The beam could not be blanked: blank it at the instrument" "$WORK/fault.err" || fail "drop: the beam state is not told"
    else
        grep -q "final state: beam blanked (Faraday cup in)" "$WORK/fault.err" || fail "$kind: the beam was left on"
    fi
    # The saved positions are whole: as many lines as before, numbers where there were numbers.
    [ "$(wc -l <"$dir/MIRANTEX.COR")" -eq "$(wc -l <"$WORK/saved.cor")" ] || fail "$kind: MIRANTEX.COR lost lines"
    sed -n 2p "$dir/MIRANTEX.COR" | awk '{ exit !($1 > 40000 && $1 < 90000) }' || fail "$kind: MIRANTEX.COR lost the Sp2 position"
done
echo ok
