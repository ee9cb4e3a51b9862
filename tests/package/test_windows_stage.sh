#!/usr/bin/env bash
# packaging/windows/stage reads what to install from the binaries' import tables: a program that
# needs a DLL which is neither built in the toolchain nor part of Windows stops the staging with
# the DLL's name, rather than making an installer whose program cannot start; one that needs only
# Windows' own DLLs stages, still with what the plugins and the client library load.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
prefix="$("$root/scripts/windows-toolchain" --print)/prefix"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "PASS: $*"; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cc=x86_64-w64-mingw32-gcc

mkdir -p "$work/lonely" "$work/plain"
echo 'int lonely(void) { return 1; }' >"$work/lonely.c"
"$cc" -shared -o "$work/lonely/quellar-lonely.dll" "$work/lonely.c"
echo 'int lonely(void); int main(void) { return lonely(); }' >"$work/needs.c"
"$cc" -o "$work/lonely/quellar.exe" "$work/needs.c" "$work/lonely/quellar-lonely.dll"
echo 'int main(void) { return 0; }' >"$work/plain.c"
"$cc" -o "$work/plain/quellar.exe" "$work/plain.c"
# The console twin is the same program built for the other subsystem: the same imports.
cp "$work/lonely/quellar.exe" "$work/lonely/quellar.com"
cp "$work/plain/quellar.exe" "$work/plain/quellar.com"

if "$root/packaging/windows/stage" "$work/lonely/quellar.exe" "$prefix" "$work/stage-lonely" 2>"$work/err"; then
    fail "a program that needs an unknown DLL was staged"
elif grep -qx 'stage: quellar.exe needs quellar-lonely.dll, which is neither built nor part of Windows' "$work/err"; then
    pass "a DLL neither built nor part of Windows stops the staging, named"
else
    fail "the staging stopped with: $(cat "$work/err")"
fi

if "$root/packaging/windows/stage" "$work/plain/quellar.exe" "$prefix" "$work/stage-plain" 2>"$work/err" \
    && [ -f "$work/stage-plain/quellar.exe" ] && [ -f "$work/stage-plain/quellar.com" ] \
    && [ -f "$work/stage-plain/platforms/qwindows.dll" ] \
    && [ -f "$work/stage-plain/Qt6Widgets.dll" ] && [ -f "$work/stage-plain/libcrypto-3-x64.dll" ] \
    && [ -f "$work/stage-plain/libpq/libcrypto-3-x64.dll" ]; then
    pass "a program of Windows' DLLs alone stages, with what the plugins and libpq.dll load beside it"
else
    fail "the plain program: $(cat "$work/err"; ls "$work/stage-plain" 2>&1)"
fi

echo "$failures failed"
[ "$failures" -eq 0 ]
