#!/usr/bin/env bash
# The layers keep to their lanes: the core includes only the standard library
# and itself, the OS layer no Qt, and no two folders under src/ include each
# other (directly or round a longer circle). Usage: layering_test.sh SRC_DIR
set -u
src=${1:?source folder}
status=0

# Standard C++ headers the core may use; anything else in <...> is an OS or
# third-party header and belongs in another layer.
std_headers='algorithm|array|atomic|cassert|cctype|charconv|chrono|climits|cmath|cstddef|cstdint|cstdio|cstdlib|cstring|deque|exception|functional|initializer_list|iterator|limits|map|memory|mutex|optional|set|span|stdexcept|string|string_view|system_error|tuple|type_traits|unordered_map|unordered_set|utility|variant|vector'
bad=$(grep -HnE '^\s*#\s*include\s*<' "$src"/core/*.h "$src"/core/*.cpp | grep -vE "<($std_headers)>")
if [ -n "$bad" ]; then
  echo "The core includes headers outside the standard library:"
  echo "$bad"
  status=1
fi

# The core decides by the kinds of core/status.h; the system's error numbers
# are the OS layer's (posix/fd.h's PosixError turns them into kinds).
if grep -HnwE 'errno|E[A-Z]{3,}' "$src"/core/*.h "$src"/core/*.cpp | grep -E '\berrno\b|\bE(NOENT|NODEV|NXIO|ACCES|PERM|BUSY|AGAIN|STALE|IO|INVAL|NOSPC|EXIST)\b'; then
  echo "The core looks at the system's error numbers (above): decide by ErrorKind."
  status=1
fi

# Which folder includes which: "folder other" pairs.
edges=$(for dir in "$src"/*/; do
  from=$(basename "$dir")
  grep -hoE '^\s*#\s*include\s*"[a-z_]+/' "$dir"*.h "$dir"*.cpp 2>/dev/null |
    sed -E 's/.*"([a-z_]+)\/.*/\1/' | sort -u | while read -r to; do
      [ "$to" != "$from" ] && echo "$from $to"
    done
done | sort -u)
# The top-level main.cpp may include everything; nothing includes it.

if grep -qE '^(core|posix) (qt|headless|mqtt|app|values)$|^core |^(mqtt|values|app) (qt|headless|readings)$' <<<"$edges"; then
  echo "A lower layer includes a higher one:"
  grep -E '^(core|posix) (qt|headless|mqtt|app|values)$|^core |^(mqtt|values|app) (qt|headless|readings)$' <<<"$edges"
  status=1
fi
if grep -HnE '#\s*include\s*<Q' "$src"/posix/* "$src"/core/* 2>/dev/null; then
  echo "Qt headers outside the Qt layer (above)."
  status=1
fi
# tsort reports a cycle among the folders' include edges.
if [ -n "$edges" ] && ! tsort <<<"$edges" >/dev/null 2>/tmp/layering.$$; then
  echo "The folders include each other in a circle:"
  cat /tmp/layering.$$
  status=1
fi
rm -f /tmp/layering.$$
[ "$status" -eq 0 ] && echo "layers: no cycle; includes between folders: $(tr "\n" ";" <<<"$edges")"
exit "$status"
