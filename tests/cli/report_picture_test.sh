#!/usr/bin/env bash
# The report's picture as others read it: the SVG parses, its PNG decodes to its stated size
# in more than one colour, records' pixels lie where their 緯度/経度 say and a faulty one's has
# the fault colour; then headless Chromium renders it, Japanese text included, to a
# screenshot kept in ARTEFACTS.
#   report_picture_test.sh PELMORA-CONVERT SOURCE-DIR ARTEFACTS
set -euo pipefail
program="$1"
root="$2"
artefacts="$3"
mkdir -p "$artefacts"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

cp "$root/tests/data/report-faults.csv" "$work/13000-22.0a.csv"
"$program" -q --report "$work/report" "$work/13000-22.0a.csv" >/dev/null

python3 - "$work/report.svg" <<'EOF'
import base64, struct, sys, zlib
import xml.etree.ElementTree as ET

root = ET.parse(sys.argv[1]).getroot()
svg = '{http://www.w3.org/2000/svg}'
image = root.find(f'.//{svg}image')
href = image.get('{http://www.w3.org/1999/xlink}href')
assert href.startswith('data:image/png;base64,'), href[:40]
png = base64.b64decode(href.split(',', 1)[1])
assert png[:8] == b'\x89PNG\r\n\x1a\n'
chunks, at = {}, 8
while at < len(png):
    length, kind = struct.unpack('>I4s', png[at:at + 8])
    body = png[at + 8:at + 8 + length]
    assert zlib.crc32(kind + body) == struct.unpack('>I', png[at + 8 + length:at + 12 + length])[0], kind
    chunks[kind] = chunks.get(kind, b'') + body
    at += 12 + length
width, height, depth, colour = struct.unpack('>IIBB', chunks[b'IHDR'][:10])
assert (depth, colour) == (8, 3), (depth, colour)
assert 100 <= width <= 1000 and 100 <= height <= 1200, (width, height)
palette = [tuple(chunks[b'PLTE'][i:i + 3]) for i in range(0, len(chunks[b'PLTE']), 3)]
rows = zlib.decompress(chunks[b'IDAT'])
assert len(rows) == (width + 1) * height
pixels = [rows[y * (width + 1) + 1:(y + 1) * (width + 1)] for y in range(height)]
assert all(rows[y * (width + 1)] == 0 for y in range(height))
colours = {palette[i] for row in pixels for i in row}
assert len(colours) >= 3, colours

south, north = float(image.get('data-latitude-min')), float(image.get('data-latitude-max'))
west, east = float(image.get('data-longitude-min')), float(image.get('data-longitude-max'))
def at(latitude, longitude):
    column = min(int((longitude - west) / (east - west) * width), width - 1)
    row = min(int((north - latitude) / (north - south) * height), height - 1)
    return palette[pixels[row][column]]
white, fault = (255, 255, 255), (230, 0, 110)
# Line 3 of the fixture, 父島 in Tokyo's zone 14: a record with no fault.
assert at(27.094156, 142.191803) not in (white, fault), at(27.094156, 142.191803)
# Line 4, Osaka in zone 9: its zone is none of Osaka's.
assert at(34.702485, 135.495951) == fault, at(34.702485, 135.495951)
# The sea between them holds no record.
assert at(31.0, 139.0) == white
texts = ''.join(t.text or '' for t in root.iter(f'{svg}text'))
for part in ('13000-22.0a.csv', '書き出したレコード 13 件', '重複した住所', ' km'):
    assert part in texts, part
print(f'picture {width} x {height}, {len(colours)} colours')
EOF

# Chromium draws the SVG as a browser shows it; the fonts installed give the Japanese.
fc-list :lang=ja family | grep -q . || { echo "FAIL: no Japanese font installed"; exit 1; }
browser="$(command -v chromium || command -v chromium-browser || true)"
[ -n "$browser" ] || { echo "FAIL: chromium is not installed"; exit 1; }
shot="$artefacts/report-picture.png"
rm -f "$shot"
size="$(python3 -c "import sys, xml.etree.ElementTree as E; r = E.parse(sys.argv[1]).getroot(); print(r.get('width') + ',' + r.get('height'))" "$work/report.svg")"
HOME="$work" timeout 120 "$browser" --headless --no-sandbox --disable-gpu --hide-scrollbars \
  --user-data-dir="$work/profile" --window-size="$size" --screenshot="$shot" "file://$work/report.svg" \
  >"$work/browser.log" 2>&1 || { cat "$work/browser.log"; echo "FAIL: chromium failed"; exit 1; }
[ -s "$shot" ] || { echo "FAIL: no screenshot"; exit 1; }
# The title line's text is drawn dark on white, and the map holds the fault colour.
darkest="$(convert "$shot" -crop 600x70+0+0 -colorspace Gray -format '%[fx:minima]' info:)"
python3 -c "import sys; sys.exit(0 if float('$darkest') < 0.3 else 1)" || { echo "FAIL: no text in $shot ($darkest)"; exit 1; }
# Within the map, everything but the fault colour (within what scaling blends) is made black:
# something stays.
map="$(python3 -c "
import sys, xml.etree.ElementTree as E
i = E.parse(sys.argv[1]).getroot().find('.//{http://www.w3.org/2000/svg}image')
x, y, w, h = (float(i.get(k)) for k in ('x', 'y', 'width', 'height'))
print(f'{int(w) - 4}x{int(h) - 4}+{int(x) + 2}+{int(y) + 2}')" "$work/report.svg")"
faulty="$(convert "$shot" -crop "$map" -fuzz 12% -fill black +opaque '#E6006E' -colorspace Gray -format '%[fx:maxima]' info:)"
python3 -c "import sys; sys.exit(0 if float('$faulty') > 0.2 else 1)" || { echo "FAIL: no fault colour in $shot"; exit 1; }
echo "rendered: $shot"
