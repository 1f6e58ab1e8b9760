#!/usr/bin/env bash
# Builds the signature fuzz targets (DER reader, X.509 parser, CMS reader) with
# clang and libFuzzer (ASan + UBSan) and runs each for a while, all at once.
# Seed corpora stay untouched: new inputs go to a work corpus under the build folder.
#
#   scripts/fuzz-crypto.sh [seconds per target] [target...]
#   targets: crypto_read_tlv crypto_parse_certificate crypto_read_cms_signer (default: all)
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
SECONDS_PER_TARGET="${1:-600}"
shift || true
TARGETS=("$@")
if [ ${#TARGETS[@]} -eq 0 ]; then
    TARGETS=(crypto_read_tlv crypto_parse_certificate crypto_read_cms_signer)
fi
CXX="${CXX_FUZZ:-clang++-14}"
OUT="${FUZZ_BUILD_DIR:-$ROOT/build-fuzz-crypto}"
mkdir -p "$OUT"
FLAGS=(-std=c++20 -O1 -g -fno-omit-frame-pointer -fsanitize=fuzzer,address,undefined
       -fno-sanitize-recover=undefined -I"$ROOT")
COMMON=(edo/crypto/der.cpp edo/crypto/x509.cpp edo/crypto/cms.cpp edo/core/dates.cpp)

source_of() {
    case "$1" in
    crypto_read_tlv) echo "fuzz/crypto/read_tlv_fuzz.cpp" ;;
    crypto_parse_certificate) echo "fuzz/crypto/parse_certificate_fuzz.cpp" ;;
    crypto_read_cms_signer) echo "fuzz/crypto/read_cms_signer_fuzz.cpp" ;;
    *) echo "unknown target: $1" >&2; exit 2 ;;
    esac
}

for t in "${TARGETS[@]}"; do
    (cd "$ROOT" && "$CXX" "${FLAGS[@]}" "$(source_of "$t")" "${COMMON[@]}" -lcrypto -o "$OUT/$t")
done

pids=()
for t in "${TARGETS[@]}"; do
    work="$OUT/corpus/$t"
    mkdir -p "$work" "$OUT/artifacts/$t"
    "$OUT/$t" -max_total_time="$SECONDS_PER_TARGET" -rss_limit_mb=2048 -print_final_stats=1 \
        -artifact_prefix="$OUT/artifacts/$t/" "$work" "$ROOT/fuzz/crypto/corpus/$t" \
        >"$OUT/$t.log" 2>&1 &
    pids+=($!)
done
status=0
for i in "${!pids[@]}"; do
    if ! wait "${pids[$i]}"; then
        echo "${TARGETS[$i]}: FAILED, see $OUT/${TARGETS[$i]}.log" >&2
        status=1
    fi
done
for t in "${TARGETS[@]}"; do
    echo "$t: $(grep -E 'stat::number_of_executed_units' "$OUT/$t.log" | tail -1)"
done
exit $status
