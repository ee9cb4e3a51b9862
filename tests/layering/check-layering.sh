#!/usr/bin/env bash
# Fails when an include runs against the layers:
#   - a file under platform/ includes something of app/ or settings/ (the platform serves both and
#     knows neither);
#   - a file of app/ but the publisher factory (app/logic/PublisherFactory.cpp) includes a
#     protocol's client (platform/ftp/, platform/sftp/): the rest speaks to platform/publish only;
#   - a file of the program outside platform/ui/ and app/ (app/logic/ included, which is
#     window-free) includes a Qt Widgets header or a form made by uic;
#   - a file that os-header-files.txt does not list includes an operating system's header: any
#     <name.h> but those of the libraries the program uses (Qt, OpenSSL, libpq, libssh2). The standard
#     C++ headers have no extension; the C library's are reached through them (<cstring>).
# usage: check-layering.sh SOURCE_DIR QTWIDGETS_HEADER_DIR
set -uo pipefail
source_dir=$1
widgets_dir=$2
allowed_list="$(cd "$(dirname "$0")" && pwd)/os-header-files.txt"
cd "$source_dir" || exit 2
[ -d "$widgets_dir" ] || { echo "no Qt Widgets headers at $widgets_dir" >&2; exit 2; }

files=$(git ls-files 'app/*.cpp' 'app/*.h' 'platform/*.cpp' 'platform/*.h' 'settings/*.cpp' 'settings/*.h' 2>/dev/null) \
    || files=$(find app platform settings -name '*.cpp' -o -name '*.h')
[ -n "$files" ] || { echo "no sources found under $source_dir" >&2; exit 2; }

# shellcheck disable=SC2086
{ ls "$widgets_dir"; echo "--"; grep -v '^#' "$allowed_list"; echo "--"; grep -HE '^[[:space:]]*#[[:space:]]*include' $files; } | awk '
    $0 == "--" { part++; next }
    part == 0 { widgets[$0] = 1; next }
    part == 1 { if ($0 != "") allowed[$0] = 1; next }
    {
        file = $0; sub(/:.*/, "", file)
        header = $0; sub(/^[^:]*:[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]/, "", header); sub(/[>"].*/, "", header)
        if (file ~ /^platform\// && header ~ /^(app|settings)\//) {
            print file ": the platform includes " header > "/dev/stderr"; bad = 1
        }
        if ($0 ~ /#[[:space:]]*include[[:space:]]*</ && header ~ /\.h$/ && header !~ /^(Q|Qt[A-Za-z]*\/|openssl\/|libpq-fe\.h$|libssh2(_sftp)?\.h$)/ \
            && !(file in allowed)) {
            print file ": an operating system header outside the files for each system: " header > "/dev/stderr"; bad = 1
        }
        if (file ~ /^app\// && file != "app/logic/PublisherFactory.cpp" && header ~ /^platform\/s?ftp\//) {
            print file ": the client of a protocol outside the publisher factory: " header > "/dev/stderr"; bad = 1
        }
        if (file ~ /^platform\/ui\// || (file ~ /^app\// && file !~ /^app\/logic\//))
            next
        name = header; sub(/^QtWidgets\//, "", name)
        if (name != header || header ~ /^ui_.*\.h$/ || (header !~ /\// && (header in widgets))) {
            print file ": a widget header outside platform/ui and the window: " header > "/dev/stderr"; bad = 1
        }
    }
    END { exit bad }'
status=$?
[ "$status" -eq 0 ] && echo "layering holds: $(wc -w <<<"$files") files"
exit "$status"
