#!/usr/bin/env bash
# The options of pelmora-convert --help are the one list: every document that describes the
# command line names each of them, and none names an option that --help lacks. --help and the
# Windows read-me fit an 80-column console.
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

# Every line in at most 79 columns: the Windows console wraps as soon as a line's last column
# is written, and the next line end then leaves an empty line. A character takes the columns
# of its bytes in code page 932, as the Windows console shows it: a kanji two, as a Linux
# terminal shows it too.
check_width() {  # NAME < UTF-8 TEXT
  local name="$1" cp932 wide
  if ! cp932="$(iconv -f UTF-8 -t CP932)"; then
    echo "FAIL: $name has a character without a code page 932 form"
    failures=$((failures + 1))
    return
  fi
  wide="$(awk 'length($0) > 79 { printf "  line %d: %d columns\n", NR, length($0) }' <<<"$cp932")"
  if [ -n "$wide" ]; then
    echo "FAIL: $name has lines wider than 79 columns:"
    echo "$wide"
    failures=$((failures + 1))
  fi
}
check_width "pelmora-convert --help" <<<"$help"
check_width "resources/windows-readme.txt" <"$root/resources/windows-readme.txt"

if ((failures)); then
  echo "$failures document(s) disagree with pelmora-convert --help or are too wide; its options are:" $wanted
  exit 1
fi
echo "Every document names the $(wc -l <<<"$wanted") options of --help and no other, and fits 79 columns:" $wanted
