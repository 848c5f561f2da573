#!/usr/bin/env bash
# Regenerates the application icons from the vector master assets/icon.svg:
#   assets/icon.png   256x256 RGBA PNG (Linux desktop / Qt window icon)
#   assets/icon.ico   Windows icon with 16, 32, 48 and 256 px images
#   assets/icon.icns  macOS icon with 16 to 512 px images
#
# Needs (Debian 12): librsvg2-bin (rsvg-convert), imagemagick (convert),
# icnsutils (png2icns).
#   apt-get install librsvg2-bin imagemagick icnsutils
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
src="$here/icon.svg"

missing=()
for tool in rsvg-convert convert png2icns; do
    command -v "$tool" >/dev/null 2>&1 || missing+=("$tool")
done
if [ "${#missing[@]}" -gt 0 ]; then
    echo "make_icons.sh: missing tool(s): ${missing[*]}" >&2
    echo "  install with: apt-get install librsvg2-bin imagemagick icnsutils" >&2
    exit 1
fi
[ -f "$src" ] || { echo "make_icons.sh: $src not found" >&2; exit 1; }

tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

# Render every size straight from the vector so small sizes stay crisp
# instead of being downscaled from one large bitmap.
for size in 16 32 48 128 256 512; do
    rsvg-convert --width="$size" --height="$size" --format=png \
        --output="$tmp/icon_$size.png" "$src"
done

# icon.png: 256 px, 8-bit RGBA, no timestamps so reruns are byte-identical.
convert "$tmp/icon_256.png" -strip -define png:exclude-chunks=date,time \
    "PNG32:$tmp/icon.png"
mv "$tmp/icon.png" "$here/icon.png"

# icon.ico: one image per size, in the order listed.
convert "$tmp/icon_16.png" "$tmp/icon_32.png" "$tmp/icon_48.png" \
    "$tmp/icon_256.png" "$tmp/icon.ico"
mv "$tmp/icon.ico" "$here/icon.ico"

# icon.icns
png2icns "$tmp/icon.icns" "$tmp/icon_16.png" "$tmp/icon_32.png" \
    "$tmp/icon_48.png" "$tmp/icon_128.png" "$tmp/icon_256.png" \
    "$tmp/icon_512.png" >/dev/null
mv "$tmp/icon.icns" "$here/icon.icns"

echo "make_icons.sh: wrote icon.png, icon.ico and icon.icns in $here"
