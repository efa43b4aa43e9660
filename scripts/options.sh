# The help and the options table of docs/options.md of a script, from its
# OPTIONS list ("--option|VALUE|default|what it does"), so that the two never
# disagree. Sourced by posterior.sh and calibrate.sh.

# --help: the script's header (line 2 to `set -u`), then the options, their
# names in a column WIDTH wide; an option with no default shows none.
options_usage() { # SCRIPT WIDTH
  sed -n '2,/^set -u/p' "$1" | sed '$d' | sed 's/^# \{0,1\}//'
  echo "Options:"
  local o name value default meaning indent
  indent=$(printf '%*s' $(($2 + 3)) '')
  for o in "${OPTIONS[@]}"; do
    IFS='|' read -r name value default meaning <<< "$o"
    printf "  %-$2s " "$name${value:+ $value}"
    printf '%s%s\n' "$meaning" "${default:+ (default: $default)}" | tr -d '`' |
      fold -s -w $((78 - $2 - 3)) | sed "1!s/^/$indent/"
  done
}

# The options as the table of docs/options.md.
options_table() {
  local o name value default meaning
  echo "| option | default | meaning |"
  echo "|---|---|---|"
  for o in "${OPTIONS[@]}"; do
    IFS='|' read -r name value default meaning <<< "$o"
    case "$default" in [0-9]* | off | independence | random-walk | incidence) default="\`$default\`" ;; esac
    printf '| `%s` | %s | %s |\n' "$name${value:+ $value}" "$default" "$meaning"
  done
}
