#!/bin/sh
# cupstestppd on both queues' PPDs, with a private ServerBin that holds the
# built filters, so the check that every cupsFilter program exists runs too.
# The filters are copies, as installed filters are: not writable by group or
# others, in folders that are not either.
# Usage: cupstestppd.sh PPD_DIR USB_FILTER NET_FILTER
set -u
umask 022
command -v cupstestppd >/dev/null 2>&1 || { echo "SKIP: cupstestppd not installed"; exit 77; }
ppd_dir=$1
serverbin=$(mktemp -d "${TMPDIR:-/tmp}/krvsb.XXXXXX")
trap 'rm -rf "$serverbin"' EXIT
chmod 755 "$serverbin"
mkdir -p "$serverbin/filter"
install -m 755 "$2" "$serverbin/filter/pstopxl_610mx"
install -m 755 "$3" "$serverbin/filter/pstopxl_610mx_net"
status=0
for ppd in "$ppd_dir/KRV610MX.ppd" "$ppd_dir/KRV610MX-net.ppd"; do
  if [ "$(id -u)" = 0 ]; then
    CUPS_SERVERBIN=$serverbin cupstestppd "$ppd" || status=1
    continue
  fi
  # A normal user's filters are the user's own, and cupstestppd wants a
  # filter owned by root (as an installed one is): it reports them as bad
  # permissions. So the filter findings come as warnings, and every one of
  # them but that one still fails the check (a missing filter above all).
  out=$(CUPS_SERVERBIN=$serverbin cupstestppd -W filters "$ppd") || status=1
  printf '%s\n' "$out"
  if printf '%s\n' "$out" | grep WARN | grep -i filter | grep -qv 'Bad permissions on cupsFilter file'; then
    echo "FAIL: $ppd: a filter finding"
    status=1
  fi
done
exit $status
