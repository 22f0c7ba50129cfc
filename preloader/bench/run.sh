#!/usr/bin/env bash
# Builds Hatchway.exe around a 200 MB payload that exits at once, and prints, from one run each:
# the Hatchway run, the payload run alone under Wine, and `cp` of the same bytes.
# Goal: (Hatchway - payload alone) <= 1.5 x cp.
set -euo pipefail
root=${VELMORA_ROOT:-$(cd "$(dirname "$0")/../.." && pwd)}
build=${VELMORA_WINDOWS_BUILD:?}
out=${VELMORA_BENCH_OUT:?}/preloader
wine_run=$build/wine-run.sh
launch=$build/testing/launch.exe
. "$root/scripts/wine.sh"
now_ms() { echo $(($(date +%s%N) / 1000000)); }

cd "$root"
mkdir -p "$out"
payload=$out/QuickExit-200MB.exe
size=$((200 * 1024 * 1024))
# A program that exits at once, padded with random bytes behind its image to 200 MB.
cp "$build/preloader/QuickExit.exe" "$payload"
head -c $((size - $(stat -c %s "$payload"))) /dev/urandom >>"$payload"

echo "== building Hatchway.exe around $(stat -c %s "$payload") payload bytes"
start=$(now_ms)
cmake --preset windows -B "$out/build" -DVELMORA_PARTS=preloader -DBUILD_TESTING=OFF \
    -DHATCHWAY_PAYLOAD="$payload" >"$out/configure.log"
cmake --build "$out/build" --target Hatchway >"$out/build.log"
echo "configure and build: $(($(now_ms) - start)) ms"
hatchway=$out/build/preloader/Hatchway.exe

tmp=$out/tmp
fresh_tmp() { rm -rf "$tmp" && mkdir -p "$tmp"; }
run_hatchway() { "$wine_run" "$launch" --quiet --tmp "$(winpath "$tmp")" "$(winpath "$hatchway")" | tr -d '\r'; }
run_payload() { "$wine_run" "$launch" --quiet "$(winpath "$payload")" | tr -d '\r'; }

# Once each beforehand, so that both files are in the page cache and Wine's server is running.
fresh_tmp
run_hatchway >/dev/null
run_payload >/dev/null

# Wine's process start-up varies by tens of milliseconds from run to run, so a few rounds are run,
# each timing one Hatchway run, one payload run and one cp; the verdict uses the medians.
rounds=${HATCHWAY_BENCH_ROUNDS:-9}
printf '%-6s %14s %14s %10s\n' round "Hatchway ms" "payload ms" "cp ms"
: >"$out/rounds.txt"
# Each timed step starts with no dirty pages and no pending deletion left by the one before (ext4
# mounted with discard trims a deleted file's blocks at the next commit), so that neither pays for
# the other's clean-up, and with its source in the page cache (machines that reclaim cold cache pages,
# as virtual machines with DAMON do, would otherwise make the preloader read its image from disk
# while cp copies a file the payload run has just read).
for ((r = 1; r <= rounds; r++)); do
    fresh_tmp
    sync
    cat "$hatchway" >/dev/null
    read -r hatchway_code hatchway_ms < <(run_hatchway)
    written=$(find "$tmp" -name Setup.exe -printf '%s')
    read -r payload_code payload_ms < <(run_payload)
    rm -f "$out/cp-copy.exe"
    sync
    cat "$payload" >/dev/null
    start=$(date +%s%N)
    cp "$payload" "$out/cp-copy.exe"
    cp_ms=$(awk -v ns=$(($(date +%s%N) - start)) 'BEGIN { printf "%.1f", ns / 1e6 }')
    if [[ $hatchway_code != 0 || $payload_code != 0 || $written != "$size" ]]; then
        echo "round $r: unexpected exit codes ($hatchway_code, $payload_code) or payload size ($written)" >&2
        exit 1
    fi
    printf '%-6s %14s %14s %10s\n' "$r" "$hatchway_ms" "$payload_ms" "$cp_ms"
    echo "$hatchway_ms $payload_ms $cp_ms" >>"$out/rounds.txt"
done
rm -rf "$tmp" "$out/cp-copy.exe"

median() { cut -d' ' -f"$1" "$out/rounds.txt" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
h=$(median 1) p=$(median 2) c=$(median 3)
echo
echo "Hatchway run (payload of $size bytes that exits at once): $h ms (median)"
echo "payload alone under Wine:                                 $p ms (median)"
echo "cp of the same bytes:                                     $c ms (median)"
awk -v h="$h" -v p="$p" -v c="$c" 'BEGIN {
    d = h - p
    printf "Hatchway - payload alone = %.1f ms = %.2f x cp (goal: <= 1.5 x cp): %s\n", d, d / c, d <= 1.5 * c ? "met" : "NOT met"
}'
