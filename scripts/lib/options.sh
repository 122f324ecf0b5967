# Sourced by the scripts in scripts/: the one place that answers -h/--help and refuses an
# unknown option, so every script speaks the same way. A script defines usage() (its text on
# stdout) before it sources this file, then hands every argument it does not take itself to
# common_option.

script_name="scripts/${0##*/}"

# -h/--help prints the usage and exits 0; anything else is refused with exit 2 (the usage goes
# to stderr, so a caller's pipe sees nothing it did not ask for).
common_option() {
  case "$1" in
    -h|--help) usage; exit 0 ;;
    -*) echo "$script_name: unknown option: $1" >&2 ;;
    *) echo "$script_name: unexpected argument: $1" >&2 ;;
  esac
  usage >&2
  exit 2
}

# For a script that takes options only: checks every argument.
options_none() {
  local arg
  for arg in "$@"; do common_option "$arg"; done
}

# For a script run without an argument it needs: names it and exits 2 with the usage on stderr.
missing_argument() {
  echo "$script_name: no $1 given" >&2
  usage >&2
  exit 2
}
