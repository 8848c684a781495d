#!/usr/bin/env bash
# The key tables of the README, the user's guide and the manual page say what
# the rows in src/core/settings.cpp say: each document is rewritten from the
# rows into a scratch folder and must come out unchanged.
# Usage: settings_docs_test.sh PORTLARK_SETTINGS_DOCS DOCUMENT...
set -u
tool=${1:?the portlark-settings-docs program}
shift
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
status=0
for document in "$@"; do
  rewritten="$scratch/$(basename "$document")"
  if ! "$tool" "$document" "$rewritten"; then
    status=1
  elif ! diff -u --label "$document" --label "$document, from the rows" "$document" "$rewritten"; then
    status=1
  fi
done
if [ "$status" -ne 0 ]; then
  echo "The key tables differ from the settings rows (src/core/settings.cpp). Rewrite them with"
  echo "  cmake --build <build folder> --target settings_docs"
  echo "and commit the documents."
else
  echo "settings tables: $# documents agree with the rows"
fi
exit "$status"
