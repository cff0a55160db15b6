# Debian 12 packages, and a helper that installs the missing ones. Sourced by the other scripts.

KESTROW_BUILD_PACKAGES="build-essential cmake ninja-build pkg-config qt6-base-dev libgl-dev libegl-dev
  libmount-dev libblkid-dev qt6-qpa-plugins at-spi2-core"
KESTROW_TEST_PACKAGES="libgtest-dev libgmock-dev clang libclang-rt-14-dev procps coreutils util-linux locales
  btrfs-progs libfuse3-dev fuse3 xvfb openbox"
KESTROW_SCREENSHOT_PACKAGES="xvfb xauth xdotool scrot openbox x11-utils"
# Building the Debian package (dpkg-dev for dpkg-shlibdeps and dpkg-buildflags) and checking it.
KESTROW_PACKAGE_PACKAGES="dpkg-dev lintian desktop-file-utils appstream"

# ensure_packages PKG...: installs whichever of PKG are not installed yet (as root, or through sudo).
ensure_packages() {
  local missing=()
  local p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# configure_and_build DIR [CMAKE ARGS...]
configure_and_build() {
  local dir=$1
  shift
  cmake -S "$KESTROW_ROOT" -B "$dir" -G Ninja "$@" >/dev/null
  ninja -C "$dir"
}
