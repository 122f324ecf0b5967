#!/usr/bin/env bash
# Every script in scripts/ answers -h and --help with its usage on stdout (exit 0, nothing run)
# and refuses an unknown option with a message naming it on stderr (exit 2). Run by CTest.
set -uo pipefail
cd "$(dirname "$0")/../.."
failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }
for script in scripts/*; do
  [ -f "$script" ] && [ -x "$script" ] || continue
  for help in -h --help; do
    out=$("$script" "$help" 2>/dev/null); status=$?
    [ "$status" = 0 ] || fail "$script $help exits $status"
    case "$out" in usage:*) ;; *) fail "$script $help prints no usage" ;; esac
  done
  err=$("$script" --no-such-option 2>&1 >/dev/null); status=$?
  [ "$status" = 2 ] || fail "$script --no-such-option exits $status"
  case "$err" in *--no-such-option*) ;; *) fail "$script does not name the unknown option" ;; esac
done
[ "$failures" = 0 ] && echo "scripts: every script answers --help and refuses an unknown option"
exit $((failures > 0))
