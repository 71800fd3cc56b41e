# Bash completion for vzqm: commands, each command's options (from its own
# --help), the values of options that take words (--trigger off|first|...),
# queue manager names and, after a queue manager, its queue and process
# names. Installed as /usr/share/bash-completion/completions/vzqm; load by
# hand with: source vzqm-completion.bash
_vzqm() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  local prev=${COMP_WORDS[COMP_CWORD-1]}
  local vzqm=${COMP_WORDS[0]}
  if [[ $COMP_CWORD -eq 1 ]]; then
    local commands
    commands=$("$vzqm" --help 2>/dev/null | sed -n 's/^ *vzqm \([a-z]\+\).*/\1/p' | sort -u)
    COMPREPLY=($(compgen -W "$commands --help --version" -- "$cur"))
    return
  fi
  local command=${COMP_WORDS[1]}
  local qm=${COMP_WORDS[2]}
  # The value of an option: the words its usage lists ("--trigger off|first"),
  # else names that fit it.
  if [[ $prev == --* && $cur != --* ]]; then
    local values
    values=$("$vzqm" "$command" --help 2>/dev/null |
             grep -o -- "$prev [a-z][a-z]*\(|[a-z:][a-z:]*\)\+" | head -1 | cut -d' ' -f2 | tr '|' ' ')
    if [[ -n $values ]]; then
      COMPREPLY=($(compgen -W "$values" -- "$cur"))
      return
    fi
    case $prev in
      --initq|--boqname|--dlq|--xmitq|--defxmitq|--target|--replyto|--get|--put)
        COMPREPLY=($(compgen -W "$("$vzqm" list "$qm" 2>/dev/null | tail -n +2 | cut -d' ' -f1)" -- "$cur"))
        return ;;
      --process)
        COMPREPLY=($(compgen -W "$("$vzqm" show "$qm" process 2>/dev/null)" -- "$cur"))
        return ;;
      --file|--lines)
        COMPREPLY=($(compgen -f -- "$cur"))
        return ;;
    esac
    # Any other option takes a number or a text: nothing to offer.
    if "$vzqm" "$command" --help 2>/dev/null | grep -q -- "$prev [A-Z]"; then return; fi
  fi
  if [[ $cur == --* ]]; then
    local options
    options=$("$vzqm" "$command" --help 2>/dev/null | grep -o -- '--[a-z][a-z-]*' | sort -u)
    COMPREPLY=($(compgen -W "$options --help" -- "$cur"))
    return
  fi
  case $command in
    reason) return ;;
  esac
  if [[ $COMP_CWORD -eq 2 ]]; then
    COMPREPLY=($(compgen -W "$("$vzqm" list 2>/dev/null | cut -d' ' -f1)" -- "$cur"))
  elif [[ $COMP_CWORD -eq 3 && $command =~ ^(put|get|browse|clear|move|list)$ ]] ||
       [[ $COMP_CWORD -eq 4 && $command == move ]]; then
    COMPREPLY=($(compgen -W "$("$vzqm" list "$qm" 2>/dev/null | tail -n +2 | cut -d' ' -f1)" -- "$cur"))
  elif [[ $COMP_CWORD -eq 3 && $command =~ ^(show|define|alter|delete)$ ]]; then
    COMPREPLY=($(compgen -W "queue process qmgr" -- "$cur"))
  elif [[ $COMP_CWORD -eq 4 && $command =~ ^(show|alter|delete)$ ]]; then
    case ${COMP_WORDS[3]} in
      queue) COMPREPLY=($(compgen -W "$("$vzqm" list "$qm" 2>/dev/null | tail -n +2 | cut -d' ' -f1)" -- "$cur")) ;;
      process) COMPREPLY=($(compgen -W "$("$vzqm" show "$qm" process 2>/dev/null)" -- "$cur")) ;;
    esac
  fi
}
complete -F _vzqm vzqm
