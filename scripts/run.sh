#!/usr/bin/env bash
# Sets up a fresh machine, builds Auralith and starts the visualiser.
#
# With a display it opens the window on the system's sound. Without one (a server, CI) it runs the
# same program on a private X server (Xvfb) with a private sound server (PulseAudio, a null sink)
# playing the demonstration WAV, lets it draw for a few seconds, saves a frame as F12 does, quits
# with Q, and prints where the PNG is. Everything of that run stays under build/visualiser/.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build/main -G Ninja -DCMAKE_BUILD_TYPE=Release -DAURALITH_BUILD_TESTS=OFF -DAURALITH_BUILD_BENCH=OFF >/dev/null
cmake --build build/main -j "$(nproc)" --target auralith auralith_demo_wav
bin=$PWD/build/main/auralith

if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
  exec "$bin"
fi

run=$PWD/build/visualiser
rm -rf "$run"
mkdir -p "$run"/{home,runtime,pulse,state,config}
chmod 700 "$run"/runtime "$run"/pulse
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
}
trap cleanup EXIT

# A private X server on a display it picks itself.
mkfifo "$run/display"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$run/display" 2>"$run/xvfb.log" &
pids+=("$!")
read -r -t 15 number <"$run/display" || { echo "run: Xvfb did not start; see $run/xvfb.log" >&2; exit 1; }
export DISPLAY=":$number"

# A private sound server whose default sink is a null sink; the demonstration WAV plays into it.
cat >"$run/pulse/default.pa" <<PA
load-module module-native-protocol-unix auth-anonymous=1 socket=$run/pulse/native
load-module module-null-sink sink_name=auralith_demo rate=48000 channels=2
set-default-sink auralith_demo
PA
HOME="$run/home" XDG_RUNTIME_DIR="$run/pulse" XDG_CONFIG_HOME="$run/config" XDG_STATE_HOME="$run/state" \
  pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no --system=no --disable-shm=yes \
  -F "$run/pulse/default.pa" --log-target=stderr --log-level=2 </dev/null 2>"$run/pulse.log" &
pids+=("$!")
export PULSE_SERVER="unix:$run/pulse/native"
for _ in $(seq 100); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done
pactl info >/dev/null 2>&1 || { echo "run: the sound server did not start; see $run/pulse.log" >&2; exit 1; }

./build/main/tools/auralith_demo_wav "$run/demo.wav" 30 >/dev/null
paplay --device=auralith_demo "$run/demo.wav" &
pids+=("$!")

# The visualiser, with its own home: the capture lands in $run/home/Pictures/Auralith.
HOME="$run/home" XDG_RUNTIME_DIR="$run/runtime" XDG_CONFIG_HOME= XDG_STATE_HOME= "$bin" 2>"$run/auralith.log" &
app=$!
pids+=("$app")
window=
for _ in $(seq 150); do
  window=$(xdotool search --name 'Press Tab for controls' 2>/dev/null | head -1) && [ -n "$window" ] && break
  kill -0 "$app" 2>/dev/null || break
  sleep 0.1
done
[ -n "$window" ] || { echo "run: the window did not open; see $run/auralith.log" >&2; exit 1; }
sleep 5
echo "Window: $(xdotool getwindowname "$window")"
xdotool windowfocus --sync "$window" key F12
png=
for _ in $(seq 300); do
  png=$(sed -n 's/.*Saved frame capture to //p' "$run/auralith.log" | head -1)
  [ -n "$png" ] && break
  sleep 0.1
done
xdotool windowfocus --sync "$window" key q
status=0
wait "$app" || status=$?
[ -n "$png" ] || { echo "run: no frame was saved; see $run/auralith.log" >&2; exit 1; }
echo "Log: $run/auralith.log (exit status $status)"
echo "Frame: $png"
