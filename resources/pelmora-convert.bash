# Bash completion for pelmora-convert: its options, the values of --plane and --datum, and
# sources (*.csv and *.zip files in any case, and folders). The options are those of
# pelmora-convert --help; a test keeps the two alike.

_pelmora_convert_files() {  # CURRENT-WORD EXTENSION... (lower case)
  local IFS=$'\n' name extension
  local current="$1"
  shift
  for name in $(compgen -f -- "$current"); do
    if [[ -d $name ]]; then
      COMPREPLY+=("$name")
      continue
    fi
    for extension in "$@"; do
      if [[ ${name,,} == *."$extension" ]]; then
        COMPREPLY+=("$name")
        break
      fi
    done
  done
}

_pelmora_convert() {
  local cur="${COMP_WORDS[COMP_CWORD]}" prev=""
  ((COMP_CWORD > 0)) && prev="${COMP_WORDS[COMP_CWORD - 1]}"
  COMPREPLY=()
  local options="--latlong --plane --reproject --datum -o --output --merge --where --where-not --strict
                 -q --quiet --report -h --help --version"
  # After "--" every word is a source.
  local i
  for ((i = 1; i < COMP_CWORD; i++)); do
    if [[ ${COMP_WORDS[i]} == -- ]]; then
      compopt -o filenames 2>/dev/null
      _pelmora_convert_files "$cur" csv zip
      return 0
    fi
  done
  case "$prev" in
    --plane)
      COMPREPLY=($(compgen -W "auto $(echo {1..19})" -- "$cur"))
      return 0
      ;;
    --datum)
      COMPREPLY=($(compgen -W "33 152" -- "$cur"))
      return 0
      ;;
    -o | --output)
      compopt -o filenames 2>/dev/null
      _pelmora_convert_files "$cur" mif
      return 0
      ;;
    --report)
      compopt -o filenames 2>/dev/null
      _pelmora_convert_files "$cur" json
      return 0
      ;;
    --where | --where-not)
      # NAME=VALUE: the names are the source's own, and nothing here knows them.
      return 0
      ;;
  esac
  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W "$options" -- "$cur"))
    return 0
  fi
  compopt -o filenames 2>/dev/null
  _pelmora_convert_files "$cur" csv zip
  return 0
}

complete -F _pelmora_convert pelmora-convert
