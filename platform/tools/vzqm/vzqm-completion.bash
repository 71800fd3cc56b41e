# Bash completion for vzqm: commands, each command's options (from its own
# --help), queue manager names and, after a queue manager, its queue names.
# Load with: source platform/tools/vzqm/vzqm-completion.bash
_vzqm() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  local vzqm=${COMP_WORDS[0]}
  if [[ $COMP_CWORD -eq 1 ]]; then
    local commands
    commands=$("$vzqm" --help 2>/dev/null | sed -n 's/^ *vzqm \([a-z]\+\).*/\1/p' | sort -u)
    COMPREPLY=($(compgen -W "$commands --help --version" -- "$cur"))
    return
  fi
  local command=${COMP_WORDS[1]}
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
    local qm=${COMP_WORDS[2]}
    COMPREPLY=($(compgen -W "$("$vzqm" list "$qm" 2>/dev/null | tail -n +2 | cut -d' ' -f1)" -- "$cur"))
  elif [[ $COMP_CWORD -eq 3 && $command =~ ^(show|define|alter|delete)$ ]]; then
    COMPREPLY=($(compgen -W "queue process qmgr" -- "$cur"))
  fi
}
complete -F _vzqm vzqm
