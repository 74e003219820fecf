#!/usr/bin/env bash
# Makes res/tolvane.ico (the Windows program's icon 128) from res/tolvane.xpm: the 32 x 32
# art scaled without smoothing to the sizes Windows asks for (16 small icon and tray,
# 32 window and Alt+Tab, 48 Explorer, 256 large views). Needs ImageMagick. Run it after
# changing the art and commit both files.
set -euo pipefail
cd "$(dirname "$0")"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
for size in 16 32 48 256; do
  convert tolvane.xpm -filter point -resize "${size}x${size}" "PNG32:$tmp/$size.png"
done
# ImageMagick stores 256 as PNG (as Windows does) and the smaller sizes as bitmaps.
convert "$tmp/16.png" "$tmp/32.png" "$tmp/48.png" "$tmp/256.png" tolvane.ico
identify tolvane.ico
