#!/usr/bin/env bash
# Uploads a 200 MB and a 1 GB file to the test bed's S3 peer with the application's cloud storage
# client and with rclone, and prints throughput, the ratio, our peak memory and the longest pause
# of our GUI thread. Goals: throughput >= rclone's; the 1 GB peak within 32 MiB of the 200 MB
# peak; no GUI pause above 50 ms.
#   bench/upload_bench.sh [build-dir]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build_dir="$(cd "${1:-$here/../build}" && pwd)"
exec "$here/../scripts/testbed.sh" bash -c '
set -euo pipefail
build_dir="$1"
work="$(mktemp -d)"
trap "rm -rf \"$work\"" EXIT
port="${VORLA_S3_URL#http://127.0.0.1:}"; port="${port%/}"
# rclone signs with fixed credentials that the peer is told to accept.
curl -s -X POST "${VORLA_S3_URL}__control/credentials" \
  -d "{\"accessKeyId\": \"BENCHKEY\", \"secretKey\": \"benchsecret\", \"sessionToken\": \"\"}" >/dev/null
export RCLONE_CONFIG_PEER_TYPE=s3 RCLONE_CONFIG_PEER_PROVIDER=Other RCLONE_CONFIG_PEER_ENV_AUTH=false \
  RCLONE_CONFIG_PEER_ACCESS_KEY_ID=BENCHKEY RCLONE_CONFIG_PEER_SECRET_ACCESS_KEY=benchsecret \
  RCLONE_CONFIG_PEER_REGION=us-east-1 RCLONE_CONFIG_PEER_ENDPOINT="http://127.0.0.1:$port" \
  RCLONE_CONFIG_PEER_FORCE_PATH_STYLE=true
for mb in 200 1024; do
  file="$work/chunk_${mb}.mp4"
  head -c "$((mb * 1024 * 1024))" /dev/urandom >"$file"
  json="$work/ours_${mb}.json"
  VORLA_UPLOAD_FILE="$file" "$build_dir/bench/upload_bench" --benchmark_format=json >"$json" 2>/dev/null
  start=$(date +%s.%N)
  # The peer speaks plain http; a CA bundle from the environment only trips rclone up.
  env -u AWS_CA_BUNDLE rclone copyto "$file" "peer:bench/rclone_${mb}.mp4" --s3-upload-cutoff 5G --s3-disable-checksum \
    --s3-no-check-bucket --s3-no-head >"$work/rclone.log" 2>&1 || { cat "$work/rclone.log"; exit 1; }
  end=$(date +%s.%N)
  python3 - "$json" "$mb" "$start" "$end" <<PY
import json, sys
r = json.load(open(sys.argv[1]))["benchmarks"][0]
if r.get("error_occurred"):
    sys.exit("ERROR " + r.get("error_message", ""))
mb = int(sys.argv[2]); size = mb * 1024 * 1024
ours = r["mb_per_s"] / 1.048576  # MiB/s
theirs = size / (float(sys.argv[4]) - float(sys.argv[3])) / 1048576
peak = r["peak_mib"]; gap = r["gui_gap_ms"]
print(f"{mb} MiB: ours {ours:.0f} MiB/s, rclone {theirs:.0f} MiB/s, ratio {ours / theirs:.2f} (goal >= 1), "
      f"our peak {peak:.0f} MiB, longest GUI pause {gap:.1f} ms (goal <= 50)")
PY
  rm -f "$file"
done
' bash "$build_dir"
