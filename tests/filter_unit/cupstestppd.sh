#!/bin/sh
# cupstestppd on both queues' PPDs, with a private ServerBin that holds the
# built filters, so the check that every cupsFilter program exists runs too.
# Usage: cupstestppd.sh PPD_DIR USB_FILTER NET_FILTER
set -u
command -v cupstestppd >/dev/null 2>&1 || { echo "SKIP: cupstestppd not installed"; exit 77; }
ppd_dir=$1
serverbin=$(mktemp -d "${TMPDIR:-/tmp}/krvsb.XXXXXX")
trap 'rm -rf "$serverbin"' EXIT
mkdir -p "$serverbin/filter"
ln -s "$2" "$serverbin/filter/pstopxl_610mx"
ln -s "$3" "$serverbin/filter/pstopxl_610mx_net"
status=0
for ppd in "$ppd_dir/KRV610MX.ppd" "$ppd_dir/KRV610MX-net.ppd"; do
  CUPS_SERVERBIN=$serverbin cupstestppd "$ppd" || status=1
done
exit $status
