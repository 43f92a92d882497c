#!/bin/bash
# The Debian package from end to end.
#   package-test.sh SOURCE_DIR WORK_DIR SIMPRINTER
# 1. builds krv610mx-driver_*.deb in WORK_DIR/deb (a build tree of its own,
#    empty KRV_ROOT) and checks it with lintian;
# 2. makes a throwaway Debian 12 root with debootstrap (WORK_DIR/root, the
#    downloaded packages are kept in WORK_DIR/debcache), installs the .deb
#    there with apt;
# 3. runs a cupsd in that root (domain socket only), adds both queues into the
#    simulated printer (which runs here on 127.0.0.1: the root shares the
#    loopback), prints a job on each, and checks the record files under
#    /opt/vesk as desktop users see them;
# 4. starts printer-setup in that root on an X server (Xvfb, here) and checks
#    on screenshots that its Chinese texts render with the font the package
#    depends on, not as boxes (the screenshots stay in WORK_DIR/screenshots);
# 5. purges the package and checks that nothing of it is left.
# Exit 77 when not root, when a tool is missing, or when the Debian mirror
# cannot be reached at all.
set -euo pipefail

src=$(cd "$1" && pwd)
work=$2
simprinter=${3:-}
pkg=krv610mx-driver
suite=bookworm

skip() { echo "SKIP: $*"; exit 77; }
fail() { echo "FAIL: $*" >&2; exit 1; }
step() { echo "== $* ($(( $(date +%s) - t0 )) s)"; }

[ "$(id -u)" = 0 ] || skip "needs root (debootstrap, chroot)"
for tool in debootstrap lintian dpkg-deb dpkg-buildflags chroot mount python3 wget \
            appstreamcli pdftotext Xvfb xdotool import compare; do
  command -v "$tool" >/dev/null 2>&1 || skip "$tool is not installed"
done
[ -n "$simprinter" ] && [ -x "$simprinter" ] || skip "krv-simprinter is not built"

mkdir -p "$work"
work=$(cd "$work" && pwd)
root=$work/root
t0=$(date +%s)

# --- cleanup: every process started here, every mount under the root -------
cupsd_pid=""
sim_pid=""
child_pid=""
# bgrun LOG COMMAND...: long steps run in a session of their own, output to
# LOG, so that a signal reaches the cleanup at once and the cleanup can end the
# whole step.
bgrun() {
  local rc=0 log=$1
  shift
  setsid "$@" >"$log" 2>&1 &
  child_pid=$!
  wait "$child_pid" || rc=$?
  child_pid=""
  return "$rc"
}
unmount_root() {
  local m
  # innermost first
  for m in $(awk -v r="$root" '$2 == r || index($2, r "/") == 1 { print $2 }' /proc/mounts | sort -r); do
    umount "$m" 2>/dev/null || umount -l "$m" || true
  done
}
cleanup() {
  local rc=$?
  set +e
  if [ -n "$child_pid" ]; then
    kill -TERM -- "-$child_pid" 2>/dev/null; wait "$child_pid" 2>/dev/null
  fi
  if [ -n "$cupsd_pid" ] && kill -0 "$cupsd_pid" 2>/dev/null; then
    kill -TERM "$cupsd_pid"; wait "$cupsd_pid" 2>/dev/null
  fi
  if [ -n "$sim_pid" ] && kill -0 "$sim_pid" 2>/dev/null; then
    kill -TERM "$sim_pid"; wait "$sim_pid" 2>/dev/null
  fi
  exec 7>&- 2>/dev/null
  unmount_root
  if [ -d "$root" ] && ! awk -v r="$root" 'index($2, r) == 1 { found = 1 } END { exit !found }' /proc/mounts; then
    rm -rf --one-file-system "$root"
  fi
  echo "== total $(( $(date +%s) - t0 )) s, exit $rc"
  exit $rc
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

# A root left by an interrupted run goes first.
unmount_root
rm -rf --one-file-system "$root"

# --- 1. the package ------------------------------------------------------------
step "building the package"
bgrun "$work/build-deb.log" "$src/tools/package/build-deb" "$work/deb" \
  || { tail -n 40 "$work/build-deb.log"; fail "the package does not build"; }
deb=$(tail -n 1 "$work/build-deb.log")
[ -f "$deb" ] || fail "no package built"
echo "$deb"
echo "-- contents"
dpkg-deb -c "$deb" | awk '{ print $1, $2, $6, $7, $8 }'
echo "-- control"
dpkg-deb -f "$deb" Package Version Architecture Depends Recommends

step "lintian"
# Overridden tags show as "O:"; every "E:" and every "W:" line is a failure.
lintian --show-overrides "$deb" >"$work/lintian.txt" 2>&1 || true
grep -v -e '^O:' -e '^N:' "$work/lintian.txt" || true
echo "-- overridden:"
grep '^O:' "$work/lintian.txt" | sed 's/ \[.*//' | sort | uniq -c || true
! grep -q '^[EW]:' "$work/lintian.txt" || fail "lintian reports errors or warnings"
# The one override the package ships is for its fixed folders under /opt.
overrides=$(dpkg-deb --fsys-tarfile "$deb" | tar -xOf - "./usr/share/lintian/overrides/$pkg" | grep -v -e '^#' -e '^[[:space:]]*$')
[ "$overrides" = "$pkg: dir-or-file-in-opt" ] || fail "unexpected lintian overrides: $overrides"
for f in ./usr/lib/cups/filter/pstopxl_610mx ./usr/lib/cups/filter/pstopxl_610mx_net \
         ./usr/share/cups/model/KRV610MX.ppd ./usr/share/cups/model/KRV610MX-net.ppd \
         ./usr/bin/status-monitor-usb ./usr/bin/status-monitor-net ./usr/bin/printer-setup \
         ./opt/vesk/Printers/KRV610MX/guide.pdf ./opt/vesk/Printers/KRV610MX/pdfReader \
         ./opt/vesk/Printers/KRV610MX/krv610mx/bin/gs ./etc/xdg/autostart/status-monitor-usb.desktop \
         ./lib/udev/rules.d/70-krv610mx.rules ./usr/bin/krv610mx-printer-app \
         ./lib/systemd/system/krv610mx-printer-app.service; do
  dpkg-deb -c "$deb" | awk '{ print $6 }' | grep -qx "$f" || fail "the package lacks $f"
done

step "metadata and help document"
rm -rf "$work/unpacked"
dpkg-deb -x "$deb" "$work/unpacked"
appstreamcli validate --no-net --pedantic "$work/unpacked/usr/share/metainfo/"*.metainfo.xml \
  || fail "the AppStream metadata does not validate"
# The help document carries its text: searchable, and its commands copyable.
guide_text=$(pdftotext -enc UTF-8 "$work/unpacked/opt/vesk/Printers/KRV610MX/guide.pdf" -) \
  || fail "pdftotext cannot read guide.pdf"
for want in "KRV610MX 黑白激光打印机 Linux 驱动程序" "添加网络打印机需要管理员权限" \
            "sudo lpadmin -p KRV610MX-net -m KRV610MX-net.ppd"; do
  grep -qF "$want" <<<"$guide_text" || fail "guide.pdf has no text \"$want\""
done

# --- 2. a throwaway Debian 12 root ---------------------------------------------
# The mirror is the one apt on this machine uses for the suite.
mirror=$(python3 - "$suite" <<'EOF'
import glob, re, sys
suite = sys.argv[1]
for f in ["/etc/apt/sources.list"] + sorted(glob.glob("/etc/apt/sources.list.d/*.list")):
    try:
        lines = open(f).read().splitlines()
    except OSError:
        continue
    for line in lines:
        m = re.match(r"deb\s+(\[[^\]]*\]\s+)?(\S+)\s+(\S+)", line.split("#", 1)[0].strip())
        if m and m.group(3) == suite:
            print(m.group(2)); sys.exit()
for f in sorted(glob.glob("/etc/apt/sources.list.d/*.sources")):
    for stanza in re.split(r"\n\s*\n", open(f).read()):
        fields = {}
        for line in stanza.splitlines():
            if line.startswith("#") or line[:1].isspace() or ":" not in line:
                continue
            key, value = line.split(":", 1)
            fields[key.strip().lower()] = value.split()
        if ("deb" in fields.get("types", []) and suite in fields.get("suites", [])
                and fields.get("enabled", ["yes"])[0].lower() != "no" and fields.get("uris")):
            print(fields["uris"][0]); sys.exit()
EOF
)
[ -n "$mirror" ] || fail "no apt source for $suite on this machine"
# Only a mirror that cannot be reached at all is a reason to skip; one that
# answers with an error is a failure.
case $mirror in
  http://*|https://*|ftp://*)
    rc=0
    wget -q -T 20 -t 2 -O /dev/null "${mirror%/}/dists/$suite/Release" || rc=$?
    [ "$rc" != 4 ] || skip "the Debian mirror $mirror cannot be reached"
    [ "$rc" = 0 ] || fail "the Debian mirror $mirror answers with an error (wget exit $rc)"
    ;;
esac
# The package's dependencies go into the same debootstrap run (first
# alternatives, no versions), and passwd for the desktop users.
deps=$(dpkg-deb -f "$deb" Depends | tr ',' '\n' | sed -e 's/|.*//' -e 's/(.*)//' -e 's/[[:space:]]//g' | grep . | paste -sd, -)
step "debootstrap $suite from $mirror with $deps"
mkdir -p "$work/debcache"
if ! bgrun "$work/debootstrap.log" debootstrap --variant=minbase --cache-dir="$work/debcache" \
       --include="$deps,passwd" "$suite" "$root" "$mirror"; then
  tail -n 30 "$work/debootstrap.log"
  fail "debootstrap failed (log: $work/debootstrap.log)"
fi
step "debootstrap done"

# Commands in the root: a clean environment, the root's own scheduler socket.
rootenv=(/usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 HOME=/root
         CUPS_SERVER=/run/cups/cups.sock)
inroot() {
  chroot "$root" "${rootenv[@]}" "$@"
}
# as_user USER COMMAND: a shell command as a desktop user (with the user's groups)
as_user() {
  inroot runuser -u "$1" -- /bin/sh -c "$2"
}

# pkgop WHAT: install (apt, the .deb), reinstall (dpkg -i, as an upgrade runs
# the scripts), remove or purge (apt), in the root; output to packages.log.
pkgop() {
  local cmd
  case "$1" in
    install) cmd=(apt-get install -y --no-install-recommends "/tmp/$pkg.deb") ;;
    reinstall) cmd=(dpkg -i "/tmp/$pkg.deb") ;;
    remove|purge) cmd=(apt-get "$1" -y "$pkg") ;;
  esac
  cp "$deb" "$root/tmp/$pkg.deb"
  echo "-- $1" >>"$work/packages.log"
  if ! bgrun "$work/pkgop.log" chroot "$root" "${rootenv[@]}" DEBIAN_FRONTEND=noninteractive "${cmd[@]}"; then
    cat "$work/pkgop.log"
    fail "$1 of the package failed"
  fi
  cat "$work/pkgop.log" >>"$work/packages.log"
  rm -f "$root/tmp/$pkg.deb"
}

mount -t proc proc "$root/proc"
# a pseudo-terminal instance of the root's own (apt and dpkg log through one)
mount -t devpts -o newinstance,ptmxmode=0666,mode=0620 devpts "$root/dev/pts"
# No service starts while packages are installed in the root.
printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
chmod 755 "$root/usr/sbin/policy-rc.d"
# Two desktop users: desk, and deskadmin who administers CUPS (group lpadmin).
inroot useradd -m desk
inroot useradd -m -G lpadmin deskadmin

# What the root holds before the package, for the comparison after the purge.
# CUPS's own state (queues, spool, caches) and the package database are left out.
snapshot() {
  inroot find / -xdev \( -path /proc -o -path /sys -o -path /dev -o -path /run -o -path /tmp \
      -o -path /var/log -o -path /var/cache -o -path /var/lib/dpkg -o -path /var/lib/apt \
      -o -path /var/spool/cups -o -path /etc/cups -o -path /usr/sbin/policy-rc.d \) -prune \
      -o -printf '%y %M %u:%g %p\n' | sort
}
snapshot >"$work/before.txt"

# After a purge the root holds what it held before the package.
check_nothing_left() {
  snapshot >"$work/after.txt"
  # No package owns /opt, so dpkg removes it with the package's last folder in
  # it when nothing else is there; that is the one difference allowed.
  if ! inroot test -e /opt; then
    echo "(/opt was empty before the package and went with it)"
  fi
  if ! diff -u <(grep -vx 'd drwxr-xr-x root:root /opt' "$work/before.txt") \
               <(grep -vx 'd drwxr-xr-x root:root /opt' "$work/after.txt"); then
    fail "the purge left the root changed"
  fi
  local left
  left=$(inroot find / -xdev \( -path /proc -o -path /var/log -o -path /var/spool/cups \) -prune \
           -o \( -iname '*krv610mx*' -o -iname '*vesk*' -o -name 'pstopxl_610mx*' -o -name 'status-monitor-*' \) -print)
  [ -z "$left" ] || fail "left after the purge: $left"
}

# --- install -------------------------------------------------------------------------
step "apt install (cupsd and udevd are not running)"
rm -f "$work/packages.log"
pkgop install
grep -E "^krv610mx-driver:|^Setting up" "$work/pkgop.log" || true
inroot dpkg-query -W -f='${Status}\n' "$pkg" | grep -qx 'install ok installed' || fail "package not installed"

echo "-- installed"
inroot find /opt/vesk -printf '%M %u:%g %p%l\n' | sort -k3
[ "$(inroot readlink /opt/vesk/Printers/KRV610MX/krv610mx/bin/gs)" = /usr/bin/gs ] || fail "renderer link"
inroot /opt/vesk/Printers/KRV610MX/krv610mx/bin/gs -q -dNODISPLAY -dBATCH -c quit || fail "renderer does not run"
inroot test -f /lib/udev/rules.d/70-krv610mx.rules || fail "udev rule"
# The printer application's service is installed, not enabled, and the program runs.
inroot test ! -e /etc/systemd/system/multi-user.target.wants/krv610mx-printer-app.service || fail "service enabled"
inroot /usr/bin/krv610mx-printer-app drivers | grep -q '^krv610mx ' || fail "printer application does not run"

# Debian's cupsd runs under an AppArmor profile (not active on test machines, so
# it is read): filters in /usr/lib/cups/filter change to its third_party child
# profile, whose bare "file," rule lets them run the renderer (/usr/bin/gs
# behind the link) and write the record files under /opt/vesk.
profile=$root/etc/apparmor.d/usr.sbin.cupsd
grep -Eq '^[[:space:]]*/usr/lib/cups/filter/\*\* Cxr -> third_party,' "$profile" \
  || fail "the cupsd profile no longer sends filters to third_party"
sed -n '/profile third_party/,/^  }/p' "$profile" | grep -Eq '^[[:space:]]*file,' \
  || fail "the cupsd profile's third_party has no plain file rule"

# pdfReader starts a viewer with the help document (a stand-in viewer here).
mkdir -p "$root/tmp/viewer"
printf '#!/bin/sh\necho "$@" >/tmp/viewer.args\n' >"$root/tmp/viewer/evince"
chmod 755 "$root/tmp/viewer" "$root/tmp/viewer/evince"
as_user desk "PATH=/tmp/viewer:/usr/bin:/bin /opt/vesk/Printers/KRV610MX/pdfReader /opt/vesk/Printers/KRV610MX/guide.pdf" \
  || fail "pdfReader did not start the viewer"
[ "$(cat "$root/tmp/viewer.args")" = /opt/vesk/Printers/KRV610MX/guide.pdf ] || fail "pdfReader passed: $(cat "$root/tmp/viewer.args")"
[ "$(as_user desk "head -c 5 /opt/vesk/Printers/KRV610MX/guide.pdf")" = %PDF- ] || fail "guide.pdf is no PDF"
! as_user desk "PATH=/usr/bin:/bin /opt/vesk/Printers/KRV610MX/pdfReader /opt/vesk/Printers/KRV610MX/guide.pdf" 2>/dev/null \
  || fail "pdfReader without a viewer reports success"

# --- permission model ----------------------------------------------------------------
U=/opt/vesk/Printers/KRV610MX
N=/opt/vesk/Printers/KRV610MX_net
check_modes() {
  local expect="\
root:root 755 /opt/vesk
root:root 755 /opt/vesk/Printers
root:root 755 $U
root:root 755 $U/config
root:root 755 $N
root:root 755 $N/config
lp:lp 644 $U/config/printerInfo
lp:lp 644 $U/config/printerState
lp:adm 640 $U/print_log
lp:lp 644 $N/config/printerInfo
lp:adm 640 $N/print_log
root:lpadmin 664 $N/config/netIpInfo"
  local path want got
  while read -r want mode path; do
    got=$(inroot stat -c '%U:%G %a' "$path") || fail "$path is missing"
    [ "$got" = "$want $mode" ] || fail "$path is $got, want $want $mode"
    inroot test ! -L "$path" || fail "$path is a link"
  done <<<"$expect"
}
check_modes

step "permissions as desktop users"
# Every desktop user reads the monitors' files ...
for f in $U/config/printerInfo $U/config/printerState $N/config/printerInfo $N/config/netIpInfo; do
  as_user desk "cat $f >/dev/null" || fail "desk cannot read $f"
done
# ... and writes none of them, reads no job log and plants nothing in the folders.
for f in $U/config/printerInfo $U/config/printerState $N/config/printerInfo $N/config/netIpInfo \
         $U/print_log $N/print_log; do
  ! as_user desk "printf x >>$f" 2>/dev/null || fail "desk can write $f"
done
for f in $U/print_log $N/print_log; do
  ! as_user desk "cat $f" >/dev/null 2>&1 || fail "desk can read $f"
done
for d in /opt/vesk/Printers $U $U/config $N $N/config; do
  ! as_user desk "ln -s /etc/passwd $d/planted" 2>/dev/null || fail "desk can plant a link in $d"
done
# A CUPS administrator records the printer's address (as printer-setup does) and
# may touch nothing else.
as_user deskadmin "printf 127.0.0.1 >$N/config/netIpInfo" || fail "deskadmin cannot write netIpInfo"
! as_user deskadmin "printf x >>$N/config/printerInfo" 2>/dev/null || fail "deskadmin can write printerInfo"
[ "$(as_user desk "cat $N/config/netIpInfo")" = 127.0.0.1 ] || fail "netIpInfo content"

# --- the setup tool on a desktop ---------------------------------------------------------
step "printer-setup on an X server: the Chinese texts render"
# Once as installed, once with fontconfig limited to the Latin fonts of the
# root: without a CJK font the texts come out as boxes, so the two must differ.
inroot test -d /usr/share/fonts/truetype/dejavu || fail "the root has no DejaVu fonts for the comparison"
mkdir -p "$work/screenshots"
rm -f "$work/screenshots"/printer-setup*.png
bgrun "$work/shoot.log" "$src/tests/setup/run-xvfb" "$src/tests/package/shoot-in-root.sh" "$root" desk \
      "$work/screenshots/printer-setup.png" "$work/screenshots/printer-setup-latin-fonts-only.png" \
  || { cat "$work/shoot.log"; fail "no screenshots of printer-setup"; }
cat "$work/shoot.log"
differing=$(compare -metric AE "$work/screenshots/printer-setup.png" \
                    "$work/screenshots/printer-setup-latin-fonts-only.png" null: 2>&1 || true)
echo "pixels that differ from the rendering without a CJK font: $differing"
[ "${differing%%.*}" -gt 1000 ] 2>/dev/null || fail "printer-setup shows its Chinese texts as boxes (compare: $differing)"

# --- print -----------------------------------------------------------------------------
step "cupsd in the root"
# Debian's configuration, but no TCP listener (the loopback is shared with this
# machine), no browsing, full log, and a failed job is aborted, not retried.
sed -i -e '/^Listen localhost:631/d' -e '/^Port /d' -e 's/^LogLevel .*/LogLevel debug/' \
       -e 's/^Browsing .*/Browsing Off/' -e 's/^WebInterface .*/WebInterface No/' \
       -e 's/^ErrorPolicy .*/ErrorPolicy abort-job/' "$root/etc/cups/cupsd.conf"
mkdir -p "$root/run/cups"
chroot "$root" "${rootenv[@]}" /usr/sbin/cupsd -f </dev/null >"$work/cupsd.out" 2>&1 &
cupsd_pid=$!
for _ in $(seq 100); do
  inroot lpstat -r 2>/dev/null | grep -q 'scheduler is running' && break
  kill -0 "$cupsd_pid" 2>/dev/null || { cat "$work/cupsd.out"; fail "cupsd ended"; }
  sleep 0.2
done
inroot lpstat -r | grep -q 'scheduler is running' || fail "cupsd does not answer"

echo "-- lpinfo -m"
inroot lpinfo -m | grep KRV610MX || true
inroot lpinfo -m | grep -q '^KRV610MX\.ppd ' || fail "CUPS does not list KRV610MX.ppd"
inroot lpinfo -m | grep -q '^KRV610MX-net\.ppd ' || fail "CUPS does not list KRV610MX-net.ppd"

# The simulated printer, on this machine.
mkdir -p "$work/rec"
rm -f "$work/rec"/conn-* "$work/sim.ctl"
mkfifo "$work/sim.ctl"
"$simprinter" --port 0 --record "$work/rec" --quiet <"$work/sim.ctl" >"$work/sim.out" 2>"$work/sim.err" &
sim_pid=$!
exec 7>"$work/sim.ctl"
port=""
for _ in $(seq 100); do
  port=$(head -n 1 "$work/sim.out" 2>/dev/null || true)
  [ -n "$port" ] && break
  sleep 0.05
done
[ -n "$port" ] || fail "the simulated printer did not start"
uri="socket://127.0.0.1:$port/?snmp=false&contimeout=5"
echo "simulated printer on 127.0.0.1:$port"

step "queues and jobs"
# The USB queue's filter works through any backend that has a back channel.
inroot lpadmin -p KRV610MX -m KRV610MX.ppd -v "$uri" -E || fail "lpadmin KRV610MX"
# The network queue as printer-setup adds it, by a CUPS administrator.
as_user deskadmin "lpadmin -p KRV610MX-net -m KRV610MX-net.ppd -v '$uri' -E" || fail "deskadmin cannot add KRV610MX-net"
cat >"$root/tmp/page.ps" <<'EOF'
%!PS-Adobe-3.0
%%Pages: 1
%%EndComments
%%Page: 1 1
/Helvetica findfont 24 scalefont setfont
72 700 moveto (KRV610MX package test) show
72 650 moveto 400 0 rlineto stroke
showpage
%%EOF
EOF
chmod 644 "$root/tmp/page.ps"
for q in KRV610MX KRV610MX-net; do
  as_user desk "lp -d $q -t package-test /tmp/page.ps" || fail "lp -d $q"
  for _ in $(seq 600); do
    [ -z "$(inroot lpstat -o "$q" 2>/dev/null)" ] && break
    sleep 0.1
  done
  [ -z "$(inroot lpstat -o "$q")" ] || { inroot lpstat -l -p "$q"; fail "the job on $q does not end"; }
done
grep -E '\[Job [0-9]+\] (Job completed|.*(stopped|aborted|failed))' "$root/var/log/cups/error_log" || true
[ "$(grep -c -E '\[Job [0-9]+\] Job completed' "$root/var/log/cups/error_log")" = 2 ] || {
  grep -E '\[Job [0-9]+\]' "$root/var/log/cups/error_log" | tail -n 40
  fail "not both jobs completed"
}
complete=$(cat "$work"/rec/conn-*.txt 2>/dev/null | grep -c '^verdict: complete job' || true)
echo "jobs the simulated printer took as complete: $complete"
[ "$complete" = 2 ] || { cat "$work"/rec/conn-*.txt; fail "the simulated printer did not get both jobs"; }

step "record files after the jobs"
check_modes
[ "$(as_user desk "cat $U/config/printerState")" = CODE=10001 ] || fail "printerState: $(inroot cat $U/config/printerState)"
for f in $U/config/printerInfo $N/config/printerInfo; do
  as_user desk "cat $f" | grep -q '^papersize:.*;$' || fail "$f: $(inroot cat "$f")"
done
for f in $U/print_log $N/print_log; do
  inroot grep -q '打印任务完成' "$f" || fail "$f has no finished job"
done
as_user desk "cat $U/config/printerInfo"

step "reinstall (as an upgrade does): the records stay"
pkgop reinstall
check_modes
inroot grep -q '打印任务完成' $U/print_log || fail "the reinstall lost the job log"
[ "$(inroot cat $N/config/netIpInfo)" = 127.0.0.1 ] || fail "the reinstall lost netIpInfo"

# --- purge ---------------------------------------------------------------------------
step "apt purge (cupsd running: the queues go too)"
pkgop purge
inroot lpstat -p 2>/dev/null | grep KRV610MX && fail "queues left after the purge"
kill -TERM "$cupsd_pid"; wait "$cupsd_pid" || true
cupsd_pid=""
inroot grep -l KRV610MX /etc/cups/printers.conf /etc/cups/ppd/* 2>/dev/null && fail "CUPS still holds the queues"
if inroot dpkg-query -W -f='${Status}\n' "$pkg" 2>/dev/null | grep -q installed; then
  fail "package still known to dpkg"
fi
ls "$root/var/lib/dpkg/info/$pkg".* 2>/dev/null && fail "dpkg info files left"
check_nothing_left

step "install, remove and purge again, cupsd not running"
pkgop install
pkgop remove
# removed, not purged: the record files stay with their owners, the programs go
check_modes
inroot test ! -e /usr/lib/cups/filter/pstopxl_610mx || fail "the filter is left after remove"
pkgop purge
grep '^krv610mx-driver:' "$work/pkgop.log" || true
check_nothing_left

step "package test passed"
