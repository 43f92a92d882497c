#!/bin/sh
# The USB filter under cupsfilter, which gives it no back and no side
# channel: the lock query cannot be answered, so the filter says so once and
# prints. A PDF goes through the system's filters into ours; the job checker
# reads what would have gone to the printer.
# Usage: cupsfilter_test.sh PPD FILTER SIMPRINTER SAMPLE_PS
set -u
# cupsfilter lives in /usr/sbin, which a normal user's PATH does not hold.
cupsfilter=/usr/sbin/cupsfilter
[ -x "$cupsfilter" ] || { echo "SKIP: cupsfilter not installed"; exit 77; }
command -v gs >/dev/null 2>&1 || { echo "SKIP: gs not installed"; exit 77; }
ppd=$1 filter=$2 sim=$3 sample=$4
work=$(mktemp -d "${TMPDIR:-/tmp}/krvcf.XXXXXX")
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
# A ServerBin with the system's filters and ours.
mkdir -p "$work/sb/filter"
ln -s /usr/lib/cups/filter/* "$work/sb/filter/"
ln -s "$filter" "$work/sb/filter/pstopxl_610mx"
printf 'ServerBin %s\n' "$work/sb" > "$work/cups-files.conf"
gs -q -dBATCH -dNOPAUSE -dSAFER -sDEVICE=pdfwrite -sOutputFile="$work/document.pdf" "$sample" || exit 1

status=0
fail() { echo "FAIL: $*"; status=1; }
timeout 120 "$cupsfilter" -c "$work/cups-files.conf" -p "$ppd" -m printer/foo -e "$work/document.pdf" \
  > "$work/out" 2> "$work/err" || fail "cupsfilter exit status $?"
[ "$(grep -c 'no back channel' "$work/err")" = 1 ] || fail "the missing back channel is not said once"
grep -q '^ERROR' "$work/err" && fail "an ERROR line: $(grep '^ERROR' "$work/err")"
"$sim" check "$work/out" > "$work/report"
grep -q '^lock queries: 1$' "$work/report" || fail "not one lock query"
grep -q '^verdict: complete job$' "$work/report" || fail "the job is not complete: $(cat "$work/report")"
[ "$(grep -c '^  page [0-9]*:' "$work/report")" = 4 ] || fail "not the sample's 4 pages"
[ $status = 0 ] || { echo "--- stderr"; cat "$work/err"; }
exit $status
