# Sourced by the test scripts: runs each step as a named phase and prints the time of every phase at
# the end, so that a slow test command shows where its minutes go.
phase_timings=()
phase() {
  local name=$1 start=$SECONDS
  shift
  "$@"
  phase_timings+=("$(printf '%-26s %4d s' "$name" $((SECONDS - start)))")
}
print_phases() {
  echo "$1"
  printf '  %s\n' "${phase_timings[@]}"
}
