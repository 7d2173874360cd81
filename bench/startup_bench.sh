#!/usr/bin/env bash
# Window start-up benchmark: prints figures and ratios, asserts nothing.
#   bench/startup_bench.sh BUILD_DIR [WORK_DIR]
# BUILD_DIR must be configured with scripts/configure-test-build: its test CA serves
# nginx on the build's own patch port, where the launcher looks for its manifest and
# its page. Measures process start to the page's "ready" (the moment the page has
# told the launcher it is ready) under Xvfb, in interleaved rounds (medians):
#   idle    with the "nopatch" marker: no patch cycle
#   patch   a fresh game folder: the patch cycle installs a 3,000-file release beside it
# The page is the launcher's own page with a few lines appended that report the time
# of its "ready" as a settings write (logged by the launcher) and then quit.
# ROUNDS (default 7) sets the number of rounds; DISPLAY_NUMBER (default 71) the X display.
set -euo pipefail
. "$(dirname "$0")/lib.sh"

build=$(cd "${1:?usage: startup_bench.sh BUILD_DIR [WORK_DIR]}" && pwd)
src=$(cd "$(dirname "$0")/.." && pwd)
bin=$build/bin
pki=$build/test-pki
rounds=${ROUNDS:-7}
display=:${DISPLAY_NUMBER:-71}
[[ -x $bin/KelmarnLauncher && -f $bin/libKelmarnWebView.so && -x $bin/kelmarn-publish ]] ||
  { echo "build KelmarnLauncher, its web view module and kelmarn-publish first" >&2; exit 2; }
[[ -f $pki/server.pem ]] || { echo "$build has no test CA (configure it with scripts/configure-test-build)" >&2; exit 2; }
port=$(sed -n 's|^KELMARN_PATCH_URL:[A-Z]*=https://127.0.0.1:\([0-9]*\)/$|\1|p' "$build/CMakeCache.txt")
[[ -n $port ]] || { echo "$build has no loopback patch URL" >&2; exit 2; }
if [[ -n ${2:-} ]]; then
  work=$2; mkdir -p "$work"; keep=1
else
  work=$(mktemp -d /tmp/kelmarn-startup-bench.XXXXXX); keep=0
fi
nginx_pid=; xvfb_pid=
cleanup() {
  [[ -n $nginx_pid ]] && kill "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null || true
  [[ -n $xvfb_pid ]] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null || true
  if [[ $keep == 0 ]]; then rm -rf "$work"; fi
}
trap cleanup EXIT

# --- release and page -----------------------------------------------------------
if [[ ! -f $work/www/manifest2.json ]]; then
  echo "# generating a 3,000-file release in $work"
  rm -rf "$work/release" "$work/www"
  python3 - "$work/release" <<'PY'
import os, random, sys
root = sys.argv[1]
rnd = random.Random(15)
for i in range(3000):
    folder = os.path.join(root, "data", "pack%02d" % (i % 30))
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "file%04d.bin" % i), "wb") as f:
        f.write(rnd.randbytes(rnd.randint(4 << 10, 64 << 10)))
with open(os.path.join(root, "kelmarn.exe"), "w") as f:
    f.write("#!/bin/sh\nexit 0\n")
os.chmod(os.path.join(root, "kelmarn.exe"), 0o755)
PY
  "$bin/kelmarn-publish" --release "$work/release" --out "$work/www" --entry kelmarn.exe --version 1.0 >/dev/null 2>&1
fi
mkdir -p "$work/www/launcher"
python3 - "$src/launcher/index.html" "$work/www/launcher/index.html" <<'PY'
import sys
page = open(sys.argv[1], encoding="utf-8").read()
probe = """<script>
(function () {
  var w = window.chrome && window.chrome.webview;
  if (!w) return;
  w.postMessage('setcfg\\tBENCHREADY\\t' + Date.now());
  setTimeout(function () { w.postMessage('quit'); }, 300);
})();
</script>
"""
at = page.rfind("</body>")
open(sys.argv[2], "w", encoding="utf-8").write(page[:at] + probe + page[at:])
PY

# --- nginx and Xvfb -------------------------------------------------------------
start_bench_nginx 256
Xvfb "$display" -screen 0 1280x800x24 -nolisten tcp -noreset >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do
  (exec 3<>/dev/tcp/127.0.0.1/$port) 2>/dev/null && [[ -S /tmp/.X11-unix/X${display#:} ]] && break
  sleep 0.1
done

# --- rounds ---------------------------------------------------------------------
# One start: prints the seconds from the launcher's exec to the page's ready.
run_once() {  # MODE (idle|patch)
  local game=$work/run/game
  rm -rf "$work/run"; mkdir -p "$game" "$work/run/runtime"
  cp "$bin/KelmarnLauncher" "$bin/libKelmarnWebView.so" "$game/"
  [[ $1 == idle ]] && : >"$game/nopatch"
  python3 - "$game" "$work/run/runtime" "$work/data-home" "$display" "$work/run/output.txt" <<'PY'
import os, re, subprocess, sys, time
game, runtime, data_home, display, output = sys.argv[1:]
env = dict(os.environ, XDG_RUNTIME_DIR=runtime, XDG_DATA_HOME=data_home, DISPLAY=display,
           GDK_BACKEND="x11", WAYLAND_DISPLAY="")
out = open(output, "wb")
start = time.time()
p = subprocess.Popen([os.path.join(game, "KelmarnLauncher")], cwd=game, env=env,
                     stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.PIPE)
ready = None
deadline = start + 60
for line in p.stderr:
    out.write(line)
    m = re.search(rb"config set BENCHREADY=(\d+)", line)
    if m and ready is None:
        ready = int(m.group(1)) / 1000.0 - start
    if time.time() > deadline:
        break
try:
    p.wait(timeout=30)
except subprocess.TimeoutExpired:
    p.kill(); p.wait()
print("%.3f" % ready if ready is not None else "nan")
PY
}
median() { python3 -c "import statistics,sys; v=[float(a) for a in sys.argv[1:] if a!='nan']; print('%.3f' % statistics.median(v) if v else 'nan')" "$@"; }

echo "# warm-up start (fills the web view's data folder)"
run_once idle >/dev/null
idle=(); patch=()
for _ in $(seq "$rounds"); do
  idle+=("$(run_once idle)")
  patch+=("$(run_once patch)")
done
idle_s=$(median "${idle[@]}"); patch_s=$(median "${patch[@]}")
echo "start to ready, no patch cycle:   $idle_s s median ($(printf '%s ' "${idle[@]}"))"
echo "start to ready, with patch cycle: $patch_s s median ($(printf '%s ' "${patch[@]}"))"
python3 - "$patch_s" "$idle_s" <<'PY'
import sys
for name, value in (("start to ready with a patch cycle", float(sys.argv[1])),
                    ("start to ready without a patch cycle", float(sys.argv[2]))):
    print("goal: %s %.3fs \u2264 0.8s: %s (%.2f)" % (name, value, "PASS" if value <= 0.8 else "FAIL", value / 0.8))
PY
