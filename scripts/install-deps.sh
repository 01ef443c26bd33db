#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the benchmarks use.
# Idempotent: when everything is present it returns without touching apt.
set -euo pipefail

PACKAGES=(
  # toolchain
  build-essential cmake ninja-build ccache clang-14 libclang-rt-14-dev lld-14 pkg-config
  # test and benchmark frameworks
  libgtest-dev libgmock-dev libbenchmark-dev
  # libraries of the stack
  libboost-dev libboost-system-dev libboost-thread-dev libboost-filesystem-dev
  libboost-regex-dev libboost-date-time-dev
  libssl-dev libcurl4-openssl-dev zlib1g-dev libutfcpp-dev uuid-dev libsqlite3-dev
  libsecret-1-dev
  # the X protocol library, through which a window's attention request is withdrawn
  libxcb1-dev
  # real counterparts the tests compare against
  python3 python3-cryptography python3-lunardate openssl uuid-runtime sqlite3 libxml2-utils coreutils strace
  nginx tinyproxy curl iperf3 gnome-keyring dbus dbus-x11 libsecret-tools
  # a standard relay server whose answers the relay message parser must read
  coturn
  # desktop shell: Qt 6 Widgets, a virtual X server for window tests, Unihan readings for pinyin
  qt6-base-dev libgl-dev xvfb xauth unicode-data
  # a window manager, so window tests and the run command see real frames
  openbox
  # Qt's own translations, so the standard dialogs, menus and calendar speak Chinese
  qt6-translations-l10n
  # the SVG plugins, so the program's icon (an SVG picture) shows in its windows and panels
  libqt6svg6
  # the desktop entry's checker (the install test validates the entry)
  desktop-file-utils
  # a CJK font, so the windows grabbed under Xvfb show their texts
  fonts-wqy-microhei
  # the emoticon pictures, rendered from its glyphs at build time (SIL Open Font License 1.1)
  fonts-noto-color-emoji
  # the chat sounds (Qt Multimedia's sound effects) and a sound server with a null sink,
  # so a test hears them without sound hardware
  qt6-multimedia-dev pulseaudio pulseaudio-utils
  # the windows' icons (compiled in from its PNG files)
  adwaita-icon-theme
  # country and subdivision codes with their names, for the profile windows' area table
  iso-codes
  # benchmark-only comparisons (node-llhttp for its C sources and header)
  libpugixml-dev node-llhttp
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if ((${#missing[@]})); then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update
  apt-get install -y --no-install-recommends "${missing[@]}"
fi
