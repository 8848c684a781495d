#!/usr/bin/env bash
# One door for files: outside the OS layer (src/posix) no code opens, reads,
# writes, renames or removes a file by itself. Everything goes through
# FileSystem (core/file_system.h), whose checks (regular files only, bounded
# reads, never the settings file, never another user's link or file in a
# shared folder, opens that cannot wait on a FIFO) then hold everywhere at
# once. A new way in belongs in the door, not beside it.
# Usage: door_test.sh SRC_DIR
set -u
src=${1:?source folder}

# What opens or changes a file by name. Reading a name's spelling
# (QFile::encodeName, decodeName) and an in-memory QBuffer are not file
# access.
patterns=(
  '<fstream>|std::[io]?fstream'
  '\b(fopen|freopen|fdopen|opendir|fdopendir|scandir)\s*\('
  '(^|[^A-Za-z0-9_.>])(::)?(open|openat|creat|unlink|unlinkat|rename|renameat2?|mkfifo|truncate|link|symlink)\s*\('
  'std::remove\s*\(\s*[^,)]*\)'
  '\bQFile\b(?!::(encodeName|decodeName))(?!>)'
  '\bQ(SaveFile|TemporaryFile|Settings|LockFile)\b'
  '<filesystem>|std::filesystem'
  '\.save\s*\((?!\s*&)'
)

# Named exceptions: "file|pattern|reason". None today; each one added must
# say why the door cannot serve it.
allowed=(
)

status=0
files=$(find "$src" -name '*.cpp' -o -name '*.h' | grep -v "^$src/posix/" | sort)
for pattern in "${patterns[@]}"; do
  hits=$(grep -HnP "$pattern" $files | grep -vP '^[^:]+:\d+:\s*//' || true)
  [ -z "$hits" ] && continue
  while IFS= read -r hit; do
    file=${hit%%:*}
    ok=0
    for entry in "${allowed[@]}"; do
      IFS='|' read -r afile apattern _ <<<"$entry"
      if [ "$file" = "$src/$afile" ] && grep -qP -- "$apattern" <<<"$hit"; then ok=1; fi
    done
    if [ "$ok" -eq 0 ]; then
      echo "File access beside the door (core/file_system.h): $hit"
      status=1
    fi
  done <<<"$hits"
done
[ "$status" -eq 0 ] && echo "door: no file is opened outside src/posix but through FileSystem"
exit "$status"
