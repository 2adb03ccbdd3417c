#!/usr/bin/env bash
# The options of pelmora-convert --help are the one list: every document that describes the
# command line names each of them, and none names an option that --help lacks.
#   usage_documents_test.sh PELMORA-CONVERT SOURCE-DIR
set -uo pipefail
program="$1"
root="$2"
export LC_ALL=C  # bytes: Japanese text is never part of an option's name

# The options a text names: a dash or two and a lower-case name, after a blank, a bracket,
# a bar, a comma, a quote or a mark-up star, never inside a word (pelmora-convert, UTF-8).
options_of() {
  grep -oE '(^|[][ (|,`*"/])--?[a-z][a-z-]*' | sed -E 's/^[^-]*//; s/-+$//' | sort -u
}

help="$("$program" --help)" || { echo "FAIL: $program --help failed"; exit 1; }
wanted="$(options_of <<<"$help")"
[ "$(wc -l <<<"$wanted")" -ge 10 ] || { echo "FAIL: --help names only: $wanted"; exit 1; }

failures=0
check() {  # NAME EXACT|SUBSET < TEXT
  local name="$1" rule="$2" found missing extra
  found="$(options_of)"
  missing="$(comm -23 <(echo "$wanted") <(echo "$found"))"
  extra="$(comm -13 <(echo "$wanted") <(echo "$found"))"
  if [ "$rule" = exact ] && [ -n "$missing" ]; then
    echo "FAIL: $name does not describe: $(echo $missing)"
    failures=$((failures + 1))
  fi
  if [ -n "$extra" ]; then
    echo "FAIL: $name names options that --help lacks: $(echo $extra)"
    failures=$((failures + 1))
  fi
}

check "docs/man/pelmora-convert.1.md" exact <"$root/docs/man/pelmora-convert.1.md"
check "docs/man/pelmora-convert.ja.1.md" exact <"$root/docs/man/pelmora-convert.ja.1.md"
# The window's pages describe no option of their own: any they name is the command line's.
check "docs/man/pelmora.1.md" subset <"$root/docs/man/pelmora.1.md"
check "docs/man/pelmora.ja.1.md" subset <"$root/docs/man/pelmora.ja.1.md"
check "README.md (section pelmora-convert)" exact \
  < <(awk '/^## /{inside = ($0 == "## pelmora-convert")} inside' "$root/README.md")
check "resources/windows-readme.txt" exact <"$root/resources/windows-readme.txt"
# What the shell completion offers after a dash, as a user pressing Tab sees it.
check "the bash completion" exact < <(bash -c '
  source "$1"
  COMP_WORDS=(pelmora-convert -)
  COMP_CWORD=1
  _pelmora_convert
  printf " %s\n" "${COMPREPLY[@]}"' _ "$root/resources/pelmora-convert.bash")

if ((failures)); then
  echo "$failures document(s) disagree with pelmora-convert --help, whose options are:" $wanted
  exit 1
fi
echo "Every document names the $(wc -l <<<"$wanted") options of --help and no other:" $wanted
