#!/bin/bash
# shoot-in-root.sh ROOT USER OUT.png OUT-LATIN.png
# On the X server of $DISPLAY (tests/setup/run-xvfb), starts printer-setup in
# the Debian root ROOT as USER and saves a screenshot of its launcher window
# as OUT.png; then again with fontconfig limited to the root's Latin fonts
# (DejaVu), which shows what the window looks like without a CJK font, as
# OUT-LATIN.png. The root shares this machine's network namespace, so its X
# clients reach the server's abstract socket. The user's caches go to the
# root's /tmp, so that the package's purge can be checked to leave nothing.
set -euo pipefail
root=$1 user=$2 out=$3 out_latin=$4

cat >"$root/tmp/latin-fonts.conf" <<'CONF'
<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "fonts.dtd">
<fontconfig>
  <dir>/usr/share/fonts/truetype/dejavu</dir>
  <cachedir>/tmp/latin-fonts-cache</cachedir>
</fontconfig>
CONF
chmod 644 "$root/tmp/latin-fonts.conf"

app=""
cleanup() {
  if [ -n "$app" ]; then kill -TERM -- "-$app" 2>/dev/null || true; wait "$app" 2>/dev/null || true; fi
}
trap cleanup EXIT

# shoot OUT [VAR=VALUE...]: one start of printer-setup, one screenshot.
shoot() {
  local out=$1 wid last="" tries
  shift
  setsid chroot "$root" runuser -u "$user" -- /usr/bin/env -i PATH=/usr/bin:/bin \
    HOME="/home/$user" XDG_CACHE_HOME="/tmp/$user-cache" LANG=C.UTF-8 DISPLAY="$DISPLAY" \
    QT_QPA_PLATFORM=xcb "$@" \
    printer-setup >"$out.log" 2>&1 &
  app=$!
  wid=$(timeout 30 xdotool search --sync --onlyvisible --name '^ProgramGrop$' | head -n 1) || {
    cat "$out.log"; echo "shoot-in-root: no launcher window within 30 s" >&2; return 1; }
  # Mapped is not yet painted: wait until two grabs in a row agree.
  for tries in $(seq 50); do
    sleep 0.1
    import -window "$wid" "$out.new.png"
    if [ -n "$last" ] && cmp -s "$out.new.png" "$last"; then
      break
    fi
    last=$out.last.png
    mv "$out.new.png" "$last"
  done
  [ -f "$out.new.png" ] || { echo "shoot-in-root: the window never settled" >&2; return 1; }
  mv "$out.new.png" "$out"
  rm -f "$out.last.png"
  kill -TERM -- "-$app"
  wait "$app" 2>/dev/null || true
  app=""
  echo "$out: $(identify -format '%wx%h' "$out") after $tries grabs"
}

shoot "$out"
shoot "$out_latin" FONTCONFIG_FILE=/tmp/latin-fonts.conf
