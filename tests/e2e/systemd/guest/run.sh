#!/bin/sh
# Runs in the systemd VM as root, under systemd as PID 1: the program's user unit started by the
# user manager of a lingering account, one barcode from the scanner simulator (a pty pinned as
# COM5) typed through uinput and read back, the unit's state and exposure, then power off.
# Lines for the host: "STEP ...", "RESULT PASS|FAIL name: detail", "VMTEST_EXIT=N".
export PATH=/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8
up() { cut -d' ' -f1 /proc/uptime; }
failed=0
result() {
  if [ "$1" = ok ]; then echo "RESULT PASS $2"; else echo "RESULT FAIL $2"; failed=1; fi
}
user=clerk
uid=$(id -u "$user")
home=$(getent passwd "$user" | cut -d: -f6)
as_user() {
  runuser -u "$user" -- env HOME="$home" XDG_RUNTIME_DIR="/run/user/$uid" \
    DBUS_SESSION_BUS_ADDRESS="unix:path=/run/user/$uid/bus" "$@"
}
finish() {
  echo "VMTEST_EXIT=$failed"
  systemctl poweroff --force --force
}
echo "STEP $(systemctl --version | head -n1), PID 1 is $(cat /proc/1/comm), system $(systemctl is-system-running) at $(up) s"
echo "STEP slowest units: $(systemd-analyze blame --no-pager 2>&1 | head -n 4 | xargs)"

for m in $(cat /vmtest/kmods/modorder); do
  insmod "/vmtest/kmods/$m.ko" || echo "STEP insmod $m failed"
done
udevadm settle
echo "STEP /dev/uinput: $(stat -c '%U:%G %a' /dev/uinput); $user in $(id -Gn "$user")"

# A lingering user: logind starts the user's manager now and at every boot, with no login.
loginctl enable-linger "$user"
i=0
until systemctl is-active --quiet "user@$uid.service" && [ -S "/run/user/$uid/bus" ]; do
  i=$((i + 1))
  [ "$i" -lt 600 ] || break
  sleep 0.1
done
linger=no
[ -e "/var/lib/systemd/linger/$user" ] && linger=yes
state=$(loginctl show-user "$user" -p State -p Linger --value | tr '\n' ' ')
echo "STEP user manager: $(systemctl is-active "user@$uid.service"), logind: $state at $(up) s"
[ "$linger" = yes ] && systemctl is-active --quiet "user@$uid.service"
result "$([ $? -eq 0 ] && echo ok)" "lingering user's manager runs: linger=$linger, $state"

cfg=$home/.config/tolvane
as_user mkdir -p "$cfg"
printf '%s\r\n' '[COM]' 5 '[TERMI1]' '{ENTER}' '[TERMI2]' '{NONE}' '[TIMES1]' 1 '[TIMES2]' 1 \
  '[BARTERM]' 13 '[CUTTERM]' 1 '[FILTERLF]' 1 '[FEEDBACK]' 1 | as_user tee "$cfg/tolvane.ini" >/dev/null
inode_before=$(stat -c %i "$cfg/tolvane.ini")

# The reader is there before the program types: it waits for the program's virtual keyboard.
rm -f /tmp/reader.ready
tolvane_vm_read_keys "Tolvane virtual keyboard" /tmp/reader.ready 90 >/tmp/reader.out 2>&1 &
reader=$!
t0=$(up)
as_user systemctl --user start tolvane.service
echo "STEP systemctl --user start tolvane: status $? at $(up) s"
i=0
until [ -e /tmp/reader.ready ] || ! kill -0 "$reader" 2>/dev/null; do
  i=$((i + 1))
  [ "$i" -lt 600 ] || break
  sleep 0.1
done
echo "STEP virtual keyboard read from $(sed -n 's/^NODE //p' /tmp/reader.out) at $(up) s"
as_user tolvane-scanner --wait-connect=60 4006381333931 >/tmp/scanner.out 2>&1
echo "STEP scanner: status $? at $(up) s"
wait "$reader"
keys=$(sed -n 's/^KEYS //p' /tmp/reader.out)
echo "STEP typed: $keys, $(sed -n 's/^DROPPED //p' /tmp/reader.out) dropped, at $(up) s (started at $t0 s)"
[ "$keys" = '4006381333931\r' ]
result "$([ $? -eq 0 ] && echo ok)" "barcode typed through uinput by the user unit: '$keys'"
grep -qx '< F' /tmp/scanner.out
result "$([ $? -eq 0 ] && echo ok)" "feedback byte reached the scanner"

# Saves replace the file (a new inode), made under the unit's UMask.
inode_after=$(stat -c %i "$cfg/tolvane.ini")
echo "STEP settings: $(stat -c '%U %a %s bytes' "$cfg/tolvane.ini"), inode $inode_before -> $inode_after, folder $(stat -c '%U %a' "$cfg")"
[ "$inode_after" != "$inode_before" ] && [ "$(stat -c %U "$cfg/tolvane.ini")" = "$user" ]
result "$([ $? -eq 0 ] && echo ok)" "settings saved by the unit into $cfg"

show=$(as_user systemctl --user show -p ActiveState -p SubState -p Result -p NRestarts \
  -p ExecMainStatus -p MainPID tolvane.service | tr '\n' ' ')
echo "STEP unit: $show"
case "$show" in
  *ActiveState=active*SubState=running*NRestarts=0*|*NRestarts=0*ActiveState=active*SubState=running*) ok=ok ;;
  *) ok="" ;;
esac
result "$ok" "systemctl --user show: $show"
pid=$(as_user systemctl --user show -p MainPID --value tolvane.service)
echo "STEP the program: uid $(stat -c %u "/proc/$pid") NoNewPrivs $(sed -n 's/^NoNewPrivs:\s*//p' "/proc/$pid/status") Seccomp $(sed -n 's/^Seccomp:\s*//p' "/proc/$pid/status") CapEff $(sed -n 's/^CapEff:\s*//p' "/proc/$pid/status") CapBnd $(sed -n 's/^CapBnd:\s*//p' "/proc/$pid/status") uid_map '$(xargs </proc/$pid/uid_map)'"
echo "STEP the program's messages:"
journalctl --no-pager -o cat "_SYSTEMD_USER_UNIT=tolvane.service" _COMM=tolvane | sed 's/^/  | /'
as_user systemd-analyze security --user tolvane.service >/tmp/security.txt 2>&1
echo "STEP exposure (live): $(grep 'Overall exposure' /tmp/security.txt); counted against it:"
grep '✗' /tmp/security.txt | sed 's/^/  | /' 

as_user systemctl --user stop tolvane.service
result_after=$(as_user systemctl --user show -p Result -p ExecMainStatus tolvane.service | tr '\n' ' ')
case "$result_after" in
  *Result=success*ExecMainStatus=0*|*ExecMainStatus=0*Result=success*) ok=ok ;;
  *) ok="" ;;
esac
result "$ok" "stopped cleanly: $result_after"
if [ "$failed" -ne 0 ]; then
  echo "=== scanner"; cat /tmp/scanner.out
  echo "=== reader"; cat /tmp/reader.out
  echo "=== unit"; as_user systemctl --user status --no-pager tolvane.service
  echo "=== udev"; journalctl --no-pager -b -o cat -u systemd-udevd | tail -n 20
  echo "=== journal"; journalctl --no-pager -n 60 -o short-monotonic
fi
finish
