# bash completion for pitool: commands, each command's options (also before the command), the
# values of options, and file names by extension. Every name is one word of the reply, so that
# names with spaces stay whole (-o filenames quotes them as they are inserted).

# The options that take their value as the next word.
_pitool_with_value='-o|--output|-j|--jobs|--files-from|--work-size|--comment|--position|--transparent|--aspect|--text'

# _pitool_names CUR [GLOB...]: the files matching any GLOB, and folders; every file and folder
# when no GLOB is given or none matches.
_pitool_names() {
  local cur=$1 line glob
  shift
  COMPREPLY=()
  for glob in "$@"; do
    while IFS= read -r line; do COMPREPLY+=("$line"); done < <(compgen -f -X "!$glob" -- "$cur")
  done
  if ((${#COMPREPLY[@]} == 0)); then
    while IFS= read -r line; do COMPREPLY+=("$line"); done < <(compgen -f -- "$cur")
    return
  fi
  while IFS= read -r line; do COMPREPLY+=("$line"); done < <(compgen -d -- "$cur")
}

# _pitool_words CUR WORD...: the words that begin with CUR.
_pitool_words() {
  local cur=$1 line
  shift
  COMPREPLY=()
  while IFS= read -r line; do COMPREPLY+=("$line"); done < <(compgen -W "$*" -- "$cur")
}

_pitool() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev= command= word i positional=0
  ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD-1]}
  # "--name=VALUE" split at the = by bash's word breaks: the option is the word before it.
  if [[ $prev == = ]] && ((COMP_CWORD > 1)); then
    prev=${COMP_WORDS[COMP_CWORD-2]}
  elif [[ $cur == --*=* ]]; then
    prev=${cur%%=*}
    cur=${cur#*=}
  fi

  # The command: the first word that is neither an option nor an option's value; and how many
  # file names come after it before the word being completed.
  local ended=
  for ((i = 1; i < COMP_CWORD; i++)); do
    word=${COMP_WORDS[i]}
    if [[ -z $ended && $word == -- ]]; then
      ended=1
    elif [[ -z $ended && $word == -?* ]]; then
      # A value in the next word: a long option that takes one, or a cluster ending in o or j.
      if [[ $word =~ ^($_pitool_with_value)$ || $word =~ ^-[^-oj]*[oj]$ ]]; then
        ((i++))
      fi
    elif [[ ${COMP_WORDS[i-1]} != = ]]; then
      if [[ -z $command ]]; then command=$word; else ((positional++)); fi
    fi
  done

  # A cluster whose first letter with a value is its last, such as -qo, waits for that value.
  [[ $prev =~ ^-[^-oj]*[oj]$ ]] && prev=-${prev: -1}
  case $prev in
    -o|--output|--files-from) _pitool_names "$cur"; return ;;
    -j|--jobs) _pitool_words "$cur" 1 2 4 8 "$(nproc 2>/dev/null)"; return ;;
    --text) _pitool_words "$cur" sjis bytes; return ;;
    --work-size|--comment|--position|--transparent|--aspect) COMPREPLY=(); return ;;
  esac

  local many='-o --output -j --jobs -q --quiet -v --verbose -n --no-clobber -p --preserve
              -r --recursive -L --dereference --files-from -0 --null --strip --opaque -h --help'
  if [[ -z $command ]]; then
    if [[ $cur == -* ]]; then
      _pitool_words "$cur" -h --help -V --version $many
    else
      _pitool_words "$cur" decode encode info help
    fi
    return
  fi

  case $command in
    decode)
      if [[ $cur == -* && -z $ended ]]; then
        _pitool_words "$cur" --screen --work-size --allow-short $many
      elif ((positional == 0)); then
        _pitool_names "$cur" '*.[pP][iI]'
      else
        _pitool_names "$cur" '*.[pP][iI]' '*.[pP][nN][gG]'
      fi ;;
    encode)
      if [[ $cur == -* && -z $ended ]]; then
        _pitool_words "$cur" --comment --position --transparent --aspect --quantize --dither \
          -1 --fast -9 --best $many
      elif ((positional == 0)); then
        _pitool_names "$cur" '*.[pP][nN][gG]'
      else
        _pitool_names "$cur" '*.[pP][nN][gG]' '*.[pP][iI]'
      fi ;;
    info)
      if [[ $cur == -* && -z $ended ]]; then
        _pitool_words "$cur" --text --json -h --help
      else
        _pitool_names "$cur" '*.[pP][iI]'
      fi ;;
    help)
      _pitool_words "$cur" decode encode info ;;
  esac
}
complete -o filenames -F _pitool pitool
