#!/usr/bin/env bash
# The check of the OS headers itself: on a small tree of its own, a file that the list names may
# include <unistd.h>, and the same include anywhere else fails the check with the file's name.
# usage: test-os-headers.sh QTWIDGETS_HEADER_DIR
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
tree="$(mktemp -d)"
trap 'rm -rf "$tree"' EXIT
mkdir -p "$tree/platform/core" "$tree/app" "$tree/settings"
printf '#include <unistd.h>\n#include <QString>\n#include <vector>\n' >"$tree/platform/core/WaitInterrupt_posix.cpp"
printf '#include "platform/core/WaitInterrupt.h"\n#include <openssl/ssl.h>\n#include <libpq-fe.h>\n' >"$tree/app/Main.cpp"

if ! bash "$here/check-layering.sh" "$tree" "$1" >/dev/null; then
    echo "the check refused a tree whose only OS header is in a listed file" >&2
    exit 1
fi
for header in unistd.h sys/socket.h windows.h qt_windows.h; do
    printf '#include <%s>\n' "$header" >>"$tree/app/Main.cpp"
    message=$(bash "$here/check-layering.sh" "$tree" "$1" 2>&1 >/dev/null) && {
        echo "the check let <$header> pass in app/Main.cpp" >&2
        exit 1
    }
    expected="app/Main.cpp: an operating system header outside the files for each system: $header"
    grep -qxF "$expected" <<<"$message" || { echo "unexpected message: $message" >&2; exit 1; }
    sed -i '$d' "$tree/app/Main.cpp"
done
echo "the OS header check fails where it should"
