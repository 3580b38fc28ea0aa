# Sourced by the scenario scripts: `check DESCRIPTION COMMAND...` runs the
# command and, when it fails, prints the description and counts it in
# $failures, so that one run reports every failed check.
failures=0
check() { # DESCRIPTION COMMAND...
    local what=$1
    shift
    if ! "$@"; then
        echo "FAILED: $what"
        failures=$((failures + 1))
    fi
}
