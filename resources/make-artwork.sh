#!/usr/bin/env bash
# Draws the program's artwork with ImageMagick: the application icon at 16 and 32 pixels
# and the 88 x 31 logo, as 256-colour PNGs with a transparent mask; the icon's larger sizes
# for the desktop (24, 48, 64, 128 and 256 pixels) from its scalable drawing pelmora.svg,
# with rsvg-convert; and from them the Windows icon files: pelmora.ico (16, 32 and 48 pixels,
# each in 16 and in 256 colours with a mask, and 256 pixels as PNG) and logo.ico (88 x 31,
# 256 colours with a mask). The files are kept in the repository; run this only to change
# them (make-icon.py needs python3).
set -euo pipefail
cd "$(dirname "$0")"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

bold_font="$(fc-match -f '%{file}' 'DejaVu Sans:bold')"
font="$(fc-match -f '%{file}' 'DejaVu Sans')"

# The icon, drawn large and scaled down: a map tile of four blocks with a location pin
# (pelmora.svg is the same drawing).
convert -size 256x256 xc:none \
  -fill '#1d6f7a' -draw 'roundrectangle 8,8 247,247 44,44' \
  -stroke '#8fd3d9' -strokewidth 10 -draw 'line 8,128 247,128' -draw 'line 128,8 128,247' \
  -stroke none -fill '#f2f7f7' -draw 'circle 128,104 128,40' \
  -draw 'polygon 76,128 180,128 128,220' \
  -fill '#e4572e' -draw 'circle 128,104 128,78' \
  "$tmp/icon.png"
convert "$tmp/icon.png" -filter Lanczos -resize 32x32 PNG8:pelmora-32.png
# At 16 pixels the streets would blur into the tile: a bolder, simpler drawing.
convert -size 256x256 xc:none \
  -fill '#1d6f7a' -draw 'roundrectangle 0,0 255,255 48,48' \
  -fill '#f2f7f7' -draw 'circle 128,100 128,28' -draw 'polygon 66,124 190,124 128,232' \
  -fill '#e4572e' -draw 'circle 128,100 128,64' \
  -filter Lanczos -resize 16x16 PNG8:pelmora-16.png

# The sizes a desktop shows in menus and software centres, from the scalable drawing.
for size in 24 48 64 128 256; do
  rsvg-convert -w "$size" -h "$size" pelmora.svg -o "$tmp/svg-$size.png"
  convert "$tmp/svg-$size.png" -strip "pelmora-$size.png"
done

# The logo: the pin on the left, the name and what the program does on the right.
convert -size 88x31 xc:none \
  -fill '#1d6f7a' -draw 'roundrectangle 0,0 87,30 5,5' \
  \( "$tmp/icon.png" -filter Lanczos -resize 25x25 \) -geometry +3+3 -composite \
  -fill '#f2f7f7' -font "$bold_font" -pointsize 12 -annotate +31+15 'Pelmora' \
  -fill '#8fd3d9' -font "$font" -pointsize 8 -annotate +31+26 'CSV → MIF' \
  PNG8:logo.png

# Windows keeps a mask beside each palette image: a pixel is either drawn or not. The
# transparent parts are flattened onto the tile colour, so that the edges blend into it.
palette_pixels() {  # PNG COLOURS PREFIX
  convert "$1" -alpha extract -threshold 50% -depth 8 "gray:$3.gray"
  convert "$1" -background '#1d6f7a' -alpha remove -alpha off +dither -colors "$2" -depth 8 "rgb:$3.rgb"
}
for size in 16 32 48; do
  palette_pixels "pelmora-$size.png" 15 "$tmp/$size-4"
  palette_pixels "pelmora-$size.png" 255 "$tmp/$size-8"
done
# Windows takes 256 pixels as a PNG of its own in the icon file, in full colour.
python3 make-icon.py pelmora.ico \
  16 16 4 "$tmp/16-4.rgb" "$tmp/16-4.gray" 32 32 4 "$tmp/32-4.rgb" "$tmp/32-4.gray" \
  48 48 4 "$tmp/48-4.rgb" "$tmp/48-4.gray" \
  16 16 8 "$tmp/16-8.rgb" "$tmp/16-8.gray" 32 32 8 "$tmp/32-8.rgb" "$tmp/32-8.gray" \
  48 48 8 "$tmp/48-8.rgb" "$tmp/48-8.gray" \
  png pelmora-256.png
palette_pixels logo.png 255 "$tmp/logo"
python3 make-icon.py logo.ico 88 31 8 "$tmp/logo.rgb" "$tmp/logo.gray"
