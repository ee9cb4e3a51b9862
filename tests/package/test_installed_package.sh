#!/usr/bin/env bash
# The Debian package from end to end, as CI runs it on its own machine: builds it
# (scripts/package), installs it with apt-get, checks what it put in place, publishes a report
# with the installed program through the launcher the systemd unit uses, against a test database
# and FTP server on 127.0.0.1, then purges it and checks that every file it installed is gone.
# Needs root (or sudo): it installs into the system.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
apt_get=("${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -y -q -o DPkg::Lock::Timeout=300)

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "PASS: $*"; }
source "$root/tests/package/report-servers.sh"

deb="$("$root/scripts/package" | tail -1)"
[ -f "$deb" ] || { echo "FAIL: scripts/package made no package" >&2; exit 1; }
pass "built $(basename "$deb")"

work="$(mktemp -d)"
pg="$(mktemp -d /tmp/quellar-pg.XXXXXX)"   # the server's own user enters it
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    "$root/tests/fixtures/db/pgserver" down "$pg" >/dev/null 2>&1
    if dpkg-query -W -f='${Status}' quellar 2>/dev/null | grep -q installed; then
        "${apt_get[@]}" purge quellar >/dev/null 2>&1 || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

"${apt_get[@]}" install "$deb" >"$work/apt.log" 2>&1 || { cat "$work/apt.log"; exit 1; }
pass "apt-get installed it"
dpkg-query -L quellar >"$work/files"

# Each output is read whole before it is searched: grep -q would end the writer by SIGPIPE.
help="$(/usr/bin/quellar --help)"
grep -q '^  quellar relatorio' <<<"$help" && pass "quellar --help works" || fail "quellar --help"
[ "$(/usr/bin/quellar --version)" = "quellar $(dpkg-query -W -f='${Version}' quellar)" ] \
    && pass "quellar --version names the package's version" || fail "quellar --version: $(/usr/bin/quellar --version)"
[ "$(man -w quellar 2>/dev/null)" = /usr/share/man/man1/quellar.1.gz ] \
    && page="$(man quellar 2>/dev/null | col -b)" && grep -q '^NOME' <<<"$page" && pass "man quellar shows the page" || fail "man quellar"
grep -qx 'Name=Quellar' /usr/share/applications/quellar.desktop \
    && grep -qx 'Icon=quellar' /usr/share/applications/quellar.desktop \
    && [ -f /usr/share/icons/hicolor/48x48/apps/quellar.png ] && pass "the menu entry and its icon are in place" \
    || fail "the desktop entry or the icon"
[ -f /usr/share/quellar/viewer/index.html ] && pass "the viewer page is in place" || fail "no viewer page"
out="$(systemd-analyze verify /usr/lib/systemd/user/quellar-publicar.timer /usr/lib/systemd/user/quellar-publicar.service 2>&1)" \
    && [ -z "$out" ] && pass "the installed units verify, manual page included" || fail "systemd-analyze verify: $out"

# A database and a publishing server, and the settings that reach them.
start_report_servers "$root" "$pg" "$work"
home="$work/home"
mkdir -p "$home/.config/quellar"
(umask 077; report_settings >"$home/.config/quellar/quellar.ini")

# What the systemd unit runs, from a bare environment like the user manager's, for a month the
# test database holds.
if env -i HOME="$home" PATH=/usr/bin:/bin /usr/bin/quellar-desktop relatorio --ficha todas \
        --ano 2018 --mes 3 --host 127.0.0.1 --porta "$db_port" --publicar >"$work/out" 2>"$work/err"; then
    pass "the installed quellar relatorio published every kind"
else
    fail "quellar relatorio exited with $?: $(cat "$work/err")"
fi
folder="$home/.local/share/quellar"
log="$home/.local/state/quellar/publicacoes.tsv"
check_published_kinds "$work/out" "$folder" "$log" "$work/ftp"
[ "$(stat -c %a "$log" 2>/dev/null)" = 600 ] && pass "the log is its user's alone" || fail "the log's mode"

"${apt_get[@]}" purge quellar >"$work/apt.log" 2>&1 || { cat "$work/apt.log"; exit 1; }
status="$(dpkg-query -W -f='${db:Status-Status}' quellar 2>/dev/null || true)"
[ -z "$status" ] || [ "$status" = not-installed ] && pass "apt-get purged it" || fail "dpkg still has quellar: $status"
left=0
while read -r path; do
    [ -e "$path" ] || [ -L "$path" ] || continue
    # A folder that another package also uses stays.
    [ -d "$path" ] && [ ! -L "$path" ] && dpkg-query -S "$path" >/dev/null 2>&1 && continue
    fail "the purge left $path"
    left=1
done <"$work/files"
[ "$left" -eq 0 ] && pass "the purge removed every file it installed"

echo "$failures failed"
[ "$failures" -eq 0 ]
