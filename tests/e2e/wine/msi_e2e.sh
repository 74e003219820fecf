#!/usr/bin/env bash
# The Windows installers as an IT department uses them, under 64-bit Wine and Xvfb: the x86_64
# MSI installed, started at login, upgraded, refused as a downgrade and removed, silently
# (msiexec /qn), in a fresh copy of the test's prefix; the i686 MSI's tables read with msiinfo
# (this machine runs no 32-bit code), and both MSIs' install folder permissions, which Wine
# does not apply.
# Usage: msi_e2e.sh DIR MSI_X86_64 MSI_I686 TARGET_EXE PROBE_EXE SCANNER
# DIR holds base/wine-prefix (made by the build); each run works in DIR/run. Prints one
# "CHECK name PASS|FAIL detail" line per check, and the time it took. Stops only what it started
# and its own prefix's wineserver.
set -uo pipefail
absolute() { echo "$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"; }
here=$(cd "$(dirname "$0")" && pwd)
dir=$(cd "$1" && pwd)
msi64=$(absolute "$2") msi32=$(absolute "$3") target_exe=$(absolute "$4") probe_exe=$(absolute "$5")
scanner=$(absolute "$6")
make_msi=$here/../../../packaging/windows/make_msi.sh
t_start=$SECONDS

pass=0
fail=0
check() {  # check NAME CONDITION-EXIT-STATUS DETAIL
  if [ "$2" -eq 0 ]; then
    pass=$((pass + 1))
    echo "CHECK $1 PASS ${3:-}"
  else
    fail=$((fail + 1))
    echo "CHECK $1 FAIL ${3:-}"
  fi
}
finish() {
  echo "wine msi: $pass passed, $fail failed in $((SECONDS - t_start)) s"
  [ "$fail" -eq 0 ] && [ "$pass" -gt 0 ]
  exit
}

for f in "$msi64" "$msi32"; do
  [ -f "$f" ] || { echo "FAIL: $f is missing (scripts/package windows makes it)"; exit 1; }
done
[ -f "$dir/base/wine-prefix/.tolvane-e2e" ] || { echo "FAIL: no $dir/base/wine-prefix (the Windows build makes it)"; exit 1; }
[ -x "$scanner" ] || { echo "FAIL: no scanner simulator at $scanner (scripts/build release)"; exit 1; }

run=$dir/run
table() { msiinfo export "$1" "$2" 2>/dev/null | tail -n +4 | tr -d '\r'; }
version=$(basename "$msi64" | sed -n 's/^tolvane-\(.*\)-windows-x86_64\.msi$/\1/p')

# ---- the tables, both architectures (wixl's subset of WiX: read what it wrote)
echo "--- tables"
for msi in "$msi64" "$msi32"; do
  arch=x86_64
  [ "$msi" = "$msi32" ] && arch=i686
  code=$(table "$msi" Property | awk -F'\t' '$1 == "ProductCode" { print $2 }')
  upgrade=$(table "$msi" Upgrade)
  newer=$(awk -F'\t' '$7 == "NEWERFOUND" && $5 == 2' <<<"$upgrade")
  older=$(awk -F'\t' '$7 == "OLDERFOUND" && $5 == 256' <<<"$upgrade")
  refused=$(table "$msi" LaunchCondition | grep -c '^NOT NEWERFOUND')
  check "${arch}_upgrade_table" "$([ -n "$newer" ] && [ -n "$older" ] && [ "$refused" -eq 1 ]; echo $?)" \
    "code=$code rows=$(wc -l <<<"$upgrade")"
  # Rebuilt from the same exe and version: the same product code, so never a second entry.
  mkdir -p "$run"
  "$make_msi" "$here/msi_e2e.sh" "$here/msi_e2e.sh" "$here/../../../res/tolvane.ico" "$version" \
    "$arch" "$run/again.msi" 2>/dev/null
  again=$(table "$run/again.msi" Property | awk -F'\t' '$1 == "ProductCode" { print $2 }')
  check "${arch}_product_code_fixed" "$([ -n "$code" ] && [ "$code" = "$again" ]; echo $?)" "again=$again"
  rm -f "$run/again.msi"
  components=$(table "$msi" Component | awk -F'\t' '{ print $1 ":" $4 }' | tr '\n' ' ')
  secure=$(table "$msi" Property | awk -F'\t' '$1 == "SecureCustomProperties" { print $2 }')
  check "${arch}_public_properties_secure" "$(grep -q AUTOSTART <<<"$secure" && grep -q TOLVANEARGS <<<"$secure"; echo $?)" "$secure"
  # The install folder's own permissions (Wine applies none: the table is what is checked):
  # a protected list for INSTALLDIR's CreateFolder row, well-known SIDs only, and no
  # LockPermissions table beside it (a package must never hold both).
  lock=$(table "$msi" MsiLockPermissionsEx)
  folder_row=$(table "$msi" CreateFolder | awk -F'\t' '$1 == "INSTALLDIR" { print $2 }')
  want_sddl='D:PAI(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICI;0x1200a9;;;BU)'
  check "${arch}_install_folder_permissions" "$(awk -F'\t' -v s="$want_sddl" \
    'NF >= 4 && $2 == "INSTALLDIR" && $3 == "CreateFolder" && $4 == s { found = 1 } END { exit !(found && NR == 1) }' <<<"$lock" &&
    [ "$folder_row" = Program ] && ! msiinfo tables "$msi" | grep -qx LockPermissions; echo $?)" \
    "$(tr '\t' ' ' <<<"$lock") createfolder=$folder_row"
  if [ "$arch" = i686 ]; then
    # 32-bit components, and refused on 64-bit Windows with the other MSI's name.
    wrong=$(table "$msi" LaunchCondition | grep -F 'NOT VersionNT64')
    check i686_refuses_64_bit_windows "$(grep -qF "tolvane-$version-windows-x86_64.msi" <<<"$wrong"; echo $?)" "$wrong"
    check i686_components_32_bit "$(! grep -qE ':(256|260)( |$)' <<<"$components"; echo $?)" "$components"
  else
    check x86_64_components_64_bit "$(! grep -qE ':(0|4)( |$)' <<<"$components"; echo $?)" "$components"
  fi
done
table "$msi64" Shortcut | sed 's/^/Shortcut: /'
table "$msi64" Registry | sed 's/^/Registry: /'
table "$msi64" Upgrade | sed 's/^/Upgrade: /'

# ---- a fresh prefix, Xvfb, Wine's desktop with its taskbar
rm -rf "$run" "$dir/wine-prefix" "$dir/ports"
mkdir -p "$run" "$dir/ports"
cp -a "$dir/base/wine-prefix" "$dir/wine-prefix"
source "$here/wine_session.sh"
wine_session_start "$dir" "$run" "$probe_exe" || finish
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"

# Wine commands write to files, never into a pipe: a process they leave behind would hold it.
wine_out() {  # wine_out FILE ARGS...: runs wine ARGS with its output in FILE; its exit status
  local out=$1
  shift
  wine "$@" >"$out" 2>&1
}
msiexec() {  # msiexec NAME ARGS...: its exit status; the log in run/NAME.log
  local name=$1
  shift
  wine_out "$run/$name.out" msiexec "$@" /qn /l*v "$(winpath "$run/$name.log")"
}
reg_value() {  # reg_value KEY NAME: the value's data, or nothing
  wine_out "$run/reg.out" reg query "$1" /v "$2" || return 1
  tr -d '\r' <"$run/reg.out" | awk -v n="$2" '$1 == n { $1 = ""; $2 = ""; sub(/^  /, ""); print }'
}
entries() {  # the "Installed apps" entries named Tolvane, one line each: version
  wine_out "$run/uninstall.out" reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' /s
  tr -d '\r' <"$run/uninstall.out" |
    awk '/^HKEY/ { name = ""; ver = "" } $1 == "DisplayName" { name = $3 } $1 == "DisplayVersion" { ver = $3 }
         name == "Tolvane" && ver != "" { print ver; name = "" }'
}
run_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Run'
program_dir=$WINEPREFIX/drive_c/Program\ Files/Tolvane
installed_exe=$program_dir/tolvane.exe
shortcuts() { find "$WINEPREFIX/drive_c" -path '*Start Menu/Programs/Tolvane.lnk' 2>/dev/null; }
wine_out "$run/localappdata.out" cmd /c echo %LOCALAPPDATA%
user_dir=$(winepath -u "$(tr -d '\r\n' <"$run/localappdata.out")" 2>/dev/null)/Tolvane
user_ini=$user_dir/tolvane.ini
tray_icon() { tray_shows_icon "$run"; }
dialog_gone() { probe dialog >/dev/null; [ $? -ne 0 ]; }
stop_tolvane() {
  probe close >/dev/null
  wait_for 15 dialog_gone
}
target_log=$run/target.txt
start_target() {
  rm -f "$target_log"
  wine "$target_exe" "$(winpath "$target_log")" >"$run/target.out" 2>&1 &
  wine_pids+=($!)
  wait_for 30 test -f "$target_log"
}

# ---- install, as from an elevated prompt
echo "--- install $(basename "$msi64")"
msiexec install /i "$(winpath "$msi64")"
rc=$?
check install_exit_code "$rc" "rc=$rc"
lnk=$(shortcuts)
run_value=$(reg_value "$run_key" Tolvane)
check installed_files "$([ -f "$installed_exe" ] && [ -f "$program_dir/README.txt" ]; echo $?)" "$(ls "$program_dir" | tr '\n' ' ')"
check start_menu_shortcut "$([ -n "$lnk" ]; echo $?)" "${lnk#$WINEPREFIX/}"
check login_start_entry "$(grep -qF '"C:\Program Files\Tolvane\tolvane.exe"' <<<"$run_value"; echo $?)" "$run_value"
check one_installed_apps_entry "$([ "$(entries)" = "${version}.0" ] || [ "$(entries)" = "$version" ]; echo $?)" "$(entries | tr '\n' ' ')"
publisher=$(tr -d '\r' <"$run/uninstall.out" | awk '$1 == "Publisher" { print $3 }' | head -1)
check installed_apps_publisher "$([ "$publisher" = Tolvane ]; echo $?)" "publisher=$publisher"

# ---- the login start: Wine's session start (a plain wineboot) runs the Run entries
echo "--- first start, through the login start"
wine_out "$run/boot.out" wineboot
wait_for 30 test -f "$user_ini"
started=$?
wait_for 20 tray_icon
lines=$(tr -cd '\n' <"$user_ini" 2>/dev/null | wc -c)
check login_start_writes_user_settings "$([ $started -eq 0 ] && [ "$lines" -eq 18 ] && [ "$(head -2 "$user_ini" | tr -d '\r' | tail -1)" = none ]; echo $?)" \
  "file=${user_ini#$WINEPREFIX/} lines=$lines"
check nothing_written_to_program_files "$([ "$(ls "$program_dir" | tr '\n' ' ')" = "README.txt tolvane.exe " ]; echo $?)" \
  "$(ls "$program_dir" | tr '\n' ' ')"
stop_tolvane

# ---- an IT preset beside the installed exe is a new user's start: COM5, Enter twice
echo "--- IT preset"
rm -f "$user_ini"
printf '[COM]\r\n5\r\n[TERMI1]\r\n{ENTER}\r\n[TERMI2]\r\n{NONE}\r\n[TIMES1]\r\n2\r\n[TIMES2]\r\n1\r\n[BARTERM]\r\n13\r\n[CUTTERM]\r\n1\r\n[FILTERLF]\r\n1\r\n[FEEDBACK]\r\n0\r\n' \
  >"$program_dir/tolvane.ini"
wine "$installed_exe" >"$run/tolvane.out" 2>&1 &
wine_pids+=($!)
wait_for 30 test -f "$user_ini"
check preset_copied_to_user "$(cmp -s "$program_dir/tolvane.ini" "$user_ini"; echo $?)" \
  "COM=$(sed -n 2p "$user_ini" | tr -d '\r') TIMES1=$(sed -n 8p "$user_ini" | tr -d '\r')"
wait_for 20 tray_icon
start_target || check target_started 1 "no $target_log"
"$scanner" --config-dir="$dir" --port=5 --wait-connect=30 --linger-ms=1500 'Ab1-x@y' >"$run/scan.log" 2>&1
want=$(printf 'Ab1-x@y\r\n\r\n')
wait_for 10 bash -c "[ \"\$(cat '$target_log')\" = '$want' ]"
check barcode_typed_from_com5 $? "typed=$(od -c "$target_log" | head -2 | tr -s ' ' | tr '\n' ' ')"

# For people to look at: the installed program's window, and Wine's Start menu open.
probe restore >/dev/null
wait_for 10 bash -c "wine '$probe_exe' dialog 2>/dev/null | grep -q visible=1"
sleep 0.5
import -window root "$run/installed-window.png" 2>/dev/null
xdotool mousemove 25 757 click 1 2>/dev/null
sleep 1
xdotool mousemove 50 693 2>/dev/null
sleep 1
import -window root "$run/start-menu.png" 2>/dev/null
xdotool key Escape key Escape 2>/dev/null
echo "screenshots: $run/installed-window.png $run/start-menu.png"

# ---- a save that fails says so (the file read-only), and the settings in force stay
echo "--- read-only settings file"
before=$(sha256sum <"$user_ini")
chmod a-w "$user_ini"
probe select 1003 2 >/dev/null
wait_for 10 grep -q 'settings not saved' "$run/tolvane.out"
line=$(grep -a 'settings not saved' "$run/tolvane.out" | tr -d '\r' | head -1)
check failed_save_reported "$(grep -qF 'AppData\Local\Tolvane\tolvane.ini' <<<"$line"; echo $?)" "$line"
check failed_save_keeps_file "$([ "$(sha256sum <"$user_ini")" = "$before" ]; echo $?)"
sleep 0.5
import -window root "$run/save-failed.png" 2>/dev/null
chmod u+w "$user_ini"
probe select 1003 0 >/dev/null
wait_for 10 grep -q 'settings saved again' "$run/tolvane.out"
check save_works_again $? "$(grep -a 'settings saved again' "$run/tolvane.out" | tr -d '\r' | head -1)"

# ---- an installer closes the program (Restart Manager's messages; Wine has none)
probe end-session >"$run/end-session.out"
wait_for 15 dialog_gone
gone=$?
wait_for 5 bash -c "! tray_shows_icon '$run'" 2>/dev/null
check end_session_closes "$([ $gone -eq 0 ]; echo $?)" "$(tr -d '\r' <"$run/end-session.out")"
wine_stop_programs
wineserver -p 30 2>>"$run/wineserver.stderr"
probe_after=$(probe dialog)

# ---- upgrade: a newer version replaces the older; the user's settings stay byte for byte
echo "--- upgrade"
rm -f "$program_dir/tolvane.ini"
IFS=. read -r major minor patch <<<"$version"
newer_version=$major.${minor:-0}.$((${patch:-0} + 1))
cp "$installed_exe" "$run/newer.exe"
printf 'newer build' >>"$run/newer.exe"
"$make_msi" "$run/newer.exe" "$program_dir/README.txt" "$here/../../../res/tolvane.ico" \
  "$newer_version" x86_64 "$run/newer.msi" 2>"$run/newer-wixl.log"
settings_before=$(sha256sum <"$user_ini")
msiexec upgrade /i "$(winpath "$run/newer.msi")"
rc=$?
check upgrade_exit_code "$rc" "rc=$rc"
check upgrade_one_entry "$([ "$(entries)" = "$newer_version" ]; echo $?)" "$(entries | tr '\n' ' ')"
check upgrade_new_exe "$(cmp -s "$installed_exe" "$run/newer.exe"; echo $?)"
check upgrade_keeps_settings "$([ "$(sha256sum <"$user_ini")" = "$settings_before" ]; echo $?)"
check upgrade_keeps_login_start "$([ -n "$(reg_value "$run_key" Tolvane)" ]; echo $?)"

echo "--- downgrade"
msiexec downgrade /i "$(winpath "$msi64")"
rc=$?
check downgrade_refused "$([ "$rc" -ne 0 ] && [ "$(entries)" = "$newer_version" ] && cmp -s "$installed_exe" "$run/newer.exe"; echo $?)" \
  "rc=$rc entries=$(entries | tr '\n' ' ')"

# ---- removal: program, shortcut and login start gone, the user's settings kept
echo "--- remove"
msiexec remove /x "$(winpath "$run/newer.msi")"
rc=$?
check remove_exit_code "$rc" "rc=$rc"
check remove_takes_everything "$([ ! -e "$installed_exe" ] && [ -z "$(shortcuts)" ] && [ -z "$(reg_value "$run_key" Tolvane)" ] && [ -z "$(entries)" ]; echo $?)"
check remove_keeps_settings "$([ "$(sha256sum <"$user_ini")" = "$settings_before" ]; echo $?)"

# ---- without the login start, kept so by an upgrade that does not name it; extra arguments
echo "--- AUTOSTART=0 TOLVANEARGS"
msiexec quiet /i "$(winpath "$msi64")" AUTOSTART=0 TOLVANEARGS=--probe-arg
rc=$?
args=$(strings -el "$(shortcuts | head -1)" 2>/dev/null | grep -c -- --probe-arg)
check autostart_off "$([ "$rc" -eq 0 ] && [ -f "$installed_exe" ] && [ -z "$(reg_value "$run_key" Tolvane)" ]; echo $?)" "rc=$rc"
check shortcut_takes_arguments "$([ "$args" -ge 1 ]; echo $?)" "found=$args"
msiexec quiet-upgrade /i "$(winpath "$run/newer.msi")"
rc=$?
check autostart_off_kept_by_upgrade "$([ "$rc" -eq 0 ] && cmp -s "$installed_exe" "$run/newer.exe" && [ -z "$(reg_value "$run_key" Tolvane)" ]; echo $?)" "rc=$rc"

finish
