# Shared by the package scripts (pasted in when the package is built).
USB_DIR=/opt/vesk/Printers/KRV610MX
NET_DIR=/opt/vesk/Printers/KRV610MX_net

# The record files the package creates: path, owner, group, mode.
# printerInfo and printerState: written by the filters (user lp), read by the
# monitors of every desktop user. print_log: written by the filters, read by
# administrators. netIpInfo: written by printer-setup for a CUPS administrator
# (group lpadmin), read by status-monitor-net.
records() {
  cat <<LIST
$USB_DIR/config/printerInfo lp lp 0644
$USB_DIR/config/printerState lp lp 0644
$USB_DIR/print_log lp adm 0640
$NET_DIR/config/printerInfo lp lp 0644
$NET_DIR/print_log lp adm 0640
$NET_DIR/config/netIpInfo root lpadmin 0664
LIST
}

# Only a running udev daemon answers the ping; in a chroot or a container
# without udevd nothing is asked of the kernel.
udev_running() {
  command -v udevadm >/dev/null 2>&1 && udevadm control --ping >/dev/null 2>&1
}

scheduler_running() {
  command -v lpstat >/dev/null 2>&1 || return 1
  command -v lpadmin >/dev/null 2>&1 || return 1
  timeout 10 lpstat -r 2>/dev/null | grep -q 'scheduler is running'
}
