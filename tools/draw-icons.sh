#!/bin/sh
# Draws the panel's mark and every icon made from it:
#   assets/icon.png                 512x512, shown by the splash page
#   icons/{32x32,128x128,128x128@2x,icon}.png, icons/icon.ico   packaging icons
#   icons/default-window-icon.rgba  raw 32x32 RGBA pixels for the window icon
# The mark is an arch-shaped badge: gold rim over a deep blue body, with an
# eight-pointed star above a gold-framed doorway. Needs ImageMagick 6 or 7.
# Run from anywhere: ./tools/draw-icons.sh
set -eu

cd "$(dirname "$0")/.."

if command -v magick >/dev/null 2>&1; then IM=magick; else IM=convert; fi

GOLD='#e2b54a'
BLUE='#16306b'
NIGHT='#0a1430'

# png32 OUT ARGS...: runs ImageMagick on ARGS and writes OUT as an 8-bit,
# non-interlaced RGBA PNG with no timestamps or other metadata, so the files
# come out the same every run.
png32() {
  out=$1
  shift
  "$IM" "$@" -strip -define png:exclude-chunks=date,time \
    -define png:compression-level=9 -interlace none -depth 8 "PNG32:$out"
}

mkdir -p assets icons

# The outer shape is a half circle on two straight sides (centre 256,256),
# flat at the bottom with rounded corners; every layer below is an inset of it.
png32 assets/icon.png -size 512x512 xc:none \
  -fill "$GOLD" -stroke none \
  -draw "path 'M 56,256 A 200,200 0 0 1 456,256 L 456,446 Q 456,472 430,472 L 82,472 Q 56,472 56,446 Z'" \
  -fill "$BLUE" \
  -draw "path 'M 74,256 A 182,182 0 0 1 438,256 L 438,442 Q 438,454 426,454 L 86,454 Q 74,454 74,442 Z'" \
  -fill none -stroke "$GOLD" -strokewidth 4 \
  -draw "path 'M 92,256 A 164,164 0 0 1 420,256 L 420,436 L 92,436 Z'" \
  -fill "$NIGHT" -stroke "$GOLD" -strokewidth 9 \
  -draw "path 'M 196,436 L 196,340 A 60,60 0 0 1 316,340 L 316,436 Z'" \
  -fill none -stroke "$GOLD" -strokewidth 3 \
  -draw "path 'M 214,436 L 214,342 A 42,42 0 0 1 298,342 L 298,436 Z'" \
  -fill "$GOLD" -stroke none \
  -draw "rectangle 218,148 294,224" \
  -draw "polygon 256,132 310,186 256,240 202,186" \
  -fill "$BLUE" \
  -draw "circle 256,186 256,200" \
  -fill "$GOLD" \
  -draw "circle 256,186 256,192"

cp assets/icon.png icons/icon.png

for entry in 32x32:32x32 128x128:128x128 128x128@2x:256x256; do
  name=${entry%%:*}
  size=${entry#*:}
  png32 "icons/$name.png" assets/icon.png -filter Lanczos -resize "$size"
done

"$IM" assets/icon.png -strip -define icon:auto-resize=256,48,32,16 icons/icon.ico

# Rows from the top, 4 bytes a pixel, straight (not premultiplied) alpha.
"$IM" icons/32x32.png -depth 8 rgba:icons/default-window-icon.rgba

size=$(wc -c < icons/default-window-icon.rgba)
if [ "$size" -ne 4096 ]; then
  echo "draw-icons: default-window-icon.rgba is $size bytes, expected 4096" >&2
  exit 1
fi
