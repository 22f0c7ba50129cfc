#!/usr/bin/env bash
# link-race-test.sh WINE-RUN LAUNCH-EXE HATCHWAY-EXE SUBSTITUTE-EXE WORK-FOLDER [ROUNDS]
# HATCHWAY-EXE carries the recording payload; SUBSTITUTE-EXE writes received.txt into its working
# folder when it runs.
#
# The user controls TMP, and a link on the way to it can be retargeted while Hatchway runs (a Unix
# symlink stands in for an NTFS junction here). TMP names work/link, which points at work/real1. A
# process of the same user waits for Hatchway's new folder in real1, puts its own program as
# real2/<same name>/Setup.exe, and retargets the link to real2 as soon as Hatchway has begun to write
# its payload. Hatchway must never start that program: either the real payload runs from real1, or
# the run ends with -1. Run first without the attacker: a linked TMP works, and the payload sees the
# real path of its folder.
set -euo pipefail
. "$(dirname "$0")/../../scripts/wine.sh"
wine_run=$1 launch=$2 hatchway=$3 substitute=$4 work=$5 rounds=${6:-3}

fail() { echo "FAIL: $*" >&2; exit 1; }

# Fields of the payload's record (UTF-16, each ended by a zero), one per line.
record_fields() { iconv -f UTF-16LE -t UTF-8 "$1" | tr '\0' '\n'; }

# run_hatchway: prints Hatchway's exit code.
run_hatchway() {
    HATCHWAY_RECORD=$(winpath "$work/record.bin") \
        "$wine_run" "$launch" --quiet --tmp "$(winpath "$work/link")" "$(winpath "$hatchway")" |
        tr -d '\r' | cut -d' ' -f1
}

fresh() {
    rm -rf "$work"
    mkdir -p "$work/real1" "$work/real2"
    ln -s real1 "$work/link"
    cp "$substitute" "$work/substitute.exe"
}

# The attacker: a same-named folder in real2 with its own Setup.exe as soon as Hatchway's folder
# appears, then the link retargeted once Hatchway's Setup.exe exists (its write has begun).
attack() {
    local folder name end=$((SECONDS + 60))
    while ((SECONDS < end)); do
        for folder in "$work"/real1/*; do
            [ -d "$folder" ] || continue
            name=${folder##*/}
            mkdir "$work/real2/$name"
            ln "$work/substitute.exe" "$work/real2/$name/Setup.exe"
            while [[ ! -e $folder/Setup.exe ]] && ((SECONDS < end)); do :; done
            ln -s real2 "$work/link.new"
            mv -T "$work/link.new" "$work/link"
            echo "$name" >"$work/retargeted"
            return 0
        done
    done
    return 1
}

# Without the attacker: through the link, the payload runs from the folder's real path.
fresh
code=$(run_hatchway)
[ "$code" = 0 ] || fail "linked TMP: exit code $code, expected 0"
folder=$(find "$work/real1" -mindepth 1 -maxdepth 1 -type d)
[ -n "$folder" ] || fail "linked TMP: no payload folder in real1"
program=$(record_fields "$work/record.bin" | sed -n 2p)
expected="$(winpath "$folder")\\Setup.exe"
[ "$program" = "$expected" ] || fail "linked TMP: payload started as '$program', expected '$expected'"
echo "linked TMP: the payload ran as $program"

round=1
while [ "$round" -le "$rounds" ]; do
    fresh
    attack &
    attacker=$!
    code=$(run_hatchway)
    wait "$attacker" || fail "round $round: the attacker never saw the payload folder"
    name=$(cat "$work/retargeted")
    if [[ -e $work/real2/$name/received.txt ]]; then
        fail "round $round: Hatchway started the substitute (exit code $code): $(tr -d '\r' <"$work/real2/$name/received.txt")"
    fi
    program=
    [[ -f $work/record.bin ]] && program=$(record_fields "$work/record.bin" | sed -n 2p)
    if [ -n "$program" ]; then
        [ "$code" = 0 ] || fail "round $round: the payload ran but the exit code is $code"
        expected="$(winpath "$work/real1/$name")\\Setup.exe"
        [ "$program" = "$expected" ] || fail "round $round: payload started as '$program'"
        echo "round $round: link retargeted once Setup.exe existed; the real payload ran from real1"
    else
        [ "$code" = 4294967295 ] || fail "round $round: nothing ran, but the exit code is $code"
        echo "round $round: link retargeted once Setup.exe existed; nothing was started (exit -1)"
    fi
    round=$((round + 1))
done
rm -rf "$work"
