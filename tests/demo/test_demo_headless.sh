#!/usr/bin/env bash
# The demo's headless path end to end: a generated database, the report command with --publicar,
# the FTP upload and the viewer page drawn by headless chromium.
# Usage: test_demo_headless.sh QUELLAR_EXECUTABLE
# A Windows build's quellar.exe runs under Wine, through QUELLAR_EMULATOR, as the demo runs it there.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"

# Machines with many libraries list more than a pipe's buffer holds; the demo must still find
# libpq there (on Linux; the Windows build's comes with the toolchain). This ldconfig pads the real list to well past 64 KiB.
shim="$(mktemp -d)"
trap 'rm -rf "$shim"' EXIT
real_ldconfig="$(PATH=/usr/sbin:/sbin:$PATH command -v ldconfig)"
cat >"$shim/ldconfig" <<SH
#!/bin/sh
"$real_ldconfig" "\$@"
[ "\$1" = -p ] && for i in \$(seq 3000); do echo "	libpadding\$i.so.1 (libc6,x86-64) => /nonexistent/libpadding\$i.so.1"; done
exit 0
SH
chmod +x "$shim/ldconfig"

out="$(env -u DISPLAY -u WAYLAND_DISPLAY PATH="$shim:$PATH" "$root/scripts/demo" --quellar "$1" --db-port 0 --months 2 2>&1)" || {
    echo "$out"; exit 1; }
echo "$out"
fail() { echo "FAIL: $*"; exit 1; }
grep -Eq '^  http://127\.0\.0\.1:[0-9]+/quellar/\?f=[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}$' <<<"$out" \
    || fail "no viewer link of a 36-character name"
grep -q 'the uploaded copy matches relatorio.txt byte for byte' <<<"$out" || fail "upload differs"
# The demo's server refuses plain FTP, so a publication at all was one over TLS.
grep -q 'published over FTP with explicit TLS:$' <<<"$out" || fail "not published over TLS"
lines="$(sed -n 's/^  \.\.\. \([0-9]*\) lines in all$/\1/p' <<<"$out")"
[ -n "$lines" ] && [ "$lines" -gt 0 ] || fail "the report is empty"
shown="$(sed -n 's/^  \([0-9.]*\) linhas · .*/\1/p' <<<"$out" | tr -d .)"
[ "$shown" = "$lines" ] || fail "the viewer shows ${shown:-no} lines of $lines"
grep -q '^  0 unreadable lines$' <<<"$out" || fail "the viewer found unreadable lines"
grep -Eq '^  (janeiro|fevereiro|março|abril|maio|junho|julho|agosto|setembro|outubro|novembro|dezembro) de [0-9]{4}$' <<<"$out" \
    || fail "the viewer shows no period"
echo "1 passed, 0 failed"
