# Sourced by the corpus report checks, native and under Wine, so that both
# hold a report to the same rules.
#
# check_corpus_report NAME RC REPORT: the exit code the image's kind asks for
# (made by tools: whole, 0; damaged, "hostile-": partial 3, no volume 2, or
# unlisted data 7; a whole volume beside damaged partition tables, "table-":
# 0, or 7 when the data those tables would have named holds any), and the
# elements that code promises. Prints what fails; returns 1 if anything did.
check_corpus_report() {
    local name=$1 rc=$2 report=$3 want ok=0 marked=0 unlisted=0
    case $name in
    tool-*) want="0" ;;
    table-*) want="0 7" ;;
    hostile-*) want="2 3 7" ;;
    *) want="0 2 3 7" ;;
    esac
    if [[ " $want " != *" $rc "* ]]; then
        echo "FAIL: $name: exit code $rc, expected one of: $want"
        ok=1
    fi
    # A partial listing says so in the report, and only a partial one does.
    grep -q '^<directory name="INCOMPLETE LISTING: [a-z]' "$report" 2>/dev/null && marked=1
    if [ "$rc" = 3 ] && [ $marked = 0 ]; then
        echo "FAIL: $name: partial listing without the incomplete-listing element"
        ok=1
    elif [ "$rc" != 3 ] && [ $marked = 1 ]; then
        echo "FAIL: $name: incomplete-listing element in a report with exit code $rc"
        ok=1
    fi
    # Unlisted data is reported when the listing is whole, and only then.
    grep -q '^<directory name="UNLISTED DATA: [0-9]* bytes in [0-9]* ranges"' "$report" \
        2>/dev/null && unlisted=1
    if [ "$rc" = 7 ] && [ $unlisted = 0 ]; then
        echo "FAIL: $name: exit code 7 without the unlisted-data element"
        ok=1
    elif [ "$rc" = 0 ] && [ $unlisted = 1 ]; then
        echo "FAIL: $name: unlisted-data element in a report with exit code 0"
        ok=1
    fi
    return $ok
}
