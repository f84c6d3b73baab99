#!/usr/bin/env bash
# Installs the system packages, builds the plug-in and the content service, installs the
# bundle into ~/.vst3 and renders a short file through the installed plug-in as a check.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${RFENZO_BUILD_DIR:-$root/build}"
jobs="${RFENZO_JOBS:-$(nproc)}"

"$root/.ci/install-deps"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build "$build" -j "$jobs" --target RFenzo_VST3 RFenzoContentService rfenzo-host

bundle="$build/RFenzo_artefacts/Release/VST3/R-Fenzo.vst3"
mkdir -p "$HOME/.vst3"
rm -rf "$HOME/.vst3/R-Fenzo.vst3"
cp -R "$bundle" "$HOME/.vst3/"

host="$build/tools/rfenzo-host/rfenzo-host_artefacts/Release/rfenzo-host"
[ -x "$host" ] || host="$(find "$build/tools/rfenzo-host" -type f -name rfenzo-host -perm -u+x | head -n 1)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
sox -V1 -n -r 48000 -b 16 -c 2 "$work/in.wav" synth 0.5 sine 440 gain -6 fade 0 0.5 0.05
"$host" "$HOME/.vst3/R-Fenzo.vst3" --info
"$host" "$HOME/.vst3/R-Fenzo.vst3" --render "$work/in.wav" "$work/out.wav" --seconds-tail 1
echo "Installed $HOME/.vst3/R-Fenzo.vst3 and rendered a test file through it:"
sox --i -V1 "$work/out.wav" | grep -E "Channels|Sample Rate|Duration"
