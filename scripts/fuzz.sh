#!/usr/bin/env bash
# Builds the fuzz targets with clang and libFuzzer (ASan + UBSan) and runs
# them for a while, all at once. Seed corpora stay untouched: new inputs go to
# a work corpus under the build folder.
#
#   scripts/fuzz.sh [seconds per target] [target...]
#   targets: core_parse_json core_read_zip core_parse_marking_code
#            crypto_read_tlv crypto_parse_certificate crypto_read_cms_signer
#            formats_parse_upd scanner_decode_frame scanner_read_profile
#            update_parse_manifest update_member_path chz_parse_cis_csv
#   (default: all)
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
SECONDS_PER_TARGET="${1:-600}"
shift || true
TARGETS=("$@")
if [ ${#TARGETS[@]} -eq 0 ]; then
    TARGETS=(core_parse_json core_read_zip core_parse_marking_code
             crypto_read_tlv crypto_parse_certificate crypto_read_cms_signer formats_parse_upd
             scanner_decode_frame scanner_read_profile update_parse_manifest update_member_path
             chz_parse_cis_csv)
fi
CXX="${CXX_FUZZ:-clang++-14}"
OUT="${FUZZ_BUILD_DIR:-$ROOT/build-fuzz}"
mkdir -p "$OUT"
FLAGS=(-std=c++20 -O1 -g -fno-omit-frame-pointer -fsanitize=fuzzer,address,undefined
       -fno-sanitize-recover=undefined -I"$ROOT")

CRYPTO=(edo/crypto/der.cpp edo/crypto/x509.cpp edo/crypto/cms.cpp edo/core/dates.cpp)
FORMATS=(edo/formats/upd_reader.cpp edo/core/text.cpp edo/core/money.cpp edo/core/dates.cpp edo/core/marking.cpp
         edo/core/upd_document.cpp edo/core/records.cpp)
SCANCORE=($(cd "$ROOT" && echo scanner/scancore/*.cpp))
sources_of() {
    case "$1" in
    core_parse_json) echo "fuzz/core/parse_json_fuzz.cpp edo/core/json.cpp" ;;
    core_read_zip) echo "fuzz/core/read_zip_fuzz.cpp edo/core/zip.cpp" ;;
    core_parse_marking_code) echo "fuzz/core/parse_marking_code_fuzz.cpp edo/core/marking.cpp" ;;
    crypto_read_tlv) echo "fuzz/crypto/read_tlv_fuzz.cpp ${CRYPTO[*]}" ;;
    crypto_parse_certificate) echo "fuzz/crypto/parse_certificate_fuzz.cpp ${CRYPTO[*]}" ;;
    crypto_read_cms_signer) echo "fuzz/crypto/read_cms_signer_fuzz.cpp ${CRYPTO[*]}" ;;
    formats_parse_upd) echo "fuzz/formats/parse_upd_fuzz.cpp ${FORMATS[*]}" ;;
    scanner_decode_frame) echo "fuzz/scanner/decode_frame_fuzz.cpp ${SCANCORE[*]}" ;;
    scanner_read_profile) echo "fuzz/scanner/read_profile_fuzz.cpp ${SCANCORE[*]}" ;;
    update_parse_manifest) echo "fuzz/update/parse_manifest_fuzz.cpp services/update/manifest.cpp edo/core/json.cpp" ;;
    update_member_path) echo "fuzz/update/member_path_fuzz.cpp services/update/member_path.cpp" ;;
    chz_parse_cis_csv) echo "fuzz/chz/parse_cis_csv_fuzz.cpp services/chz/chz_report.cpp edo/core/zip.cpp edo/core/random.cpp" ;;
    *) echo "unknown target: $1" >&2; exit 2 ;;
    esac
}

for t in "${TARGETS[@]}"; do
    read -r -a src <<<"$(sources_of "$t")"
    (cd "$ROOT" && "$CXX" "${FLAGS[@]}" "${src[@]}" -lz -lcrypto -lpugixml -o "$OUT/$t")
done

pids=()
for t in "${TARGETS[@]}"; do
    work="$OUT/corpus/$t"
    mkdir -p "$work" "$OUT/artifacts/$t"
    "$OUT/$t" -max_total_time="$SECONDS_PER_TARGET" -rss_limit_mb=2048 -print_final_stats=1 \
        -artifact_prefix="$OUT/artifacts/$t/" "$work" "$ROOT/fuzz/${t%%_*}/corpus/$t" \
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
