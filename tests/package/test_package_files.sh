#!/usr/bin/env bash
# The files an installation adds, checked from the build tree: the desktop entry validates, the
# systemd user units verify, the timer fires on the 1st of each month at 06:00 and catches up after
# the machine was off, and the manual page renders without warnings and in Portuguese.
# Usage: test_package_files.sh BUILD_DIR
set -euo pipefail
build="$1"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "PASS: $*"; }

if desktop-file-validate "$build/app/quellar.desktop"; then pass "the desktop entry validates"
else fail "desktop-file-validate refused the desktop entry"; fi

# verify checks that ExecStart names an executable; before installation that is the build's
# launcher. The installed units are verified as they stand, manual page included, by the package
# test in CI.
units="$(mktemp -d)"
trap 'rm -rf "$units"' EXIT
installed_bindir="$(sed -n 's|^ExecStart=\(.*\)/quellar-desktop .*|\1|p' "$build/packaging/quellar-publicar.service")"
sed "s|^ExecStart=$installed_bindir/|ExecStart=$build/app/|" "$build/packaging/quellar-publicar.service" \
    >"$units/quellar-publicar.service"
cp "$(dirname "$0")/../../packaging/systemd/quellar-publicar.timer" "$units/"
if out="$(systemd-analyze verify --man=no "$units/quellar-publicar.timer" "$units/quellar-publicar.service" 2>&1)" \
    && [ -z "$out" ]; then pass "the units verify"
else fail "systemd-analyze verify: $out"; fi

grep -qx 'ExecStart=.*/quellar-desktop relatorio --ficha todas --publicar' "$units/quellar-publicar.service" \
    && pass "the service publishes every kind" || fail "the service's command line"
grep -qx 'Persistent=true' "$units/quellar-publicar.timer" && pass "a missed run is caught up" \
    || fail "the timer is not persistent"
calendar="$(sed -n 's/^OnCalendar=//p' "$units/quellar-publicar.timer")"
next="$(systemd-analyze calendar --iterations=13 "$calendar" 2>&1 | sed -n 's/^ *\(Next elapse\|Iter\. #[0-9]*\): *[A-Za-z]* \([0-9-]* [0-9:]*\) .*/\2/p')"
if [ "$(wc -l <<<"$next")" -eq 13 ] && ! grep -vqE '^[0-9]{4}-[0-9]{2}-01 06:00:00$' <<<"$next" \
    && [ "$(cut -c1-7 <<<"$next" | sort -u | wc -l)" -eq 13 ]; then
    pass "the timer fires on the 1st of each of the next 13 months at 06:00"
else fail "the timer's next runs: $next"; fi

page="$build/packaging/quellar.1.gz"
if warnings="$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)" && [ -z "$warnings" ]; then
    pass "the manual page renders without warnings"
else fail "man --warnings: $warnings"; fi
before=$failures
text="$(LC_ALL=C.UTF-8 MANWIDTH=200 man -l "$page" 2>/dev/null | col -b)"
for heading in NOME DESCRIÇÃO ARQUIVOS; do
    grep -q "^$heading" <<<"$text" || fail "the manual page has no section $heading"
done
# Every option of the help text is on the page.
for option in $("$build/app/quellar" --help | grep -oE -- '--[a-z]+' | sort -u); do
    grep -q -- "$option" <<<"$text" || fail "the manual page lacks $option"
done
[ "$failures" -eq "$before" ] && pass "the manual page is Portuguese and holds every option of --help"

echo "$failures failed"
[ "$failures" -eq 0 ]
