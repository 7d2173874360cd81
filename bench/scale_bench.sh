#!/usr/bin/env bash
# Scale benchmark: the launcher beside curl, openssl and aria2c on large releases.
# Prints figures and ratios of medians and one "goal:" line per goal; asserts nothing.
#
#   bench/scale_bench.sh BUILD_DIR [--quick] [--rounds N] [--work DIR] [--baseline BIN]
#
# BUILD_DIR must be configured with scripts/configure-test-build (its test CA serves
# the local nginx) and have kelmarn-patch-bench and kelmarn-publish built.
#   --quick       3 rounds and a 256 MiB file instead of 1 GiB (the ratios still hold)
#   --rounds N    interleaved rounds per data set (default 5)
#   --work DIR    keep the data sets there and reuse them next time (default: a fresh
#                 temporary folder, removed afterwards; about 6 GiB)
#   --baseline B  another kelmarn-patch-bench (an older build) measured in the same
#                 rounds, so that before and after share the machine's load
# PORT_BASE (default 19570) starts the 20 ports nginx may take; check_bench.sh and
# startup_bench.sh read ROUNDS and DISPLAY_NUMBER from the environment.
#
# Data sets: one large file; 2,000 files (1 GiB in all); 20,000 small files of
# 1-64 KiB (bench/check_bench.sh builds its own 100,000-file folder). Each round
# runs every contender once, in turn, so that all of them see the same load; the
# figures are medians. The fetches all come from one local nginx over HTTPS.
#
# Figures per contender: wall time, CPU time (user + system) and peak RSS, all from
# /usr/bin/time. The launcher always verifies SHA-256; the peers are timed both
# without a digest and, where they can, with one.
#
# The rows of bench/check_bench.sh (warm check, manifest read) and
# bench/startup_bench.sh (window start-up) are printed too when those scripts exist;
# each gets BUILD_DIR, a work folder of its own inside this one, and ROUNDS.
set -euo pipefail
. "$(dirname "$0")/lib.sh"

here=$(cd "$(dirname "$0")" && pwd)
build=
rounds=5
quick=0
work=
baseline=
while [[ $# -gt 0 ]]; do
  case $1 in
    --quick) quick=1; rounds=3 ;;
    --rounds) rounds=${2:?}; shift ;;
    --work) work=${2:?}; shift ;;
    --baseline) baseline=$(cd "$(dirname "${2:?}")" && pwd)/$(basename "$2"); shift ;;
    -*) echo "unknown option $1" >&2; exit 2 ;;
    *) build=$(cd "$1" && pwd) ;;
  esac
  shift
done
[[ -n $build ]] || { sed -n '5,12p' "$0" >&2; exit 2; }
bin=$build/bin
pki=$build/test-pki
[[ -x $bin/kelmarn-patch-bench && -x $bin/kelmarn-publish ]] || { echo "build kelmarn-patch-bench and kelmarn-publish first" >&2; exit 2; }
[[ -f $pki/server.pem ]] || { echo "$build has no test CA (configure it with scripts/configure-test-build)" >&2; exit 2; }
for tool in curl aria2c openssl nginx python3; do
  command -v "$tool" >/dev/null || [[ -x /usr/sbin/$tool ]] || { echo "missing $tool (scripts/setup installs it)" >&2; exit 2; }
done
[[ -x /usr/bin/time ]] || { echo "missing /usr/bin/time (Debian package: time)" >&2; exit 2; }

keep=1
if [[ -z $work ]]; then work=$(mktemp -d /tmp/kelmarn-scale.XXXXXX); keep=0; fi
mkdir -p "$work"; work=$(cd "$work" && pwd)
nginx_pid=
cleanup() {
  if [[ -n $nginx_pid ]]; then kill "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null || true; fi
  rm -rf "$work/out"
  if [[ $keep == 0 ]]; then rm -rf "$work"; fi
}
trap cleanup EXIT

big_size=$((1 << 30))
[[ $quick == 1 ]] && big_size=$((256 << 20))

# --- data sets -----------------------------------------------------------------
echo "# data in $work"
python3 - "$work" "$big_size" <<'PY'
import os, random, sys
work, big_size = sys.argv[1], int(sys.argv[2])
rnd = random.Random(20261213)
block = os.urandom(1 << 20)
def fill(path, size):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        # Unique bytes per file, cheaply: a random prefix, then a rotated random block.
        left = size
        f.write(os.urandom(min(left, 64)))
        left -= min(left, 64)
        while left:
            n = min(left, len(block))
            k = rnd.randrange(len(block))
            f.write((block[k:] + block[:k])[:n])
            left -= n
def make(name, files):
    top = os.path.join(work, name, "release")
    if os.path.isdir(top):
        return
    tmp = top + ".part"
    for rel, size in files:
        fill(os.path.join(tmp, rel), size)
    os.rename(tmp, top)
mark = os.path.join(work, "big", "size")
if os.path.exists(mark) and open(mark).read() != str(big_size):
    import shutil
    shutil.rmtree(os.path.join(work, "big"))
make("big", [("data/huge.pak", big_size)])
open(mark, "w").write(str(big_size))
# 2,000 files, 1 GiB in all: mostly mid-sized, some large ones (a few above the 8 MiB
# threshold would change the mode, so none is).
sizes = [rnd.randint(64 << 10, 1 << 20) if rnd.random() < 0.8 else rnd.randint(1 << 20, 3 << 20) for _ in range(2000)]
scale = (1 << 30) / sum(sizes)
make("files2k", [("pack%02d/file%04d.bin" % (i % 40, i), max(1, int(s * scale))) for i, s in enumerate(sizes)])
make("small20k", [("d%03d/f%05d.dat" % (i % 200, i), rnd.randint(1 << 10, 64 << 10)) for i in range(20000)])
PY
for set in big files2k small20k; do
  if [[ ! -f $work/www/$set/manifest2.json || $work/$set/release -nt $work/www/$set/manifest2.json ]]; then
    rm -rf "$work/www/$set"
    "$bin/kelmarn-publish" --release "$work/$set/release" --out "$work/www/$set" --version bench >/dev/null 2>&1
  fi
done
echo "big: 1 file of $big_size bytes; files2k: 2000 files, $(du -sb --apparent-size "$work/files2k/release" | cut -f1) bytes;" \
     "small20k: 20000 files, $(du -sb --apparent-size "$work/small20k/release" | cut -f1) bytes"

# --- nginx ---------------------------------------------------------------------
port=
first_port=${PORT_BASE:-19570}
for p in $(seq "$first_port" $((first_port + 19))); do
  if ! (exec 3<>/dev/tcp/127.0.0.1/$p) 2>/dev/null; then port=$p; break; fi
done
[[ -n $port ]] || { echo "no free port in $first_port-$((first_port + 19))" >&2; exit 2; }
start_bench_nginx 1024
echo "# nginx on port $port; load before: $(cut -d' ' -f1-3 /proc/loadavg); $rounds interleaved rounds"

# --- measuring -----------------------------------------------------------------
# Each figure is appended to $work/results as "set contender wall cpu rss_kib".
results=$work/results.txt
: >"$results"
timed() {  # timed SET CONTENDER command...
  local set=$1 who=$2 t
  shift 2
  t=$work/time.txt
  if ! /usr/bin/time -o "$t" -f '%e %U %S %M' "$@" >"$work/cmd.out" 2>&1; then
    echo "  $who failed:" >&2; tail -5 "$work/cmd.out" >&2; return 1
  fi
  read -r e u s m <"$t"
  echo "$set $who $e $(python3 -c "print('%.2f' % ($u + $s))") $m" >>"$results"
}
drop_output() { rm -rf "$work/out"; mkdir -p "$work/out"; sync; }

launcher() {  # launcher SET CONTENDER BINARY
  drop_output
  timed "$1" "$2" "$3" patch "$base/$1/" "$work/out/game"
  grep -q 'failed=0' "$work/cmd.out" || { echo "  $2 did not install $1 cleanly: $(head -1 "$work/cmd.out")" >&2; return 1; }
}

curl_parallel() {  # curl_parallel SET
  local cfg=$work/curl-$1.cfg
  if [[ ! -f $cfg ]]; then
    for d in $(ls "$work/www/$1/f"); do printf 'url = "%s/%s/f/%s"\noutput = "%s/out/%s"\n' "$base" "$1" "$d" "$work" "$d"; done >"$cfg.tmp"
    mv "$cfg.tmp" "$cfg"
  fi
  drop_output
  timed "$1" "curl-parallel-8" curl -s -S --fail --cacert "$pki/ca.pem" --parallel --parallel-max 8 -K "$cfg"
}

big_round() {
  local digest
  digest=$(ls "$work/www/big/f")
  launcher big launcher "$bin/kelmarn-patch-bench"
  [[ -n $baseline ]] && launcher big baseline "$baseline"
  drop_output
  timed big "curl" curl -s --fail --cacert "$pki/ca.pem" -o "$work/out/one" "$base/big/f/$digest"
  drop_output
  timed big "curl+openssl-dgst" bash -c 'curl -s --fail --cacert "$1" -o "$2" "$3" && openssl dgst -sha256 "$2" >/dev/null' _ \
    "$pki/ca.pem" "$work/out/one" "$base/big/f/$digest"
  drop_output
  timed big "aria2c-x8" aria2c -q -x8 -s8 --file-allocation=none --ca-certificate="$pki/ca.pem" -d "$work/out" -o one "$base/big/f/$digest"
  drop_output
  timed big "aria2c-x8-checksum" aria2c -q -x8 -s8 --file-allocation=none --checksum="sha-256=$digest" \
    --ca-certificate="$pki/ca.pem" -d "$work/out" -o one "$base/big/f/$digest"
}

many_round() {  # many_round SET
  launcher "$1" launcher "$bin/kelmarn-patch-bench"
  [[ -n $baseline ]] && launcher "$1" baseline "$baseline"
  curl_parallel "$1"
}

for r in $(seq "$rounds"); do
  echo "# round $r/$rounds (load $(cut -d' ' -f1 /proc/loadavg))"
  big_round
  many_round files2k
  many_round small20k
done
drop_output

# --- report --------------------------------------------------------------------
python3 - "$results" "$big_size" "$rounds" "${baseline:+1}" <<'PY'
import statistics, sys
results, big_size, rounds, with_base = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4] == "1"
rows = {}
for line in open(results):
    s, who, wall, cpu, rss = line.split()
    rows.setdefault((s, who), []).append((float(wall), float(cpu), int(rss)))
def med(s, who, i):
    v = rows.get((s, who))
    return statistics.median(x[i] for x in v) if v else None
titles = {"big": "one %d MiB file" % (big_size >> 20), "files2k": "2,000 files (1 GiB)", "small20k": "20,000 files of 1-64 KiB"}
order = ["launcher", "baseline", "curl", "curl+openssl-dgst", "aria2c-x8", "aria2c-x8-checksum", "curl-parallel-8"]
print("\n| data set | contender | wall s | CPU s | peak RSS MiB | launcher / it |")
print("|---|---|---|---|---|---|")
for s in ["big", "files2k", "small20k"]:
    for who in order:
        if (s, who) not in rows: continue
        w, c, m = med(s, who, 0), med(s, who, 1), med(s, who, 2)
        ratio = "" if who == "launcher" else "%.2f" % (med(s, "launcher", 0) / w)
        print("| %s | %s | %.2f | %.2f | %.1f | %s |" % (titles[s], who, w, c, m / 1024, ratio))
print("(medians of %s interleaved rounds; the launcher verifies SHA-256 of every file)\n" % rounds)
def goal(text, value, limit, fmt="%.2f"):
    ok = value is not None and value <= limit
    print("goal: %s: %s (%s)" % (text, "PASS" if ok else "FAIL", fmt % value if value is not None else "n/a"))
def r(s, a, b):
    x, y = med(s, a, 0), med(s, b, 0)
    return x / y if x and y else None
gib = big_size / float(1 << 30)
goal("big file, launcher <= 0.9x aria2c -x8 -s8 without digest", r("big", "launcher", "aria2c-x8"), 0.9)
goal("big file, launcher <= 1.2x one curl stream without digest", r("big", "launcher", "curl"), 1.2)
cpu = med("big", "launcher", 1)
goal("big file, launcher CPU <= 2.5 s/GiB", cpu / gib if cpu is not None else None, 2.5, "%.2f s/GiB")
goal("2,000 files, launcher <= 1.0x curl --parallel-max 8 without digests", r("files2k", "launcher", "curl-parallel-8"), 1.0)
goal("20,000 small files, launcher <= 1.1x curl --parallel-max 8 without digests", r("small20k", "launcher", "curl-parallel-8"), 1.1)
rss = med("small20k", "launcher", 2)
goal("20,000 small files, launcher peak RSS <= 24 MiB", rss / 1024 if rss is not None else None, 24, "%.1f MiB")
if with_base:
    for s in ["big", "files2k", "small20k"]:
        print("launcher / baseline, %s: wall %.2f, CPU %.2f, peak RSS %.2f" % (titles[s], r(s, "launcher", "baseline"),
              med(s, "launcher", 1) / med(s, "baseline", 1), med(s, "launcher", 2) / med(s, "baseline", 2)))
PY
echo "# load after: $(cut -d' ' -f1-3 /proc/loadavg)"

# --- the other rows --------------------------------------------------------------
for extra in check_bench.sh startup_bench.sh; do
  if [[ -x $here/$extra ]]; then
    echo; echo "# $extra"
    ROUNDS=$rounds "$here/$extra" "$build" "$work/${extra%.sh}" || echo "($extra ended with status $?)"
  else
    echo "# $extra not present: its rows are left out"
  fi
done
