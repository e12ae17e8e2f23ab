# Sourced by the scripts that run test files: counts results from the TAP
# file that node --test writes beside its spec output. TAP is plain ASCII, so
# the counts are the same in any locale; the spec reporter's glyphs are never
# read.
#
# Every test and subtest has one "ok"/"not ok" line, indented by its depth;
# a file that fails outside any test has one too. These are what Node's own
# summary counts. A "# SKIP" line is skipped, a "# TODO" line is todo, and
# neither passes or fails. Diagnostic YAML blocks ("---" to "...") are not
# read, so an error message that holds such a line counts nothing.

# The reporter options for node --test: spec to stdout, TAP into a file.
#   node --test $(tap_reporters FILE) FILES...
tap_reporters() {
  echo "--test-reporter=spec --test-reporter-destination=stdout --test-reporter=tap --test-reporter-destination=$1"
}

# Prints "PASSED FAILED SKIPPED TODO" for a TAP file (all 0 when it is missing).
tally() {
  [ -f "$1" ] || { echo "0 0 0 0"; return; }
  LC_ALL=C awk '
    { sub(/\r$/, "") }
    yaml != "" { if ($0 == yaml "...") yaml = ""; next }
    /^ *---$/ { yaml = $0; sub(/---$/, "", yaml); next }
    !/^ *(not )?ok( |$)/ { next }
    { directive = "" }
    match($0, /[^\\]# (SKIP|TODO)( |$)/) { directive = substr($0, RSTART + 3, 4) }
    directive == "TODO" { todo++; next }
    /^ *not ok/ { failed++; next }
    directive == "SKIP" { skipped++; next }
    { passed++ }
    END { printf "%d %d %d %d\n", passed, failed, skipped, todo }
  ' "$1"
}

# Prints the failed tests of a TAP file, one a line, indented by depth.
tally_failures() {
  [ -f "$1" ] || return 0
  LC_ALL=C awk '
    { sub(/\r$/, "") }
    yaml != "" { if ($0 == yaml "...") yaml = ""; next }
    /^ *---$/ { yaml = $0; sub(/---$/, "", yaml); next }
    /^ *not ok/ && !/[^\\]# TODO( |$)/ { print }
  ' "$1"
}
