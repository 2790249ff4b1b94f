#!/bin/sh
# The real program under hostile conditions: a script line with a huge word, a
# termination signal in the middle of a count, and a full disk under the
# program directory while a move saves the positions.
. "$(dirname "$0")/common.inc"

dir=$WORK/prog
prepare "$dir"

run() {  # run NAME [ARGS]: the script $WORK/NAME.txt; status in STATUS
    name=$1
    shift
    TELVORAN_PROGRAM_DIR=$dir timeout -s KILL 120 "$TELVORAN_BIN" --script "$WORK/$name.txt" "$@" \
        >"$WORK/$name.out" 2>"$WORK/$name.err" </dev/null
    STATUS=$?
}

# 1. A rejected line quotes at most the beginning of a huge word.
{
    printf 'move 1 '
    head -c 1000000 /dev/zero | tr '\0' 7
    printf 'x\n'
} >"$WORK/long.txt"
run long --fast
[ "$STATUS" -eq 3 ] || fail "a rejected line ended with status $STATUS"
grep -q '^Script line 1: "7777777.*\.\.\. (1000003 characters) is not a position$' "$WORK/long.err" ||
    fail "the rejected word is not cut: $(head -c 300 "$WORK/long.err")"
size=$(wc -c <"$WORK/long.err")
[ "$size" -lt 2000 ] || fail "$size bytes of messages for one rejected line"

# 2. SIGTERM during a count stops the script with the status of a stop by a
# signal, says so, and the shutdown still blanks the beam and saves the positions.
printf 'count 50\nwhere\n' >"$WORK/term.txt"
rm -f "$dir/MIRANTEX.COR"
TELVORAN_PROGRAM_DIR=$dir "$TELVORAN_BIN" --script "$WORK/term.txt" >"$WORK/term.out" 2>"$WORK/term.err" </dev/null &
PID=$!
PIDS="$PIDS $PID"
i=0
until [ "$(sed -n 2p "$dir/PROCESS.DAT" 2>/dev/null)" = 1 ]; do  # the acquisition flag: the count runs
    i=$((i + 1))
    [ $i -gt 600 ] && fail "the count did not start"
    sleep 0.1
done
stop "$PID"
[ "$STATUS" -eq 5 ] || fail "SIGTERM during a count ended with status $STATUS"
grep -q '^Script stopped at line 1 (count)$' "$WORK/term.err" || fail "the stop is not said"
grep -q 'count failed' "$WORK/term.err" && fail "a stopped count is reported as failed"
grep -q '^Script stopped: Faraday cup inserted or beam blanked' "$WORK/term.out" || fail "the beam was not blanked"
[ -s "$dir/MIRANTEX.COR" ] || fail "the positions were not saved"

# 3. The disk under the program directory fills up while a move runs (a small
# tmpfs, when this machine lets the test mount one): the saves at the move's end
# fail, the old position files stay whole and each failure is said.
if ! unshare -m sh -c 'mount -t tmpfs -o size=1m tmpfs "$1"' sh "$WORK" 2>/dev/null; then
    echo "ok (the full-disk case was skipped: no tmpfs can be mounted here)"
    exit 0
fi
printf 'move Sp1 41000\n' >"$WORK/first.txt"
run first
[ "$STATUS" -eq 0 ] || fail "the first move ended with status $STATUS"
printf 'move Sp1 50000\n' >"$WORK/full.txt"
cat >"$WORK/full.sh" <<'INNER'
# Runs in its own mount namespace: the tmpfs vanishes with it.
set -u
work=$1 bin=$2
mkdir -p "$work/disk" "$work/before"
mount -t tmpfs -o size=16m tmpfs "$work/disk" || exit 90
cp -a "$work/prog" "$work/disk/prog" || exit 91
prog=$work/disk/prog
TELVORAN_PROGRAM_DIR=$prog timeout -s KILL 120 "$bin" --script "$work/full.txt" \
    >"$work/full.out" 2>"$work/full.err" </dev/null &
pid=$!
i=0
until [ "$(sed -n 2p "$prog/PROCESS.DAT" 2>/dev/null)" = 1 ]; do  # the move runs
    i=$((i + 1))
    [ $i -gt 600 ] && exit 92
    sleep 0.1
done
for f in MIRANTEX.COR MIRANTEX.ELM PROCESS.DAT; do cp "$prog/$f" "$work/before/$f"; done
dd if=/dev/zero of="$work/disk/fill" bs=4096 2>/dev/null  # the disk is full
wait $pid
echo $? >"$work/full.status"
for f in MIRANTEX.COR MIRANTEX.ELM PROCESS.DAT; do
    cmp -s "$work/before/$f" "$prog/$f" || echo "$f" >>"$work/full.changed"
done
ls -A "$prog" >"$work/full.files"
INNER
unshare -m sh "$WORK/full.sh" "$WORK" "$TELVORAN_BIN" || fail "the full-disk run could not be set up ($?)"
[ -f "$WORK/full.changed" ] && fail "changed on a full disk: $(cat "$WORK/full.changed")"
[ "$(cat "$WORK/full.status")" -eq 4 ] || fail "the move on a full disk ended with status $(cat "$WORK/full.status")"
for r in RecalbGetSetCrystalMotorPositions RealtimeProcessFlagsSet; do
    grep -q "^\[$r\] Unable to write .*: No space left on device" "$WORK/full.err" || fail "no report from $r"
done
grep -E '^(MIRANTEX\.COR|MIRANTEX\.ELM|PROCESS\.DAT)\..{6}$' "$WORK/full.files" &&
    fail "new files left behind: $(cat "$WORK/full.files")"
echo "ok"
