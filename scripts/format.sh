#!/usr/bin/env bash
# Formats the C++ sources with clang-format and the tree's .clang-format.
#   scripts/format.sh                 formats every tracked .cpp and .h in place
#   scripts/format.sh --check         changes nothing; lists what is not formatted, fails if any
#   scripts/format.sh [--check] FILE… only those files
set -euo pipefail
cd "$(dirname "$0")/.."
check=0
if [ "${1:-}" = "--check" ]; then
  check=1
  shift
fi
command -v clang-format >/dev/null || { echo "clang-format is missing: run scripts/bootstrap.sh" >&2; exit 2; }
if [ $# -gt 0 ]; then
  files=("$@")
else
  mapfile -t files < <(git ls-files '*.cpp' '*.h')
fi
if [ $check = 1 ]; then
  # --style=file finds .clang-format from each file's folder up; files outside the tree are
  # given the tree's own.
  exec clang-format --style=file:"$PWD/.clang-format" --dry-run --Werror --ferror-limit=3 "${files[@]}"
fi
exec clang-format --style=file:"$PWD/.clang-format" -i "${files[@]}"
