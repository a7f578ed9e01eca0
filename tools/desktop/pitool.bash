# bash completion for pitool: commands, each command's options, and file names by extension.
_pitool() {
  local cur prev command i
  COMPREPLY=()
  cur=${COMP_WORDS[COMP_CWORD]}
  prev=${COMP_WORDS[COMP_CWORD-1]}
  command=
  for ((i = 1; i < COMP_CWORD; i++)); do
    case ${COMP_WORDS[i]} in
      -*) ;;
      *) command=${COMP_WORDS[i]}; break ;;
    esac
  done

  if [[ -z $command ]]; then
    COMPREPLY=($(compgen -W 'decode encode info help --help --version' -- "$cur"))
    return
  fi

  local many='-o --output -j --jobs -q --quiet -v --verbose --help'
  case $prev in
    -o|--output) COMPREPLY=($(compgen -d -- "$cur")); return ;;
    -j|--jobs) COMPREPLY=($(compgen -W "1 2 4 $(nproc 2>/dev/null)" -- "$cur")); return ;;
    --text) COMPREPLY=($(compgen -W 'sjis bytes' -- "$cur")); return ;;
    --work-size|--comment|--position|--transparent|--aspect) return ;;
  esac

  case $command in
    decode)
      if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "--screen --work-size --allow-short $many" -- "$cur"))
      else
        COMPREPLY=($(compgen -f -X '!*.[pP][iI]' -- "$cur") $(compgen -d -- "$cur"))
      fi ;;
    encode)
      if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "--comment --position --transparent --aspect --quantize --dither $many" -- "$cur"))
      else
        COMPREPLY=($(compgen -f -X '!*.[pP][nN][gG]' -- "$cur") $(compgen -d -- "$cur"))
      fi ;;
    info)
      if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W '--text --help' -- "$cur"))
      else
        COMPREPLY=($(compgen -f -X '!*.[pP][iI]' -- "$cur") $(compgen -d -- "$cur"))
      fi ;;
    help)
      COMPREPLY=($(compgen -W 'decode encode info' -- "$cur")) ;;
  esac
}
complete -o filenames -F _pitool pitool
