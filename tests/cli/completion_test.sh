#!/usr/bin/env bash
# Drives the bash completion of pelmora-convert as bash does when Tab is pressed: the words
# of the line in COMP_WORDS, the word completed in COMP_CWORD.
#   completion_test.sh COMPLETION-SCRIPT
set -uo pipefail
script="$(realpath "$1")"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir downloads "sub dir" empty.csv.d
touch a.csv B.CSV 13000-22.0a.zip C.ZIP notes.txt out.mif OUT.MIF downloads/x.csv

failures=0
expect() {  # WANTED COMP-CWORD WORD...
  local wanted="$1" cword="$2"
  shift 2
  local got
  got="$(bash -c '
    source "$1"
    shift
    COMP_CWORD=$1
    shift
    COMP_WORDS=("$@")
    _pelmora_convert
    printf "%s\n" "${COMPREPLY[@]}" | LC_ALL=C sort | paste -sd "|"' _ "$script" "$cword" "$@")"
  if [ "$got" != "$wanted" ]; then
    echo "FAIL: [$*] word $cword: got \"$got\", wanted \"$wanted\""
    failures=$((failures + 1))
  fi
}

expect "--plane" 1 pelmora-convert --pl
expect "--where|--where-not" 1 pelmora-convert --whe
expect "$(printf '%s\n' auto {1..19} | LC_ALL=C sort | paste -sd '|')" 2 pelmora-convert --plane ""
expect "1|10|11|12|13|14|15|16|17|18|19" 2 pelmora-convert --plane 1
expect "auto" 2 pelmora-convert --plane a
expect "152|33" 2 pelmora-convert --datum ""
# Sources: CSV and zip files in any case, and folders; nothing else.
expect "13000-22.0a.zip|B.CSV|C.ZIP|a.csv|downloads|empty.csv.d|sub dir" 1 pelmora-convert ""
expect "downloads/x.csv" 2 pelmora-convert --merge downloads/
expect "OUT.MIF|downloads|empty.csv.d|out.mif|sub dir" 2 pelmora-convert -o ""
expect "sub dir" 2 pelmora-convert --latlong "sub"
# After --, a word beginning with a dash is a source too.
touch -- -dash.csv
expect "-dash.csv" 2 pelmora-convert -- -d
expect "" 2 pelmora-convert --where ""

if ((failures)); then exit 1; fi
echo "The completion of pelmora-convert offers what it should in every case tried."
