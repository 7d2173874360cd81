#!/usr/bin/env bash
# Check-phase benchmark at scale: prints figures and ratios, asserts nothing.
#   bench/check_bench.sh BUILD_DIR [WORK_DIR]
# Builds (once per WORK_DIR) a game folder of 100,000 small files, its manifest and a
# valid state cache, then measures, in interleaved rounds (medians):
#   warm check     a patch run over the unchanged folder vs a bare stat loop over the
#                  same files (in one process, alternating)
#   peak memory    peak RSS of a process that reads the manifest and runs the warm check
#   manifest read  reading manifest2.json into its record vs python3's json.load
# ROUNDS (default 7) sets the number of rounds. WORK_DIR (default: a fresh temporary
# folder, removed afterwards) needs about 1 GiB of free space.
set -euo pipefail

build=$(cd "${1:?usage: check_bench.sh BUILD_DIR [WORK_DIR]}" && pwd)
bin=$build/bin
rounds=${ROUNDS:-7}
[[ -x $bin/kelmarn-patch-bench && -x $bin/kelmarn-publish ]] || { echo "build kelmarn-patch-bench and kelmarn-publish first" >&2; exit 2; }
if [[ -n ${2:-} ]]; then
  work=$2; mkdir -p "$work"; keep=1
else
  work=$(mktemp -d /tmp/kelmarn-check-bench.XXXXXX); keep=0
fi
cleanup() { if [[ $keep == 0 ]]; then rm -rf "$work"; fi; }
trap cleanup EXIT

field() { sed -n "s/.*\b$1=\([^ ]*\).*/\1/p" <<<"$2"; }
median() { python3 -c "import statistics,sys; print('%.4f' % statistics.median(float(a) for a in sys.argv[1:]))" "$@"; }
# goal NAME VALUE LIMIT UNIT: "goal: NAME X <= Y: PASS/FAIL (ratio)"
goal() {
  python3 - "$@" <<'PY'
import sys
name, value, limit, unit = sys.argv[1], float(sys.argv[2]), float(sys.argv[3]), sys.argv[4]
verdict = "PASS" if value <= limit else "FAIL"
print("goal: %s %.3g%s \u2264 %.3g%s: %s (%.2f)" % (name, value, unit, limit, unit, verdict, value / limit))
PY
}

# --- data ---------------------------------------------------------------------
game=$work/game
manifest=$work/www/manifest2.json
if [[ ! -f $manifest || ! -f $game/patch_state.txt ]]; then
  echo "# generating 100,000 files in $work"
  rm -rf "$work/release" "$work/www" "$game"
  python3 - "$work/release" <<'PY'
import os, random, sys
root = sys.argv[1]
rnd = random.Random(20261213)
for d in range(500):
    folder = os.path.join(root, "data%03d" % d, "pack%02d" % (d % 17))
    os.makedirs(folder)
    for i in range(200):
        with open(os.path.join(folder, "asset_%06d.bin" % (d * 200 + i)), "wb") as f:
            f.write(rnd.randbytes(rnd.randint(16, 512)))
PY
  "$bin/kelmarn-publish" --release "$work/release" --out "$work/www" --version bench --build 15 >/dev/null 2>&1
  mv "$work/release" "$game"
  rm -rf "$work/www/f"  # the objects are not needed: nothing is downloaded
  # One hashing pass writes the state cache that makes the following checks warm.
  "$bin/kelmarn-patch-bench" check "$manifest" "$game" --repair >/dev/null 2>&1
fi
files=$(field files "$("$bin/kelmarn-patch-bench" parse "$manifest" "$game" 2>/dev/null)")
echo "manifest: $files files, $(stat -c %s "$manifest") bytes; state cache $(stat -c %s "$game/patch_state.txt") bytes"

# --- warm check vs bare stat loop -----------------------------------------------
warm=$("$bin/kelmarn-patch-bench" warm "$manifest" "$game" "$rounds" 2>/dev/null)
[[ $(field updated "$warm") == 0 && $(field failed "$warm") == 0 ]] || { echo "the check was not warm: $warm" >&2; exit 1; }
check_s=$(field check_median "$warm"); stat_s=$(field stat_median "$warm")
echo "warm check:     $check_s s median of $rounds (best $(field check_seconds "$warm"))"
echo "bare stat loop: $stat_s s median of $rounds (best $(field stat_seconds "$warm"))"

# --- peak memory and manifest read ----------------------------------------------
rss=(); ours=(); py=()
for _ in $(seq "$rounds"); do
  out=$("$bin/kelmarn-patch-bench" check "$manifest" "$game" 1 2>/dev/null)
  rss+=("$(field peak_rss_kib "$out")")
  out=$("$bin/kelmarn-patch-bench" parse "$manifest" "$game" 2>/dev/null)
  ours+=("$(field seconds "$out")")
  py+=("$(python3 -c 'import json, sys, time
t = time.perf_counter()
with open(sys.argv[1], "rb") as f: json.load(f)
print("%.4f" % (time.perf_counter() - t))' "$manifest")")
done
rss_k=$(median "${rss[@]}"); ours_s=$(median "${ours[@]}"); py_s=$(median "${py[@]}")
echo "peak RSS (read manifest + warm check): $rss_k KiB median ($(printf '%s ' "${rss[@]}"))"
echo "manifest read:  $ours_s s median; python3 json.load: $py_s s median"

goal "warm check / bare stat loop" "$(python3 -c "print($check_s / $stat_s)")" 1.5 "x"
goal "peak RSS of the warm check" "$(python3 -c "print($rss_k / 1024)")" 40 " MiB"
goal "manifest read / json.load" "$(python3 -c "print($ours_s / $py_s)")" 1.0 "x"
