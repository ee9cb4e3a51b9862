#!/usr/bin/env bash
# The check of the publisher seam itself: on a small tree of its own, the publisher factory may
# include a protocol's client, and the same include in any other file of app/ fails the check
# with the file's name.
# usage: test-publisher-seam.sh QTWIDGETS_HEADER_DIR
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
tree="$(mktemp -d)"
trap 'rm -rf "$tree"' EXIT
mkdir -p "$tree/app/logic" "$tree/platform/publish" "$tree/settings"
printf '#include "platform/ftp/FtpPublisher.h"\n#include "platform/sftp/SftpClient.h"\n' >"$tree/app/logic/PublisherFactory.cpp"
printf '#include "platform/publish/Publisher.h"\n' >"$tree/app/Unit1.h"

if ! bash "$here/check-layering.sh" "$tree" "$1" >/dev/null; then
    echo "the check refused a tree whose only client includes are in the factory" >&2
    exit 1
fi
for place in app/Unit1.h app/logic/ReportJob.cpp; do
    for header in platform/ftp/TIdFTP.h platform/sftp/SftpClient.h; do
        printf '#include "%s"\n' "$header" >>"$tree/$place"
        message=$(bash "$here/check-layering.sh" "$tree" "$1" 2>&1 >/dev/null) && {
            echo "the check let $header pass in $place" >&2
            exit 1
        }
        expected="$place: the client of a protocol outside the publisher factory: $header"
        grep -qxF "$expected" <<<"$message" || { echo "unexpected message: $message" >&2; exit 1; }
        sed -i '$d' "$tree/$place"
    done
done
echo "the publisher seam check fails where it should"
