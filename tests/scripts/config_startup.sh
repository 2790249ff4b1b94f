#!/bin/sh
# The program binary on real configurations: the shipped default starts without
# a message; a bad settings value and a bad description file end the program
# at once with their message (non-interactive mode prints it on standard error).
set -u
fail() { echo "FAIL: $*"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

prepare() {
    dir=$1
    TELVORAN_BUILD_DIR=$TELVORAN_BINARY_DIR "$TELVORAN_SOURCE_DIR/scripts/prepare-program-dir" "$dir" || fail "prepare $dir"
    # The x-ray data files come from their own generator; empty ones satisfy start-up.
    for f in STANDARD.MDB XLINE.DAT XEDGE.DAT XFLUR.DAT ABSORB.DAT EMPMAC.DAT EMPAPF.DAT LINEMU.DAT CITZMU.DAT EMPFAC.DAT EMPPHA.DAT; do
        [ -e "$dir/$f" ] || : > "$dir/$f"
    done
}

run() {  # run DIR SECONDS: exit status in $status, standard error in $dir/stderr
    TELVORAN_PROGRAM_DIR=$1 TELVORAN_NONINTERACTIVE=1 timeout -s KILL "$2" "$TELVORAN_BIN" >"$1/stdout" 2>"$1/stderr" </dev/null
    status=$?
}

# 1. The default configuration: start-up goes through and shows no configuration message.
prepare "$work/default"
run "$work/default" 8
[ "$status" -eq 137 ] || { cat "$work/default/stderr"; fail "default configuration ended with status $status"; }
if grep -q '^\[Init' "$work/default/stderr"; then cat "$work/default/stderr"; fail "start-up message on the default configuration"; fi
[ -s "$work/default/CHARGES.DAT" ] || fail "CHARGES.DAT was not created"

# 2. A settings value that ends the program.
prepare "$work/ini"
sed -i 's/^LogWindowInterval=.*/LogWindowInterval=20/' "$work/ini/MIRANTEX.INI"
run "$work/ini" 60
[ "$status" -ne 0 ] && [ "$status" -ne 137 ] || fail "bad LogWindowInterval: status $status"
grep -qF "[InitINI] Log Window Timer Interval out of range in $work/ini/MIRANTEX.INI -> OK" "$work/ini/stderr" \
    || { cat "$work/ini/stderr"; fail "LogWindowInterval message"; }

# 3. A description file that ends the program: motor 2 with low limit equal to high limit.
prepare "$work/motors"
awk 'NR==3 { $2 = "20000" } { print }' "$work/motors/MOTORS.DAT" > "$work/motors/m" && mv "$work/motors/m" "$work/motors/MOTORS.DAT"
run "$work/motors" 60
[ "$status" -ne 0 ] && [ "$status" -ne 137 ] || fail "bad MOTORS.DAT: status $status"
grep -qF "[InitMotors] Low is greater than or equal to high in $work/motors/MOTORS.DAT on line  3 -> OK" "$work/motors/stderr" \
    || { cat "$work/motors/stderr"; fail "MOTORS.DAT message"; }
[ ! -e "$work/motors/CHARGES.DAT" ] || fail "CHARGES.DAT written although start-up ended before it"

echo "config_startup: 3 passed, 0 failed"
