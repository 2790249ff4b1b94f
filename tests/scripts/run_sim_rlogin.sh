#!/bin/sh
# scripts/run-sim with interface type 7 (the JEOL 8900 workstation over six
# rlogin connections): a move and count script end to end, then every fault
# the peer can inject on spectrometer 2's connection and a dropped connection
# 0: each ends the script at its line with a non-zero status and a message
# naming the connection within a bounded time, blanks the beam where
# connection 0 still can, keeps the saved positions whole and never writes
# the password into a file; a workstation without the JEOL
# commands ends the start-up at once with the shell's own text.
. "$(dirname "$0")/common.inc"
: "${TELVORAN_SIM_BIN:?}"
export TELVORAN_BUILD_DIR=$TELVORAN_BINARY_DIR

dir=$WORK/prog
prepare "$dir"
"$TELVORAN_SIM_BIN" --type 7 --program-dir "$dir" --fit-only || fail "the program directory cannot be fitted to the JEOL 8900"
# Waits on the connections end after 2 s here (the built-in limits are minutes).
sed -i 's/^\[Hardware\]/[Hardware]\nRlogin_ReplyTimeout=2/' "$dir/MIRANTEX.INI"
password=Rl0gin-secret

run() { sim_run 7 "$1" "${2:-}" 150 "--password $password"; }  # run NAME [fault]
# exchanges NAME C: requests the workstation received on connection C (counted from 1).
exchanges() {
    if [ "$2" -eq 1 ]; then grep -c '^> ' "$WORK/$1.transcript"; else grep -c "^$2> " "$WORK/$1.transcript"; fi
}

# 1. Start-up and shutdown alone: six logins, and how many exchanges each connection takes.
echo "# nothing" >"$WORK/empty.txt"
run empty
[ "$STATUS" -eq 0 ] || fail "an empty script ended with status $STATUS"
for c in 1 2 3 4 5 6; do
    p=$c
    [ $c -eq 1 ] && p=""
    grep -qxF "$p> ********" "$WORK/empty.transcript" || fail "connection $c did not log in"
done
sp2=$(exchanges empty 3)
zero=$(exchanges empty 1)

# 2. A move and a count cycle end to end, in debug mode (every command logged, the
# connections traced).
sed -i 's/^DebugMode=.*/DebugMode=1/' "$dir/MIRANTEX.INI"
sim_write_count_script
run count
sim_check_count
grep -q '^3> xm_command spc_xrcnt 2 2 ' "$WORK/count.transcript" || fail "spectrometer 2 did not count"
grep -q '^> xm_command stg_posit 1 30 40 ' "$WORK/count.transcript" ||
    grep -q '^> xm_command stg_displ 1 ' "$WORK/count.transcript" || fail "the stage did not move"
[ "$(find "$dir" -name "CSTOOLS_TCPIP_Trace_*.LOG" | wc -l)" -eq 6 ] || fail "no connection traces in debug mode"
grep -q "JEOL Rlogin (Incoming) Command spc_xrcnt was received" "$WORK/count.out" || fail "the count reply is not logged"
sed -i 's/^DebugMode=.*/DebugMode=0/' "$dir/MIRANTEX.INI"

# 3. The faults on spectrometer 2's connection, each at the script's move, and connection 0 dropped.
sim_write_fault_script
for fault in "silence@$sp2/3" "slow@$sp2/3" "garbage@$sp2/3" "drop@$sp2/3" "drop@$zero/1"; do
    kind=${fault%%@*}
    run fault "$fault"
    [ "$STATUS" -ne 0 ] || fail "$fault: the script succeeded"
    [ "$SECONDS_TAKEN" -le 120 ] || fail "$fault: the script took $SECONDS_TAKEN s"
    case $fault in
    */3)
        grep -q "^Script line 2: move failed" "$WORK/fault.err" || fail "$fault: the failing line is not named"
        grep -q "Jeol Rlogin interface \[ 2\]" "$WORK/fault.err" || fail "$fault: the connection is not named"
        sim_check_beam "$fault" no
        ;;
    */1)
        grep -qE "^Script line [0-9]+: [a-z]+ failed" "$WORK/fault.err" || fail "$fault: the failing line is not named"
        grep -q "Jeol Rlogin interface \[ 0\] lost its connection" "$WORK/fault.err" || fail "$fault: no message"
        sim_check_beam "$fault" yes
        ;;
    esac
    case $kind in
    silence | slow) grep -q "timed out" "$WORK/fault.err" || fail "$fault: no time-out message" ;;
    drop) grep -q "lost its connection" "$WORK/fault.err" || fail "$fault: no message" ;;
    esac
    sim_check_saved_positions "$fault"
done

# 4. A wrong password ends the start-up with a clear message; so does a blank one
# (the console has no window to type it into).
"$TELVORAN_SIM_BIN" --type 7 --program-dir "$dir" --configure --password "$password" >"$WORK/peer.out" 2>"$WORK/peer.log" &
PIDS="$PIDS $!"
i=0
until grep -q '^READY ' "$WORK/peer.out"; do
    i=$((i + 1))
    [ $i -gt 300 ] && fail "the peer did not get ready"
    sleep 0.1
done
sed -i "s/^Rlogin_Password=.*/Rlogin_Password=wrong/" "$dir/MIRANTEX.INI"
TELVORAN_PROGRAM_DIR=$dir timeout -s KILL 60 "$TELVORAN_BIN" --script "$WORK/empty.txt" >"$WORK/wrong.out" 2>"$WORK/wrong.err" </dev/null
[ $? -ne 0 ] || fail "a wrong password started"
grep -q "refused the login of probe on Jeol Rlogin interface \[ 0\]" "$WORK/wrong.err" || fail "the refused login is not told"
TELVORAN_PROGRAM_DIR=$dir TELVORAN_SIM_ARGS="--ask-password" timeout -s KILL 60 \
    sh "$TELVORAN_SOURCE_DIR/scripts/run-sim" 7 --script "$WORK/empty.txt" >"$WORK/blank.out" 2>"$WORK/blank.err" </dev/null
[ $? -ne 0 ] || fail "a blank password started"
grep -q "Rlogin IP Password (Rlogin interface) is blank as entered or as specified in" "$WORK/blank.err" ||
    fail "the blank password is not told"

# 5. A workstation without the JEOL commands: the start-up's crystal check meets
# the shell's "command not found" and its prompt, and ends at once (not after
# the built-in 1000 s reply limit) with the shell's text, the beam blanked first.
sed -i 's/^Rlogin_ReplyTimeout=.*/Rlogin_ReplyTimeout=0/; s/^DebugMode=.*/DebugMode=1/' "$dir/MIRANTEX.INI"
cp "$WORK/empty.txt" "$WORK/notfound.txt"
run notfound "notfound@spc_cryst:1/2"
[ "$STATUS" -ne 0 ] || fail "the start-up went on without spectrometer 1's crystal check"
[ "$SECONDS_TAKEN" -le 60 ] || fail "the start-up took $SECONDS_TAKEN s"
grep -q 'No spc_cryst reply on Jeol Rlogin interface \[ 1\]: the shell answered "xm_command spc_cryst 2 1" with "-bash: xm_command: command not found" and its prompt' \
    "$WORK/notfound.err" || fail "the shell's answer is not shown"
grep -q "JEOL Rlogin (Outgoing) Command eos_pcd is being sent" "$WORK/notfound.out" || fail "no beam-blank attempt in the log"
grep -q '^> xm_command eos_pcd 1 1\\r' "$WORK/notfound.transcript" || fail "the beam was not blanked"
sed -i 's/^Rlogin_ReplyTimeout=.*/Rlogin_ReplyTimeout=2/; s/^DebugMode=.*/DebugMode=0/' "$dir/MIRANTEX.INI"

# The password is in no file the program wrote (run-sim's --configure put it into MIRANTEX.INI).
if grep -rlF --exclude=MIRANTEX.INI -e "$password" "$dir" "$WORK"; then
    fail "the password was written into the files above"
fi
echo ok
