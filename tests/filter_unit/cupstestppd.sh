#!/bin/sh
# cupstestppd on both queues' PPDs, with a private ServerBin that holds the
# built filters, so the check that every cupsFilter program exists runs too.
# The filters are copies, as an installed filter is: not writable by group or
# others, in folders that are not either (a normal user's build tree may be
# group-writable, which cupstestppd reports as bad permissions).
# Usage: cupstestppd.sh PPD_DIR USB_FILTER NET_FILTER
set -u
umask 022
command -v cupstestppd >/dev/null 2>&1 || { echo "SKIP: cupstestppd not installed"; exit 77; }
ppd_dir=$1
serverbin=$(mktemp -d "${TMPDIR:-/tmp}/krvsb.XXXXXX")
trap 'rm -rf "$serverbin"' EXIT
mkdir -p "$serverbin/filter"
chmod 755 "$serverbin"
install -m 755 "$2" "$serverbin/filter/pstopxl_610mx"
install -m 755 "$3" "$serverbin/filter/pstopxl_610mx_net"
status=0
for ppd in "$ppd_dir/KRV610MX.ppd" "$ppd_dir/KRV610MX-net.ppd"; do
  CUPS_SERVERBIN=$serverbin cupstestppd "$ppd" || status=1
done
exit $status
