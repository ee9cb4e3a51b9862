#!/usr/bin/env bash
# CHANGELOG.md and the Debian changelog tell of the same release: the newest version that
# CHANGELOG.md names is the project's, and the Debian entry carries that release's date.
# Usage: test_changelog_in_step.sh SOURCE_DIR PROJECT_VERSION
set -euo pipefail
source_dir="$1"
version="$2"
heading="$(grep -m1 -E '^## \[[0-9]+(\.[0-9]+)*\] - [0-9]{4}-[0-9]{2}-[0-9]{2}$' "$source_dir/CHANGELOG.md" || true)"
if [ -z "$heading" ]; then
    echo "FAIL: CHANGELOG.md names no release as '## [VERSION] - YYYY-MM-DD'"
    exit 1
fi
released="$(sed -E 's/^## \[([^]]+)\] - .*/\1/' <<<"$heading")"
date="$(sed -E 's/.* - ([0-9-]+)$/\1/' <<<"$heading")"
failures=0
if [ "$released" = "$version" ]; then echo "PASS: CHANGELOG.md's newest release is $version"
else echo "FAIL: CHANGELOG.md's newest release is $released, the project's version $version"; failures=$((failures + 1)); fi
trailer="$(grep -m1 '^ -- ' "$source_dir/packaging/changelog.in")"
debian_date="$(date -u -d "$(sed -E 's/^ -- .*  //' <<<"$trailer")" +%F)"
if [ "$debian_date" = "$date" ]; then echo "PASS: the Debian changelog's entry is of $date"
else echo "FAIL: the Debian changelog's entry is of $debian_date, CHANGELOG.md's release of $date"; failures=$((failures + 1)); fi
if head -1 "$source_dir/packaging/changelog.in" | grep -q '^quellar (@PROJECT_VERSION@) '; then
    echo "PASS: the Debian changelog's entry takes the project's version"
else echo "FAIL: the Debian changelog's first entry does not take @PROJECT_VERSION@"; failures=$((failures + 1)); fi
exit $((failures > 0))
