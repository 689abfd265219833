#!/usr/bin/env bash
# Audit benchmark: FileIntegrityService::verifyFile (through the headless
# driver) on a 1 GiB file in the page cache, against `openssl dgst -md5` alone
# and against `md5sum && sha256sum`, in the same run, best of $AUDIT_REPS
# (default 3) each.
# Goals: <= 1.15 x openssl md5, <= 0.40 x md5sum+sha256sum, peak RSS <= 64 MiB.
# Run it through bench/run audit.
set -euo pipefail
: "${BENCH_BUILD:?run it through bench/run audit}"

ninja -C "$BENCH_BUILD" -j"${BENCH_JOBS:-1}" stowline_audit_driver >/dev/null
driver=$BENCH_BUILD/bin/stowline_audit_driver
if [[ ! -x $driver ]]; then
    driver=$(find "$BENCH_BUILD" -type f -name stowline_audit_driver -perm -u+x | head -n 1)
fi

size=$((1 << 30))
reps=${AUDIT_REPS:-3}
work=$(mktemp -d "${TMPDIR:-/tmp}/stowline-bench-audit.XXXXXX")
trap 'rm -rf "$work"' EXIT
file=$work/recording.bin
head -c "$size" /dev/urandom >"$file"
cat "$file" >/dev/null # make sure it is in the page cache

now() { date +%s%N; }
min() { if [[ -z $1 || $2 -lt $1 ]]; then echo "$2"; else echo "$1"; fi; }
secs() { awk -v ns="$1" 'BEGIN { printf "%.3f", ns / 1e9 }'; }

best_openssl=
best_coreutils=
best_driver=
peak_kib=0
for ((i = 0; i < reps; i++)); do
    start=$(now)
    openssl dgst -md5 "$file" >"$work/openssl.out"
    best_openssl=$(min "$best_openssl" $(($(now) - start)))

    start=$(now)
    md5sum "$file" >"$work/md5sum.out" && sha256sum "$file" >"$work/sha256sum.out"
    best_coreutils=$(min "$best_coreutils" $(($(now) - start)))

    start=$(now)
    /usr/bin/time -f %M -o "$work/rss" "$driver" "$file" "$size" >"$work/driver.out"
    best_driver=$(min "$best_driver" $(($(now) - start)))
    rss=$(tail -n 1 "$work/rss")
    ((rss > peak_kib)) && peak_kib=$rss
done

md5=$(cut -d' ' -f1 "$work/md5sum.out")
sha=$(cut -d' ' -f1 "$work/sha256sum.out")
if grep -qx "md5: $md5" "$work/driver.out" && grep -qx "sha256: $sha" "$work/driver.out" &&
    grep -qx "verified: yes" "$work/driver.out"; then
    check="digests match md5sum and sha256sum"
else
    echo "audit: the driver's digests differ from md5sum/sha256sum:" >&2
    cat "$work/driver.out" >&2
    exit 1
fi

echo "audit: 1 GiB file in the page cache, best of $reps runs each"
echo "audit: openssl dgst -md5       $(secs "$best_openssl") s"
echo "audit: md5sum && sha256sum     $(secs "$best_coreutils") s"
echo "audit: stowline verifyFile     $(secs "$best_driver") s ($check)"
echo "audit: goals: <= 1.15 vs openssl md5, <= 0.40 vs md5sum+sha256sum, <= 64 MiB"
awk -v d="$best_driver" -v o="$best_openssl" 'BEGIN { printf "audit: ratio vs openssl dgst -md5 %.2f\n", d / o }'
awk -v d="$best_driver" -v c="$best_coreutils" -v k="$peak_kib" \
    'BEGIN { printf "audit: ratio %.2f, peak RSS %d MiB\n", d / c, int((k + 1023) / 1024) }'
