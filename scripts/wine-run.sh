#!/usr/bin/env bash
# Runs a Windows program under Wine:  wine-run.sh DEFAULT_PREFIX PROGRAM [ARGUMENT...]
# The Wine prefix is $WINEPREFIX when set, DEFAULT_PREFIX otherwise; it is created on first use.
# The exit status is the program's.
set -euo pipefail

default_prefix=$1
shift
export WINEPREFIX=${WINEPREFIX:-$default_prefix}
export WINEDEBUG=${WINEDEBUG:--all}
# No offer to install Mono or Gecko: nothing here needs them, and the offer would wait for a click.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}

# Debian's wine64 package keeps its programs out of the search path.
find_tool() {
  local name=$1 candidate
  for candidate in "$(command -v "$name" || true)" "/usr/lib/wine/$name" "/usr/lib/x86_64-linux-gnu/wine/$name"; do
    if [[ -n "$candidate" && -x "$candidate" ]]; then
      echo "$candidate"
      return 0
    fi
  done
  echo "wine-run.sh: $name not found (apt-get install wine64)" >&2
  return 1
}
wine=$(find_tool wine64)
wineserver=$(find_tool wineserver)

mkdir -p "$(dirname "$WINEPREFIX")"
# One creation per prefix, also when several tests start at once.
{
  flock 9
  if [[ ! -f "$WINEPREFIX/system.reg" ]]; then
    "$wine" wineboot -i </dev/null >/dev/null 2>&1
    "$wineserver" -w </dev/null >/dev/null 2>&1
  fi
} 9>"$WINEPREFIX.lock"

# Start the prefix's server first, detached from this script's output: a server started by the
# program itself would inherit its output pipes and hold them open after the program ended, and
# whoever reads them to the end would wait for it. It stays a few seconds after its last program, so
# that a run of many short test programs does not start the prefix anew for each one. (It exits with
# an error when one already runs.)
"$wineserver" -p5 </dev/null >/dev/null 2>&1 || true

exec "$wine" "$@"
