#!/usr/bin/env bash
# Writes Hatchway's application icon: one 32x32 image in 16 colours (4 bits per pixel), an open
# hatch with a downward arrow, as a Windows .ico file.
set -euo pipefail
out=$1

bytes=""
u8() { bytes+=$(printf '\\x%02x' "$(($1 & 255))"); }
u16() { u8 "$1"; u8 "$(($1 >> 8))"; }
u32() { u16 "$1"; u16 "$(($1 >> 16))"; }

# Palette indices of the standard 16-colour VGA palette.
black=0 navy=4 silver=7 grey=8 yellow=11 white=15
pixel() { # x y (y = 0 is the top row)
    local x=$1 y=$2
    if ((x < 2 || x > 29 || y < 2 || y > 29)); then echo $black
    elif ((x < 4 || x > 27 || y < 4 || y > 27)); then echo $yellow
    # Arrow: a shaft from row 7 to 17, then a head narrowing to row 25.
    elif ((y >= 7 && y <= 17 && x >= 14 && x <= 17)); then echo $white
    elif ((y >= 18 && y <= 25 && x >= 8 + (y - 18) && x <= 23 - (y - 18))); then echo $white
    elif (((x + y) % 6 == 0)); then echo $grey
    else echo $navy
    fi
}

xor_size=$((32 * 16)) and_size=$((32 * 4))
image_size=$((40 + 16 * 4 + xor_size + and_size))

# ICONDIR and its one entry.
u16 0; u16 1; u16 1
u8 32; u8 32; u8 16; u8 0; u16 1; u16 4; u32 $image_size; u32 22
# BITMAPINFOHEADER: the height counts the colour image and the mask.
u32 40; u32 32; u32 64; u16 1; u16 4; u32 0; u32 $((xor_size + and_size)); u32 0; u32 0; u32 16; u32 0
# Palette, blue-green-red-reserved.
for rgb in 000000 800000 008000 808000 000080 800080 008080 c0c0c0 \
           808080 ff0000 00ff00 ffff00 0000ff ff00ff 00ffff ffffff; do
    u8 $((16#${rgb:4:2})); u8 $((16#${rgb:2:2})); u8 $((16#${rgb:0:2})); u8 0
done
# Colour image, bottom row first, two pixels per byte with the left one in the high nibble.
for ((y = 31; y >= 0; y--)); do
    for ((x = 0; x < 32; x += 2)); do
        u8 $(($(pixel $x $y) << 4 | $(pixel $((x + 1)) $y)))
    done
done
# Transparency mask: every pixel opaque.
for ((i = 0; i < and_size; i++)); do u8 0; done

printf "$bytes" >"$out.tmp"
mv "$out.tmp" "$out"
