#!/bin/sh
# krv-usbsim-run: a program runs against the simulated printer on USB with
# the printer set up by options, its exit status comes back, and control
# lines reach the printer while it runs.
#   usbsim_run_test.sh KRV_USBSIM_RUN USB_PROBE
set -u
run=$1
probe=$2
TMPDIR=/tmp
export TMPDIR
dir=$(mktemp -d /tmp/krv-usbrun.XXXXXX) || exit 1
bg=
cleanup() {
  [ -n "$bg" ] && kill "$bg" 2>/dev/null && wait "$bg" 2>/dev/null
  rm -rf "$dir"
}
trap cleanup EXIT
failed=0
fail() { echo "FAIL: $*"; failed=1; }
# The probe prints what it reads in hexadecimal: "43 4F 44 45".
hexof() { od -An -v -tx1 | tr 'a-f' 'A-F' | tr -s ' \n' '  ' | sed 's/^ *//; s/ *$//'; }

# name | runner options | probe arguments | exit status | probe output line |
# bytes the reply holds (printf %b)
while IFS='|' read -r name options args status line bytes; do
  [ -z "$name" ] && continue
  # shellcheck disable=SC2086
  "$run" $options -- "$probe" $args >"$dir/out" 2>"$dir/err"
  rc=$?
  [ "$rc" = "$status" ] || fail "$name: exit status $rc, wanted $status"
  if [ -n "$line" ] && ! grep -qF -- "$line" "$dir/out"; then
    fail "$name: no '$line' in:"; cat "$dir/out" "$dir/err"
  fi
  if [ -n "$bytes" ] && ! grep -qF -- "$(printf '%b' "$bytes" | hexof)" "$dir/out"; then
    fail "$name: the reply lacks '$bytes':"; cat "$dir/out"
  fi
done <<'CASES'
status codes|--status 40021,40010|exchange status|0|send 0|CODE=40010
toner level|--toner 3C|exchange maintenance|0|send 0|81,01,04,3C
address record|--address-record 10.0.0.7,255.0.0.0,10.0.0.1|exchange checkip|0|read 12: |\012\0\0\007\0377\0\0\0\012\0\0\001
silent printer|--silent|exchange status|0|read 254:|
zero-length read|--zero-length 1|exchange status|0|read 0:|
absent printer|--absent|exchange status|252||
detach fails|--kernel-driver --detach-fails|exchange status|255||
claim fails|--claim-fails|exchange status|0|send 253|
release fails|--release-fails|exchange status|0|release 255|
CASES

# The printer is plugged in through the control socket while the program waits for it.
"$run" --absent --control "$dir/ctl" -- "$probe" wait-present 10000 >"$dir/out" 2>"$dir/err" &
bg=$!
i=0
while [ ! -S "$dir/ctl" ] && [ $i -lt 100 ]; do sleep 0.05; i=$((i + 1)); done
"$run" --send "$dir/ctl" usb >"$dir/reply" || fail "control: usb"
grep -q '^plugged no ' "$dir/reply" || fail "control: not unplugged at first: $(cat "$dir/reply")"
# The bad line goes first: once plugged, the program may end at once, and the socket with it.
"$run" --send "$dir/ctl" "kernel-driver sideways" 2>"$dir/reply" && fail "control: a bad line was accepted"
grep -q 'error: kernel-driver' "$dir/reply" || fail "control: no error reported: $(cat "$dir/reply")"
"$run" --send "$dir/ctl" "status 40021" plug >/dev/null || fail "control: plug"
wait "$bg"
rc=$?
bg=
[ "$rc" = 0 ] || fail "control: program ended with $rc"
grep -q '^present$' "$dir/out" || fail "control: the program did not see the printer"

[ $failed = 0 ] && echo "all cases passed"
exit $failed
