#!/usr/bin/env bash
# Patch engine benchmark: prints figures and ratios, asserts nothing.
#   bench/patch_bench.sh BUILD_DIR [WORK_DIR]
# BUILD_DIR must be configured with scripts/configure-test-build (its test CA serves
# the local nginx). WORK_DIR (default: a fresh temporary folder, removed afterwards)
# needs about 8 GiB of free space.
#
#   warm check   20,000 unchanged files with a valid state cache vs a bare stat loop
#                (alternating rounds, best of each), and the manifest parse time
#   cold check   hashing throughput of a repair check vs openssl dgst -sha256
#   download     2,000 mixed files (~1 GiB) vs curl --parallel --parallel-max 8;
#                one 1 GiB file vs aria2c -x8 -s8 and one curl stream; peak memory
set -euo pipefail
. "$(dirname "$0")/lib.sh"

build=$(cd "${1:?usage: patch_bench.sh BUILD_DIR [WORK_DIR]}" && pwd)
bin=$build/bin
pki=$build/test-pki
[[ -x $bin/kelmarn-patch-bench && -x $bin/kelmarn-publish ]] || { echo "build kelmarn-patch-bench and kelmarn-publish first" >&2; exit 2; }
[[ -f $pki/server.pem ]] || { echo "$build has no test CA (configure it with scripts/configure-test-build)" >&2; exit 2; }
if [[ -n ${2:-} ]]; then
  work=$2; mkdir -p "$work"; keep=1
else
  work=$(mktemp -d /tmp/kelmarn-bench.XXXXXX); keep=0
fi
nginx_pid=
cleanup() {
  [[ -n $nginx_pid ]] && kill "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null || true
  if [[ $keep == 0 ]]; then rm -rf "$work"; fi
}
trap cleanup EXIT

now() { date +%s.%N; }
elapsed() { python3 -c "import sys; print('%.3f' % (float(sys.argv[2]) - float(sys.argv[1])))" "$1" "$2"; }
ratio() { python3 -c "import sys; print('%.2f' % (float(sys.argv[1]) / float(sys.argv[2])))" "$1" "$2"; }
field() { sed -n "s/.*\b$1=\([^ ]*\).*/\1/p" <<<"$2"; }
min() { python3 -c "import sys; print(min(float(a) for a in sys.argv[1:]))" "$@"; }

# --- data ---------------------------------------------------------------------
echo "# generating data in $work"
python3 - "$work" <<'PY'
import os, random, sys
work = sys.argv[1]
rnd = random.Random(20240601)
def fill(path, size):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        left = size
        while left:
            n = min(left, 1 << 20)
            f.write(os.urandom(n))
            left -= n
small = os.path.join(work, "small/release")
if not os.path.isdir(small):
    for i in range(20000):
        fill(os.path.join(small, "d%03d/f%05d.dat" % (i % 200, i)), rnd.randint(64, 4096))
mixed = os.path.join(work, "mixed/release")
if not os.path.isdir(mixed):
    for i in range(2000):
        r = rnd.random()
        size = rnd.randint(8 << 10, 128 << 10) if r < 0.6 else rnd.randint(128 << 10, 1 << 20) if r < 0.9 else rnd.randint(1 << 20, 6 << 20)
        fill(os.path.join(mixed, "pack%02d/file%04d.bin" % (i % 40, i)), size)
big = os.path.join(work, "big/release")
if not os.path.isdir(big):
    fill(os.path.join(big, "data/huge.pak"), 1 << 30)
PY
for set in small mixed big; do
  "$bin/kelmarn-publish" --release "$work/$set/release" --out "$work/www/$set" --version bench >/dev/null 2>&1
done
mixed_bytes=$(du -sb --apparent-size "$work/mixed/release" | cut -f1)
echo "small: 20000 files; mixed: 2000 files, $mixed_bytes bytes; big: 1 file, $((1 << 30)) bytes"

# --- nginx --------------------------------------------------------------------
port=$(python3 -c "import socket; s=socket.socket(); s.bind(('127.0.0.1',0)); print(s.getsockname()[1])")
start_bench_nginx 512

# --- warm check ---------------------------------------------------------------
echo "# warm check: 20,000 unchanged files"
rm -rf "$work/small/game"; cp -r "$work/small/release" "$work/small/game"
"$bin/kelmarn-patch-bench" check "$work/www/small/manifest2.json" "$work/small/game" --repair >/dev/null 2>&1
parse=$("$bin/kelmarn-patch-bench" parse "$work/www/small/manifest2.json" "$work/small/game" 2>/dev/null)
warm=$("$bin/kelmarn-patch-bench" warm "$work/www/small/manifest2.json" "$work/small/game" 15 2>/dev/null)
warm_s=$(field check_seconds "$warm"); stat_s=$(field stat_seconds "$warm")
echo "manifest parse:  $(field seconds "$parse") s for $(field files "$parse") files"
echo "warm check:      $warm_s s  ($(python3 -c "print('%.2f' % ($warm_s / 20000 * 1e6))") us/file, updated=$(field updated "$warm"))"
echo "bare stat loop:  $stat_s s  ($(python3 -c "print('%.2f' % ($stat_s / 20000 * 1e6))") us/file)"
echo "ratio warm/stat: $(ratio "$warm_s" "$stat_s")   (target <= 2.0)"

# --- cold check ---------------------------------------------------------------
echo "# cold check: hashing the 2,000 mixed files"
rm -rf "$work/mixed/game"; cp -r "$work/mixed/release" "$work/mixed/game"
files=$(find "$work/mixed/game" -type f -name '*.bin' | sort)
xargs openssl dgst -sha256 <<<"$files" >/dev/null  # same page-cache state for both
ossl=(); ours=()
for _ in 1 2 3; do
  t0=$(now); xargs openssl dgst -sha256 <<<"$files" >/dev/null; t1=$(now); ossl+=("$(elapsed "$t0" "$t1")")
  out=$("$bin/kelmarn-patch-bench" check "$work/www/mixed/manifest2.json" "$work/mixed/game" --repair 2>/dev/null)
  ours+=("$(field seconds "$out")")
done
ossl_s=$(min "${ossl[@]}"); ours_s=$(min "${ours[@]}")
ours_mbs=$(python3 -c "print('%.0f' % ($mixed_bytes / $ours_s / 1e6))"); ossl_mbs=$(python3 -c "print('%.0f' % ($mixed_bytes / $ossl_s / 1e6))")
echo "repair check:    $ours_s s  ($ours_mbs MB/s)"
echo "openssl dgst:    $ossl_s s  ($ossl_mbs MB/s)"
echo "throughput ratio ours/openssl: $(ratio "$ossl_s" "$ours_s")   (target >= 0.9)"

# One fresh patch of release $1 from nginx; records its time and peak memory.
run_patch() {
  local out
  out=$("$bin/kelmarn-patch-bench" patch "$base/$1/" "$work/$1/fresh" 2>/dev/null)
  [[ $(field failed "$out") == 0 ]] || { echo "patch failed: $out" >&2; exit 1; }
  patch_t+=("$(field seconds "$out")"); rss+=("$(field peak_rss_kib "$out")")
  echo "  patch $(grep phases <<<"$out")"
}

# --- downloads ----------------------------------------------------------------
echo "# download: 2,000 mixed files from nginx over HTTPS"
cfg=$work/curl-mixed.cfg; : >"$cfg"
for d in $(ls "$work/www/mixed/f"); do printf 'url = "%s/mixed/f/%s"\noutput = "%s/curl-out/%s"\n' "$base" "$d" "$work" "$d" >>"$cfg"; done
patch_t=(); curl_t=(); rss=()
for _ in 1 2 3; do
  rm -rf "$work/mixed/fresh"
  run_patch mixed
  rm -rf "$work/curl-out"; mkdir -p "$work/curl-out"
  t0=$(now); curl -s -S --no-progress-meter --fail --cacert "$pki/ca.pem" --parallel --parallel-max 8 -K "$cfg"; t1=$(now); curl_t+=("$(elapsed "$t0" "$t1")")
done
p=$(min "${patch_t[@]}"); c=$(min "${curl_t[@]}")
echo "patch (fresh):   $p s  (peak RSS $(printf '%s ' "${rss[@]}")KiB)"
echo "curl parallel 8: $c s"
echo "ratio patch/curl: $(ratio "$p" "$c")   (target <= 1.2)"
rm -rf "$work/curl-out" "$work/mixed/fresh"

echo "# download: one 1 GiB file"
digest=$(ls "$work/www/big/f")
patch_t=(); aria_t=(); curl1_t=(); rss=()
for _ in 1 2 3; do
  rm -rf "$work/big/fresh"
  run_patch big
  rm -rf "$work/big/fresh"
  rm -f "$work/aria.out"
  t0=$(now); aria2c -q -x8 -s8 --ca-certificate="$pki/ca.pem" -d "$work" -o aria.out "$base/big/f/$digest"; t1=$(now); aria_t+=("$(elapsed "$t0" "$t1")")
  rm -f "$work/aria.out" "$work/curl1.out"
  t0=$(now); curl -s --fail --cacert "$pki/ca.pem" -o "$work/curl1.out" "$base/big/f/$digest"; t1=$(now); curl1_t+=("$(elapsed "$t0" "$t1")")
  rm -f "$work/curl1.out"
done
p=$(min "${patch_t[@]}"); a=$(min "${aria_t[@]}"); c=$(min "${curl1_t[@]}")
echo "patch (1 file):  $p s  (peak RSS $(printf '%s ' "${rss[@]}")KiB)"
echo "aria2c -x8 -s8:  $a s"
echo "curl single:     $c s"
echo "ratio patch/aria2c: $(ratio "$p" "$a")   (target <= 1.0)"
echo "ratio patch/curl:   $(ratio "$p" "$c")   (target <= 1.3)"
echo "peak memory target: 32768 KiB"
