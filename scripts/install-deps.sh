#!/usr/bin/env bash
# Installs the Debian 12 packages the project needs, only those missing.
# Every name is a real package (a virtual one is never reported installed and
# would send every run to apt-get); with nothing missing, apt-get is not run
# at all, so a second run needs no network.
set -euo pipefail

packages=(
    g++ lld cmake ninja-build pkg-config git
    qt6-base-dev qt6-base-dev-tools qt6-declarative-dev qt6-declarative-dev-tools
    qt6-serialport-dev qt6-qpa-plugins libgl-dev
    qml6-module-qtqml qml6-module-qtqml-workerscript qml6-module-qtquick
    qml6-module-qtquick-controls qml6-module-qtquick-templates qml6-module-qtquick-layouts
    qml6-module-qtquick-window qml6-module-qtquick-dialogs qml6-module-qt-labs-folderlistmodel qml6-module-qttest
    libsqlite3-dev sqlite3 zlib1g-dev libssl-dev openssl libengine-gost-openssl
    libpugixml-dev libcpp-httplib-dev libgtest-dev libgmock-dev libbenchmark-dev qt6-translations-l10n
    xvfb xauth socat softhsm2 opensc libxml2-utils zip unzip fonts-dejavu-core fonts-symbola locales
    python3 coreutils libc-bin x11-utils zbar-tools dmtx-utils
    qtkeychain-qt6-dev libsecret-1-0 gnome-keyring dbus-daemon
    libxcb-xinput-dev libxcb-xtest0-dev
)

# One query for every name: dpkg reads its whole status file at each call.
# A name it does not know is left out of the answer (and reported on standard
# error, which is not wanted here); such a name counts as missing.
declare -A installed=()
while read -r name status; do
    if [ "$status" = "install ok installed" ]; then installed[$name]=1; fi
done < <(dpkg-query -W -f='${Package} ${Status}\n' "${packages[@]}" 2>/dev/null || true)
missing=()
for p in "${packages[@]}"; do
    if [ -z "${installed[$p]:-}" ]; then missing+=("$p"); fi
done

if [ ${#missing[@]} -eq 0 ]; then
    echo "install-deps: all packages present"
    exit 0
fi

echo "install-deps: installing ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
$SUDO apt-get update
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y "${missing[@]}"
