# Installs the Debian packages Portlark's build, tests and demo need.
# Sourced by the two set-up scripts; runs apt-get only when something is missing.
portlark_install_deps() {
  local pkgs=(
    cmake g++ make pkg-config
    qt6-base-dev qt6-base-dev-tools qt6-svg-dev qt6-l10n-tools libgl-dev
    qt6-charts-dev libqt6opengl6-dev libre2-dev
    libgtest-dev libgmock-dev libmosquitto-dev libsystemd-dev
    "$@"
  )
  local missing=()
  local p
  for p in "${pkgs[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    apt-get update
    DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
  fi
}
