#!/bin/bash
# Checks the C and C++ sources of Source/, tools/, tests/ and benchmarks/
# against .clang-format (Debian's clang-format, version 14).
#
#   scripts/check-format.sh          every line changed since the style was
#                                    adopted (the commit that added
#                                    .clang-format), committed or not, must be
#                                    as clang-format writes it
#   scripts/check-format.sh --fix    rewrites those lines instead
#   scripts/check-format.sh --all    checks every line of every file (prints
#                                    the files that differ and how many lines)
#   BASE=<commit> ...                compares against another commit
#
# Exits non-zero and lists the files that differ.
#
# Why changed lines, not whole files: the code written before .clang-format
# keeps a few habits clang-format 14 cannot write (Allman braces on
# multi-line lambdas next to one-line short ones, "#if" indented inside
# functions, tables of several rows per line, short structs on one line).
# Rewriting those would touch a few hundred lines spread over about sixty
# files for no gain; new and changed lines follow the file.
set -euo pipefail
cd "$(dirname "$0")/.."

command -v clang-format > /dev/null || { echo "check-format: clang-format is not installed (scripts/install-deps.sh)" >&2; exit 2; }
command -v git > /dev/null || { echo "check-format: git is not installed (scripts/install-deps.sh)" >&2; exit 2; }
# A copy of the sources without its history (an unpacked archive) has no
# changed lines to check.
if ! git rev-parse --is-inside-work-tree > /dev/null 2>&1; then
    echo "check-format: not a git checkout, nothing to compare; skipped"
    exit 0
fi

paths=(Source tools tests benchmarks)
sources='.*\.(c|cpp|h)$'

mode=check
case "${1:-}" in
    --fix) mode=fix ;;
    --all) mode=all ;;
    "") ;;
    *) echo "usage: scripts/check-format.sh [--fix | --all]" >&2; exit 2 ;;
esac

if [ "$mode" = all ]; then
    status=0
    while IFS= read -r file; do
        lines=$(clang-format --style=file "$file" | diff "$file" - | grep -c '^<' || true)
        if [ "$lines" != 0 ]; then
            echo "$file: $lines lines differ"
            status=1
        fi
    done < <(git ls-files "${paths[@]}" | grep -E "$sources")
    exit $status
fi

base=${BASE:-$(git log --diff-filter=A --format=%H -- .clang-format | tail -n 1)}
if [ -z "$base" ]; then
    echo "check-format: no commit adds .clang-format; set BASE" >&2
    exit 2
fi

# Moved code keeps its lines' history: git diff, comparing two trees, counts
# every line of a moved file that also changed a lot as new, and every line
# moved into a new file, while git blame follows files across their moves
# and (-C) lines moved between the files of one commit, whatever their
# indentation (-w). So a file the diff calls added is taken line by line
# from blame: the lines of commits after the base, and those not committed
# yet. (A file not in HEAD yet is new throughout.)
lines_since_base() {
    git blame -w -C --line-porcelain "$base".. -- "$1" | awk -v file="$1" '
        /^[0-9a-f]+ [0-9]+ [0-9]+/ && length($1) >= 40 { line = $3; old = 0; next }
        /^boundary$/ { old = 1; next }
        /^\t/ {
            if (old) next
            if (start && line == end + 1) { end = line; next }
            if (start) hunks = hunks "@@ -0,0 +" start "," (end - start + 1) " @@\n"
            start = line; end = line
        }
        END {
            if (start) hunks = hunks "@@ -0,0 +" start "," (end - start + 1) " @@\n"
            if (hunks != "") printf "--- a/%s\n+++ b/%s\n%s", file, file, hunks
        }'
}
changes=$(
    git diff -U0 --no-color --diff-filter=a "$base" -- "${paths[@]}"
    git diff --name-only --diff-filter=A "$base" -- "${paths[@]}" | while IFS= read -r file; do
        if git cat-file -e "HEAD:$file" 2> /dev/null; then
            lines_since_base "$file"
        else
            git diff -U0 --no-color "$base" -- "$file"
        fi
    done
)
if [ "$mode" = fix ]; then
    printf '%s\n' "$changes" | clang-format-diff -p1 -regex "$sources" -i
    exit 0
fi

wanted=$(printf '%s\n' "$changes" | clang-format-diff -p1 -regex "$sources")
if [ -n "$wanted" ]; then
    echo "check-format: these files differ from .clang-format on lines changed since ${base:0:12}:"
    printf '%s\n' "$wanted" | sed -n 's/^+++ \([^[:space:]]*\).*/  \1/p' | sort -u
    echo "(scripts/check-format.sh --fix rewrites them; the changes wanted:)"
    printf '%s\n' "$wanted"
    exit 1
fi
echo "check-format: lines changed since ${base:0:12} are formatted"
