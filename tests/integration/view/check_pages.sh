#!/usr/bin/env bash
# Each page morvo-host wrote, loaded in headless Chromium: its DOM after
# loading is checked by check_pages.py, and a screenshot of it is kept.
# usage: check_pages.sh CHECK_PAGES_PY PAGES_DIR SCREENSHOT_DIR
set -uo pipefail
checker=$1 pages=$2 shots=$3
command -v chromium >/dev/null || {
    echo "chromium is missing: run scripts/setup"
    exit 1
}
profile=$(mktemp -d)
trap 'rm -rf "$profile"' EXIT
rm -rf "$shots"
mkdir -p "$shots"
# As root here, so without the sandbox; a throwaway profile keeps runs apart.
browse() {
    timeout 120 chromium --headless --no-sandbox --disable-gpu --no-first-run \
        --user-data-dir="$profile" --hide-scrollbars "$@" 2>/dev/null
}
status=0
for page in "$pages"/*.html; do
    name=$(basename "$page" .html)
    if ! browse --dump-dom "file://$page" >"$shots/$name.dom.html"; then
        echo "FAIL: chromium could not load $page"
        status=1
        continue
    fi
    browse --window-size=1100,1400 --screenshot="$shots/$name.png" "file://$page" >/dev/null
    if [ ! -s "$shots/$name.png" ]; then
        echo "FAIL: no screenshot of $page"
        status=1
    fi
done
python3 "$checker" "$pages" "$shots" || status=1
exit $status
