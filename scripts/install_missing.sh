# Sourced by the set-up scripts: installs the Debian packages of a list that are not installed yet, with
# apt-get (through sudo when not root).
#   install_missing [--no-install-recommends] PACKAGE...
install_missing() {
  local options=()
  if [[ "${1:-}" == "--no-install-recommends" ]]; then
    options+=("$1")
    shift
  fi
  local missing=() package status
  for package in "$@"; do
    status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
    [[ "$status" == "install ok installed" ]] || missing+=("$package")
  done
  ((${#missing[@]})) || return 0
  echo "Installing: ${missing[*]}"
  local sudo_cmd=()
  [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${options[@]}" "${missing[@]}"
}
