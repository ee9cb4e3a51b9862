#!/usr/bin/env bash
# The Windows installer from end to end under Wine, in a Wine prefix of its own: makes the
# setup.exe (scripts/package --windows) from the program of BUILD_DIR, installs it silently,
# checks what it put in place (the files, the Start menu entry and its working folder, the "Apps
# and features" entry), publishes a report with the installed quellar.exe started as the shortcut
# starts it, against a test database and FTP server on 127.0.0.1 (on the Linux side), turns the
# monthly task on with the README's command and reads its trigger back, keeps a screenshot of the
# installed window in OUT_DIR, installs again over it, then uninstalls it silently and checks that
# nothing it installed is left and that the user's files are.
#
#   test_windows_installer.sh BUILD_DIR OUT_DIR
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="$1"
out="$2"
mkdir -p "$out"

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "PASS: $*"; }
source "$here/report-servers.sh"

work="$(mktemp -d /var/tmp/quellar-windows-installer.XXXXXX)"
pg="$(mktemp -d /tmp/quellar-pg.XXXXXX)"   # the server's own user enters it
pids=()
cleanup() {
    [ -n "${WINEPREFIX:-}" ] && [ -d "$WINEPREFIX" ] && wineserver -k 2>/dev/null
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    "$root/tests/fixtures/db/pgserver" down "$pg" >/dev/null 2>&1
    rm -rf "$work"
}
trap cleanup EXIT

QUELLAR_WINDOWS_BUILD_DIR="$build" QUELLAR_PACKAGE_DIR="$work/package" \
    "$root/scripts/package" --windows >"$work/package.out" 2>"$work/package.log" \
    || { cat "$work/package.log"; echo "FAIL: scripts/package --windows"; exit 1; }
setup="$(tail -1 "$work/package.out")"
version="$(sed -n 's/^project(Quellar VERSION \([0-9.]*\) .*/\1/p' "$root/CMakeLists.txt")"
[ "$(basename "$setup")" = "quellar-$version-setup.exe" ] && [ -f "$setup" ] \
    && pass "built $(basename "$setup")" || { echo "FAIL: no setup.exe: $setup"; exit 1; }
staged="$work/package/stage.files"
# Its version resource, as Explorer's properties show it (UTF-16 strings of VS_VERSIONINFO).
python3 - "$setup" "$version" <<'EOF' && pass "the setup.exe's version resource names $version" \
    || fail "the setup.exe's ProductVersion is not $version"
import sys
entry = ("ProductVersion\0" + sys.argv[2] + "\0").encode("utf-16-le")
sys.exit(0 if entry in open(sys.argv[1], "rb").read() else 1)
EOF

# A display of this test's own, for the window; Wine's programs all share it.
display=""
for number in 51 52 53 54 55 56 57 58 59; do
    [ -e "/tmp/.X$number-lock" ] && continue
    Xvfb ":$number" -screen 0 1280x1024x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
    pids+=($!)
    for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$number" ] && break; sleep 0.1; done
    [ -e "/tmp/.X11-unix/X$number" ] && kill -0 "${pids[-1]}" 2>/dev/null && { display=":$number"; break; }
done
[ -n "$display" ] || { echo "FAIL: no Xvfb could start on :51 to :59: $(cat "$work/xvfb.log")"; exit 1; }
export DISPLAY="$display"

# A fresh Wine prefix, and no search path: the installed program finds what it needs by itself.
# Wine links the prefix's Desktop and Documents to the home folder's, and winemenubuilder copies
# every Start menu entry into the home folder's menus: a home of the test's own, and no menus.
export WINEPREFIX="$work/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree=;mshtml=;winemenubuilder.exe=d"
export HOME="$work/home"
mkdir -p "$HOME"
unset WINEPATH XDG_CONFIG_HOME XDG_DATA_HOME XDG_STATE_HOME XDG_CACHE_HOME
wineboot -i >/dev/null 2>&1
wineserver -w
drive_c="$WINEPREFIX/drive_c"
# Tahoma is a font of every Windows; Wine ships it but its GDI looks only in the prefix's Fonts.
cp /usr/share/wine/fonts/tahoma.ttf /usr/share/wine/fonts/tahomabd.ttf "$drive_c/windows/Fonts/"
windows_variable() { wine cmd /c "echo %$1%" | tr -d '\r'; }
appdata_win="$(windows_variable APPDATA)"
localappdata_win="$(windows_variable LOCALAPPDATA)"
appdata="$(winepath -u "$appdata_win" 2>/dev/null)"
localappdata="$(winepath -u "$localappdata_win" 2>/dev/null)"

if wine "$setup" /S; then pass "the silent install ended well"; else fail "setup.exe /S exited with $?"; fi
wineserver -w
program="$drive_c/Program Files/Quellar"
missing=0
while read -r file; do
    [ -f "$program/${file//\\//}" ] || { fail "not installed: $file"; missing=1; }
done <"$staged"
[ "$missing" -eq 0 ] && pass "every staged file is in Program Files\\Quellar ($(wc -l <"$staged") files)"
cmp -s "$program/quellar.exe" "$work/package/stage/quellar.exe" && pass "the installed quellar.exe is the staged one" \
    || fail "quellar.exe differs from the staged one"
# The console twin that cmd and PowerShell take for `quellar` runs from the program's folder.
version_line="$(cd "$program" && wine quellar.com --version 2>/dev/null | tr -d '\r')"
[[ $version_line == "quellar "[0-9]* ]] && pass "the installed quellar.com answers: $version_line" \
    || fail "quellar.com --version said: $version_line"

# The Start menu entry, and what it starts.
shortcut="$drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Quellar.lnk"
if [ -f "$shortcut" ]; then
    mapfile -t link < <("$here/read-shortcut" "$shortcut")
    [ "${link[0]}" = 'C:\Program Files\Quellar\quellar.exe' ] && [ "${link[1]}" = "$localappdata_win\\Quellar" ] \
        && pass "the Start menu entry Quellar starts quellar.exe in %LOCALAPPDATA%\\Quellar" \
        || fail "the Start menu entry starts '${link[0]}' in '${link[1]}'"
else
    fail "no Start menu entry Quellar"
    link=('C:\Program Files\Quellar\quellar.exe' "$localappdata_win\\Quellar")
fi
[ -e "$drive_c/users/Public/Desktop/Quellar.lnk" ] && fail "a desktop shortcut nobody asked for" \
    || pass "no desktop shortcut unless asked for"
folder="$(winepath -u "${link[1]}" 2>/dev/null)"
for dll in libpq.dll libssl-3-x64.dll libcrypto-3-x64.dll; do
    cmp -s "$folder/Lib/32/$dll" "$program/libpq/$dll" || fail "the working folder lacks the bundled $dll"
done
pass "the working folder holds the bundled Lib\\32\\libpq.dll and its DLLs"

# The "Apps and features" entry.
key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Quellar'
entry="$(wine reg query "$key" 2>/dev/null | tr -d '\r')" || entry=""
value() { sed -n "s/^    $1    REG_[A-Z_]*    //p" <<<"$entry"; }
# Runs the entry's QuietUninstallString, as "Apps and features" removes a program silently.
uninstall_quietly() {
    local quiet uninstaller arguments
    quiet="$(value QuietUninstallString)"
    uninstaller="$(sed -n 's/^"\([^"]*\)".*/\1/p' <<<"$quiet")"
    read -ra arguments <<<"${quiet#\"$uninstaller\"}"
    [ -n "$uninstaller" ] && wine "$uninstaller" "${arguments[@]}" && wineserver -w
}
installed_kb="$(du -sk --apparent-size "$program" | cut -f1)"
size=$(($(value EstimatedSize)))
if [ "$(value DisplayName)" = Quellar ] && [ "$(value DisplayVersion)" = "$version" ] && [ -n "$(value Publisher)" ] \
    && [ -f "$(winepath -u "$(value DisplayIcon)" 2>/dev/null)" ] \
    && [ "$size" -gt $((installed_kb * 9 / 10)) ] && [ "$size" -le "$installed_kb" ]; then
    pass "the Apps and features entry names Quellar $version, its publisher, icon and size ($size KB)"
else
    fail "the Apps and features entry: $entry (installed: $installed_kb KB)"
fi

# A database and a publishing server on the Linux side, and the settings that reach them, where
# the Windows build keeps them (%APPDATA%\Quellar\quellar.ini).
start_report_servers "$root" "$pg" "$work"
settings="$appdata/Quellar/quellar.ini"
mkdir -p "$(dirname "$settings")"
report_settings | sed 's/$/\r/' >"$settings"
# A file in a Windows profile is the user's alone by the profile's own access list; Wine makes its
# lists from the mode bits, and a file made here lets others read it.
chmod 600 "$settings"
cp "$settings" "$work/settings.before"

# As the shortcut starts it: its target, in its working folder.
if (cd "$folder" && wine "${link[0]}" relatorio --ficha todas --ano 2018 --mes 3 --host 127.0.0.1 \
        --porta "$db_port" --publicar >"$work/out" 2>"$work/err"); then
    pass "the installed quellar.exe relatorio published every kind"
else
    fail "quellar.exe relatorio exited with $?: $(cat "$work/err")"
fi
log="$(find "$localappdata" -maxdepth 2 -ipath '*/quellar/publicacoes.tsv' | head -1)"
check_published_kinds "$work/out" "$folder" "$log" "$work/ftp"
[ "$(ls "$work/ftp/httpdocs/quellar" | wc -l)" -eq 3 ] && [ -n "$log" ] && [ "$(wc -l <"$log")" -eq 3 ] \
    && pass "three files uploaded, three log lines" || fail "uploads: $(ls "$work/ftp/httpdocs/quellar"), log: ${log:-none}"

# The monthly task, turned on as the README says. Wine 8's Task Scheduler registers the task but
# stores neither its triggers nor its action (both writers are stubs there), and schtasks has no
# /Query: the trigger is read back from the definition that was registered.
definition='C:\Program Files\Quellar\quellar-publicar.xml'
registered="$drive_c/windows/system32/tasks/Quellar-publicar"
if wine schtasks /Create /TN Quellar-publicar /XML "$definition" /F >/dev/null && [ -f "$registered" ] \
    && grep -q '<StartWhenAvailable>true</StartWhenAvailable>' "$registered"; then
    pass "schtasks registered the task Quellar-publicar, catching up after a missed start"
else
    fail "schtasks did not register the task"
fi
next_month="$(date -d "$(date +%Y-%m-01) +1 month" +%Y-%m)"
trigger="$(python3 - "$(winepath -u "$definition")" <<'EOF'
import sys
import xml.etree.ElementTree as tree
ns = {"t": "http://schemas.microsoft.com/windows/2004/02/mit/task"}
task = tree.parse(sys.argv[1]).getroot()
calendar = task.find("t:Triggers/t:CalendarTrigger", ns)
by_month = calendar.find("t:ScheduleByMonth", ns)
exec_ = task.find("t:Actions/t:Exec", ns)
print(calendar.findtext("t:StartBoundary", namespaces=ns))
print(",".join(day.text for day in by_month.findall("t:DaysOfMonth/t:Day", ns)))
print(len(by_month.find("t:Months", ns)))
print(task.findtext("t:Settings/t:StartWhenAvailable", namespaces=ns))
print(task.findtext("t:Principals/t:Principal/t:LogonType", namespaces=ns))
print(exec_.findtext("t:Command", namespaces=ns))
print(exec_.findtext("t:Arguments", namespaces=ns))
print(exec_.findtext("t:WorkingDirectory", namespaces=ns))
EOF
)" || trigger=""
expected="$next_month-01T06:00:00
1
12
true
InteractiveToken
\"${link[0]}\"
relatorio --ficha todas --publicar
${link[1]}"
[ "$trigger" = "$expected" ] \
    && pass "the task runs relatorio --ficha todas --publicar in the working folder on the 1st of every month at 06:00, first on $next_month-01" \
    || fail "the task's definition reads back as: $trigger"
wine schtasks /Delete /TN Quellar-publicar /F >/dev/null && [ ! -e "$registered" ] \
    && pass "the README's command turns the task off" || fail "schtasks /Delete left the task"

# The installed window, on the display, started as the shortcut starts it.
(cd "$folder" && exec wine "${link[0]}" >"$work/window.log" 2>&1) &
window_pid=$!
pids+=("$window_pid")
window=""
for _ in $(seq 100); do
    window="$(xdotool search --name "Quellar  $version\$" 2>/dev/null | head -1)" && [ -n "$window" ] && break
    sleep 0.2
done
if [ -n "$window" ]; then
    sleep 2
    xwd -root -silent >"$work/screen.xwd"
    colours="$("$here/xwd-to-png" "$work/screen.xwd" "$out/installed-window.png")" \
        || { colours=0; cp "$work/screen.xwd" "$out/"; }
    [ "$colours" -gt 16 ] && pass "the installed window is on the screen: $out/installed-window.png ($colours colours)" \
        || fail "the screenshot is nearly blank ($colours colours)"
else
    fail "the installed window did not appear: $(cat "$work/window.log")"
fi
kill "$window_pid" 2>/dev/null || true
wineserver -k 2>/dev/null || true
wineserver -w

# Again over the first install, with the desktop shortcut and the task asked for, and a client
# library of the user's own in the working folder, which must stay.
printf 'the libpq.dll the user put here\r\n' >"$folder/Lib/32/libpq.dll"
# As an older version would have left them: files the new one no longer brings, in its list, and
# a line that names a file outside the program's folder, which must stay.
mkdir -p "$program/antiga"
touch "$program/obsoleta.dll" "$program/antiga/outra.dll" "$drive_c/Program Files/fora.txt"
printf '%s\r\n' obsoleta.dll 'antiga\outra.dll' '..\fora.txt' >>"$program/quellar-arquivos.txt"
if wine "$setup" /S /DESKTOP /PUBLICAR; then pass "the second install over the first ended well"
else fail "the second setup.exe /S exited with $?"; fi
wineserver -w
cmp -s "$settings" "$work/settings.before" && pass "the settings stay as they were" || fail "the reinstall changed the settings"
grep -q "the user put here" "$folder/Lib/32/libpq.dll" && pass "the user's own libpq.dll stays" \
    || fail "the reinstall replaced the user's libpq.dll"
desktop="$drive_c/users/Public/Desktop/Quellar.lnk"
[ -f "$desktop" ] && [ "$("$here/read-shortcut" "$desktop" | sed -n 2p)" = "${link[1]}" ] \
    && pass "/DESKTOP adds the desktop shortcut, in the same working folder" || fail "no desktop shortcut after /DESKTOP"
[ -f "$registered" ] && pass "/PUBLICAR turns the monthly task on" || fail "/PUBLICAR made no task"
[ ! -e "$program/obsoleta.dll" ] && [ ! -e "$program/antiga" ] && [ -f "$drive_c/Program Files/fora.txt" ] \
    && pass "the files of the version before that this one does not bring are gone, and nothing outside" \
    || fail "after the reinstall: $(ls -d "$program/obsoleta.dll" "$program/antiga" 2>&1) $(ls "$drive_c/Program Files/fora.txt" 2>&1)"

# Uninstall as "Apps and features" does it silently.
if uninstall_quietly; then pass "the silent uninstall ended well"
else fail "the uninstaller ($(value QuietUninstallString)) failed"; fi
left=0
while read -r file; do
    [ -e "$program/${file//\\//}" ] && { fail "the uninstall left $file"; left=1; }
done <"$staged"
[ -e "$program" ] && { fail "the uninstall left $(find "$program" | head -5)"; left=1; }
[ "$left" -eq 0 ] && pass "nothing of the installed files is left, nor Program Files\\Quellar"
[ ! -e "$shortcut" ] && [ ! -e "$desktop" ] && pass "the shortcuts are gone" || fail "a shortcut is left"
[ ! -e "$registered" ] && pass "the task is gone" || fail "the task is left"
wine reg query "$key" >/dev/null 2>&1 && fail "the Apps and features entry is left" || pass "the Apps and features entry is gone"
wine reg query 'HKLM\Software\Quellar' >/dev/null 2>&1 && fail "the installer's registry key is left" \
    || pass "the installer's registry key is gone"
[ -f "$settings" ] && [ -s "$folder/relatorio-visita.txt" ] && [ -n "$log" ] && [ -f "$log" ] \
    && pass "the settings, the working folder and the publication log stay" || fail "the uninstall took the user's files"

# For the user alone: no elevation, the program under the user's own folder, the entry in HKCU.
if wine "$setup" /S /CurrentUser; then pass "the silent install for the current user ended well"
else fail "setup.exe /S /CurrentUser exited with $?"; fi
wineserver -w
own="$localappdata/Programs/Quellar"
user_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Quellar'
entry="$(wine reg query "$user_key" 2>/dev/null | tr -d '\r')" || entry=""
user_shortcut="$appdata/Microsoft/Windows/Start Menu/Programs/Quellar.lnk"
[ -f "$own/quellar.exe" ] && [ ! -e "$program" ] && [ "$(value InstallLocation)" = "$localappdata_win\Programs\Quellar" ] \
    && ! wine reg query "$key" >/dev/null 2>&1 \
    && pass "/CurrentUser installs into %LOCALAPPDATA%\Programs\Quellar, with its entry in HKCU alone" \
    || fail "/CurrentUser: $(ls "$own" 2>&1 | head -3), entry: $entry"
[ -f "$user_shortcut" ] && [ "$("$here/read-shortcut" "$user_shortcut" | sed -n 1p)" = "$localappdata_win\Programs\Quellar\quellar.exe" ] \
    && pass "the user's own Start menu has the entry Quellar" || fail "no Start menu entry in the user's own menu"
uninstall_quietly || fail "the uninstaller ($(value QuietUninstallString)) failed"
[ ! -e "$own" ] && [ ! -e "$user_shortcut" ] && ! wine reg query "$user_key" >/dev/null 2>&1 \
    && pass "its silent uninstall leaves neither files, nor the shortcut, nor the entry" \
    || fail "the per-user uninstall left: $(find "$own" "$user_shortcut" 2>/dev/null | head -3)"

echo "$failures failed"
[ "$failures" -eq 0 ]
