#!/usr/bin/env bash
# The window's translations (src/qt/i18n/portlark_LANG.ts), kept and checked
# with Qt Linguist's lupdate from Debian's qt6-l10n-tools.
#
#   bash scripts/translations.sh update [LUPDATE]
#       Brings every .ts file up to date with the tr() texts in src/qt and src/readings: new
#       texts appear as unfinished entries, texts no longer in the sources
#       are dropped. Translate the new entries (Qt Linguist, or by hand in
#       the XML), then build: the .qm files are made from the .ts files.
#   bash scripts/translations.sh check [LUPDATE]
#       Fails when a text a person reads has no translation: when lupdate
#       would change a .ts file (a tr() text is new or changed), or when an
#       entry is unfinished, vanished, obsolete, empty, or lacks a
#       placeholder (%1) of its source. Run by the tests.
set -euo pipefail
cd "$(dirname "$0")/.."

mode=${1:-}
lupdate=${2:-$(command -v lupdate || echo /usr/lib/qt6/bin/lupdate)}
ts_files=(src/qt/i18n/portlark_*.ts)

# One command for both modes, so that "check" sees exactly what "update"
# would write. -I src: the sources include "qt/...", and lupdate needs the
# headers to know that a class is portlark::MainWindow.
run_lupdate() {
  "$lupdate" -silent -locations none -no-obsolete -source-language en -I src src/qt src/readings -ts "$@"
}

case $mode in
  update)
    run_lupdate "${ts_files[@]}"
    ;;
  check)
    [ -x "$lupdate" ] || { echo "SKIP: no lupdate (apt-get install qt6-l10n-tools)"; exit 77; }
    scratch=$(mktemp -d)
    trap 'rm -rf "$scratch"' EXIT
    copies=()
    for ts in "${ts_files[@]}"; do
      cp "$ts" "$scratch/"
      copies+=("$scratch/$(basename "$ts")")
    done
    run_lupdate "${copies[@]}"
    status=0
    for ts in "${ts_files[@]}"; do
      if ! diff -u "$ts" "$scratch/$(basename "$ts")"; then
        echo "FAIL: $ts is not up to date with the sources: run bash scripts/translations.sh update, then translate"
        status=1
      fi
    done
    python3 - "${ts_files[@]}" <<'PY' || status=1
import re
import sys
import xml.etree.ElementTree as ET

failed = False
for path in sys.argv[1:]:
    root = ET.parse(path).getroot()
    language = root.get("language", "")
    count = 0
    for context in root.iter("context"):
        name = context.findtext("name")
        for message in context.iter("message"):
            count += 1
            source = message.findtext("source") or ""
            translation = message.find("translation")
            kind = translation.get("type", "") if translation is not None else "missing"
            forms = [f.text or "" for f in translation.iter("numerusform")] if translation is not None else []
            texts = forms if forms else [translation.text or "" if translation is not None else ""]
            problem = None
            if kind:
                problem = kind
            elif any(not t.strip() for t in texts):
                problem = "empty"
            else:
                wanted = sorted(set(re.findall(r"%\d", source)))
                for t in texts:
                    if sorted(set(re.findall(r"%\d", t))) != wanted:
                        problem = "placeholders differ from the source's " + " ".join(wanted)
            if problem:
                failed = True
                print(f"FAIL: {path} ({language}) {name}: {source!r}: {problem}")
    if count == 0:
        failed = True
        print(f"FAIL: {path} holds no texts")
    else:
        print(f"{path}: {count} texts, all translated")
sys.exit(1 if failed else 0)
PY
    exit "$status"
    ;;
  *)
    echo "usage: bash scripts/translations.sh update|check [LUPDATE]" >&2
    exit 2
    ;;
esac
