#!/bin/sh
# Console runs with a results file and e-mail notices, against a real mail
# server on loopback (python3-aiosmtpd): two counts read back from the CSV
# file as the two logged result lines; the heartbeat and the notice that the
# script finished; the notice of a script that stopped; a results file that
# cannot be written stops nothing.
. "$(dirname "$0")/common.inc"

dir=$WORK/prog
prepare "$dir"

PY=/usr/bin/python3
"$PY" -c 'import aiosmtpd' 2>/dev/null || fail "no $PY with aiosmtpd (Debian package python3-aiosmtpd)"
mkdir "$WORK/mail"
mkfifo "$WORK/smtp.in"
"$PY" "$TELVORAN_SOURCE_DIR/tests/support/smtp_server.py" accept "$WORK/mail" \
    <"$WORK/smtp.in" >"$WORK/smtp.port" 2>"$WORK/smtp.err" &
PIDS="$PIDS $!"
exec 3>"$WORK/smtp.in"  # the server runs while this stays open
i=0
until grep -q '^PORT ' "$WORK/smtp.port" 2>/dev/null; do
    i=$((i + 1))
    [ $i -gt 300 ] && fail "the test mail server did not start"
    sleep 0.1
done
port=$(awk '{print $2}' "$WORK/smtp.port")
sed -i -e "/^\[General\]/a SMTPAddressTo=operator@lab.example" \
    -e "/^\[General\]/a SMTPAddressFrom=probe@lab.example" \
    -e "/^\[General\]/a SMTPServerAddress=127.0.0.1:$port" "$dir/MIRANTEX.INI"

run() {  # run NAME ARGS...: the script $WORK/NAME.txt; status in STATUS
    name=$1
    shift
    TELVORAN_PROGRAM_DIR=$dir timeout -s KILL 120 "$TELVORAN_BIN" --script "$WORK/$name.txt" "$@" \
        >"$WORK/$name.out" 2>"$WORK/$name.err" </dev/null
    STATUS=$?
}

# subject TEXT: the stored message whose Subject line contains TEXT.
message() {
    grep -l "^Subject: .*$1" "$WORK"/mail/*.eml 2>/dev/null | head -n 1
}

# 1. Two counts: a header naming each column with its unit, then one row per
# result line with the values the log shows (to the digits the log has); the
# file named relative to the command's folder.
cat >"$WORK/two.txt" <<'SCRIPT'
setup 2 Fe ka
count 2
SCRIPT
# A relative name is the folder's the command was given in, not the program directory's.
cd "$WORK" || fail "no work folder"
run two --fast --results run.csv
[ "$STATUS" -eq 0 ] || fail "two counts ended with status $STATUS"
[ -f "$WORK/run.csv" ] && [ ! -e "$dir/run.csv" ] || fail "the relative results file is not in the command's folder"
tr -d '\r' <"$WORK/run.csv" >"$WORK/run.lf"
[ "$(wc -l <"$WORK/run.lf")" -eq 3 ] || fail "the results file has not a header and two rows: $(cat "$WORK/run.lf")"
head -n 1 "$WORK/run.lf" | grep -q '^Kind,Time,Beam \[nA\],Spec 1 \[counts\],Spec 2 \[counts\]' ||
    fail "header: $(head -n 1 "$WORK/run.lf")"
grep -E '^ *[0-9.]+( +[0-9.]+){5,}' "$WORK/two.out" >"$WORK/two.lines"
[ "$(wc -l <"$WORK/two.lines")" -eq 2 ] || fail "not two result lines in the log"
tail -n 2 "$WORK/run.lf" | paste -d '|' - "$WORK/two.lines" | awk -F'|' '
    {
        n = split($1, csv, ","); m = split($2, log_, " ")
        if (csv[1] != "count") { print "kind " csv[1]; bad = 1 }
        if (csv[2] !~ /^[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]T[0-9][0-9]:[0-9][0-9]:[0-9][0-9]([-+]|Z$)/) { print "time " csv[2]; bad = 1 }
        if (n - 2 != m) { print "columns " n - 2 " against " m " logged values"; bad = 1 }
        for (i = 1; i <= m; i++) {
            split(log_[i], part, "."); d = length(part[2]); tol = 0.5 * 10 ^ -d + 1e-9
            diff = csv[i + 2] - log_[i]; if (diff < 0) diff = -diff
            if (diff > tol) { print "value " i ": " csv[i + 2] " logged as " log_[i]; bad = 1 }
        }
    }
    END { exit bad }' >"$WORK/compare.txt" || fail "the rows differ from the log: $(cat "$WORK/compare.txt")"

# The heartbeat at the first position read of the script, and one notice at its end.
hb=$(message "Automation continuing normally, no action required by the user")
[ -n "$hb" ] || fail "no heartbeat notice"
grep -q "^Procedure: RealTimeGetMotorPosition" "$hb" || fail "the heartbeat names no procedure"
done_=$(message "Telvoran message: Console script two.txt finished: 2 commands run")
[ -n "$done_" ] || fail "no notice that the script finished: $(grep -h '^Subject' "$WORK"/mail/*.eml)"
grep -q "^Motors: Sp1 " "$done_" || fail "the notice does not say where the motors stand"
grep -q "^Beam: " "$done_" || fail "the notice does not say where the beam stands"
grep -q "^E-mail notice sent to operator@lab.example" "$WORK/two.out" || fail "no log line for the sent notice"

# 2. A script that stops: one notice names the line, the command and the reason
# (a file that cannot be written, which only the run finds).
cat >"$WORK/limits.txt" <<SCRIPT
wavescan export $WORK/no/such/folder/scan.DAT
SCRIPT
run limits --fast
[ "$STATUS" -eq 4 ] || fail "the failing script ended with status $STATUS"
stop=$(message "Telvoran error: Console script limits.txt stopped at line 1 (wavescan): ")
[ -n "$stop" ] || fail "no notice of the stop: $(grep -h '^Subject' "$WORK"/mail/*.eml)"
grep -q "^Beam: off the sample" "$stop" || fail "the stop notice does not say the beam is off the sample"
[ "$(grep -l 'limits.txt' "$WORK"/mail/*.eml | wc -l)" -eq 1 ] || fail "more than one notice for the stop"

# 3. A results file that cannot be written: said once, the run goes on.
printf 'count 1\n' >"$WORK/one.txt"
run one --fast --results "$WORK/no/such/folder/run.csv"
[ "$STATUS" -eq 0 ] || fail "an unwritable results file stopped the run (status $STATUS)"
[ "$(grep -c 'cannot be written' "$WORK/one.out")" -eq 1 ] || fail "the unwritable results file is not said once in the log"
grep -qE '^ *[0-9.]+( +[0-9.]+){5,}' "$WORK/one.out" || fail "no result line after the unwritable results file"
