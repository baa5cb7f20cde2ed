#!/usr/bin/env bash
# Installs every Debian and npm dependency of the build, the tests and the running program.
# Idempotent and non-interactive: a second run installs nothing.
set -euo pipefail
cd "$(dirname "$0")/.."

PACKAGES=(
  # toolchain
  build-essential cmake ninja-build ccache pkg-config git
  # Qt 6 and QCoro
  qt6-base-dev qt6-base-dev-tools qt6-svg-dev qt6-websockets-dev qt6-pdf-dev
  qt6-webengine-dev libqt6opengl6-dev qcoro-qt6-dev libgl-dev
  # libraries
  nlohmann-json3-dev libfmt-dev libssl-dev libmpv-dev
  libavformat-dev libavcodec-dev libavutil-dev ffmpeg
  # the encoder's ffmpeg allocates with jemalloc, which keeps less of the pictures it frees
  libjemalloc2
  libpulse-dev libx11-dev libxext-dev libxrandr-dev libxfixes-dev libcurl4-openssl-dev
  # keeping the screen awake while recording: the session bus and the X screen saver
  libdbus-1-dev libxss1
  # the recorder converts screen pictures to the encoder's YUV 4:2:0 itself
  libyuv-dev
  # the microphone test's speech recogniser and its US English model
  libpocketsphinx-dev pocketsphinx-en-us
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev xvfb xauth x11-utils pulseaudio pulseaudio-utils
  clang-14 libclang-rt-14-dev locales
  # the layout check of the C++ sources (scripts/format.sh)
  clang-format
  # links the test programs several times faster than the default linker
  lld
  # the S3 test peer checks signatures with botocore; rclone is the upload benchmark's yardstick
  python3-botocore rclone
  # speaks the microphone test's phrase into the speech fixtures (tests/fixtures/speech)
  espeak-ng
  # a private session bus with a stand-in screen saver service, and the X screen saver's client
  # library the test reads the server with
  dbus-daemon python3-dbus python3-gi libxss-dev
  # the upload e2e test seals its signed-in session the way the app does
  python3-cryptography
  # runtime pieces Qt's xcb platform plug-in loads at start
  libxcb-cursor0 libxkbcommon-x11-0 fonts-dejavu-core
  # source of the bundled display font (assets/fonts)
  fonts-bebas-neue
  # colour emoji in the invitation cards and dialogs
  fonts-noto-color-emoji
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
# Node.js is on these machines already; Debian's only where none is.
if ! command -v node >/dev/null 2>&1; then
  missing+=(nodejs npm)
fi

SUDO=()
if [ "$(id -u)" -ne 0 ]; then SUDO=(sudo); fi

if [ ${#missing[@]} -gt 0 ]; then
  echo "bootstrap: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  "${SUDO[@]}" apt-get update -qq
  "${SUDO[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# A comma-decimal locale, so tests can prove numbers do not depend on the user's locale.
if ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
  echo "bootstrap: generating the de_DE.UTF-8 locale"
  if ! grep -q '^de_DE.UTF-8 UTF-8' /etc/locale.gen 2>/dev/null; then
    echo 'de_DE.UTF-8 UTF-8' | "${SUDO[@]}" tee -a /etc/locale.gen >/dev/null
  fi
  "${SUDO[@]}" locale-gen >/dev/null
fi

# npm test peers
if [ -f tests/fixtures/package.json ]; then
  if [ ! -d tests/fixtures/node_modules ] || [ tests/fixtures/package.json -nt tests/fixtures/node_modules ]; then
    (cd tests/fixtures && npm install --no-audit --no-fund --loglevel=error && touch node_modules)
  fi
fi
echo "bootstrap: ready"
