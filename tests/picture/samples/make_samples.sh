#!/usr/bin/env bash
# Makes the sample pictures of the picture table with the encoders Debian
# ships: ImageMagick, libjpeg-turbo's cjpeg and jpegtran, and Python's PIL
# (apt-get install imagemagick libjpeg-turbo-progs python3-pil). Run it in
# this folder; the files are committed, so tests need none of these tools.
#
# Every picture is 62 x 46 and split into four quadrants of one colour each
# (top left, top right, bottom left, bottom right). The test reads each
# quadrant at a point whose 16 x 16 JPEG block lies wholly inside it.
set -euo pipefail
cd "$(dirname "$0")"
python=/usr/bin/python3
convert=/usr/bin/convert
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# quadrants.ppm / .png: orange, dark green, blue, white. grey.png: four
# grey levels. black-white.png: black, white, white, black.
"$python" - "$work" <<'PY'
import sys
from PIL import Image
work = sys.argv[1]
def quadrants(mode, colours, name):
    image = Image.new(mode, (62, 46))
    for y in range(46):
        for x in range(62):
            image.putpixel((x, y), colours[(y >= 23) * 2 + (x >= 31)])
    image.save(f"{work}/{name}")
    return image
rgb = quadrants("RGB", [(255, 140, 0), (0, 100, 0), (0, 0, 255), (255, 255, 255)], "quadrants.png")
rgb.save(f"{work}/quadrants.ppm")
# The same quadrants turned a quarter of the way round, for a second and third frame.
quadrants("RGB", [(0, 100, 0), (255, 255, 255), (255, 140, 0), (0, 0, 255)], "turned.png")
quadrants("RGB", [(255, 255, 255), (0, 0, 255), (0, 100, 0), (255, 140, 0)], "turned-twice.png")
quadrants("L", [0, 85, 170, 255], "grey.png")
quadrants("1", [0, 255, 255, 0], "black-white.png")
PY

# GIF
"$convert" "$work/quadrants.png" GIF87:gif87a.gif
"$convert" "$work/quadrants.png" GIF:gif89a.gif
"$convert" "$work/quadrants.png" -interlace GIF gif-interlaced.gif
"$convert" -delay 10 "$work/quadrants.png" -delay 50 "$work/turned.png" -delay 200 "$work/turned-twice.png" -loop 0 gif-delays.gif
"$python" - "$work" <<'PY'
import sys
from PIL import Image
work = sys.argv[1]
frames = [Image.open(f"{work}/{name}.png").convert("RGB") for name in ("quadrants", "turned")]
# Each frame with a colour table of its own and no global one.
frames = [frame.quantize(colors=4) for frame in frames]
frames[0].save("gif-local-tables.gif", save_all=True, append_images=frames[1:], duration=[300, 700], loop=0,
               include_color_table=True, optimize=False)
# Transparent top right: index of dark green made transparent.
single = Image.open(f"{work}/quadrants.png").convert("RGB").quantize(colors=4)
green = single.getpixel((40, 10))
single.save("gif-transparent.gif", transparency=green)
PY

# PNG
"$python" - "$work" <<'PY'
import sys
from PIL import Image
work = sys.argv[1]
Image.open(f"{work}/quadrants.png").convert("RGB").quantize(colors=4).save("png-palette.png", bits=2)
Image.open(f"{work}/grey.png").save("png-grey.png")
Image.open(f"{work}/black-white.png").save("png-grey-1bit.png")
grey = Image.open(f"{work}/grey.png")
alpha = Image.new("L", grey.size)
for y in range(46):
    for x in range(62):
        alpha.putpixel((x, y), [255, 128, 0, 255][(y >= 23) * 2 + (x >= 31)])
Image.merge("LA", (grey, alpha)).save("png-grey-alpha.png")
# Transparency by a tRNS chunk: the palette entry of dark green, and the grey level 85.
palette = Image.open(f"{work}/quadrants.png").convert("RGB").quantize(colors=4)
palette.save("png-palette-trns.png", transparency=palette.getpixel((40, 10)))
grey.save("png-grey-trns.png", transparency=85)
PY
"$convert" "$work/quadrants.png" -depth 16 PNG48:png-16bit.png
"$convert" "$work/quadrants.png" -interlace PNG PNG24:png-interlaced.png
"$convert" "$work/quadrants.png" -interlace PNG -depth 16 -alpha on PNG64:png-16bit-alpha-interlaced.png

# JPEG
cjpeg -quality 90 -outfile jpeg-baseline.jpg "$work/quadrants.ppm"
cjpeg -quality 90 -progressive -outfile jpeg-progressive.jpg "$work/quadrants.ppm"
cjpeg -quality 90 -restart 1B -outfile jpeg-restart.jpg "$work/quadrants.ppm"
cjpeg -quality 90 -sample 1x1 -outfile jpeg-444.jpg "$work/quadrants.ppm"
cjpeg -quality 90 -grayscale -outfile jpeg-grey.jpg "$work/quadrants.ppm"
jpegtran -progressive -restart 2 -outfile jpeg-progressive-restart.jpg jpeg-baseline.jpg
"$convert" "$work/quadrants.png" -colorspace CMYK -quality 90 jpeg-cmyk.jpg

# Each file says what it is.
"$python" - <<'PY'
import struct
def gif_blocks(name):
    data = open(name, "rb").read()
    flags = data[10]
    at = 13 + (3 * (2 << (flags & 7)) if flags & 0x80 else 0)
    images = []
    while data[at] != 0x3b:
        if data[at] == 0x21:
            at += 2
        else:
            images.append(data[at + 9])
            at += 10 + (3 * (2 << (data[at + 9] & 7)) if data[at + 9] & 0x80 else 0) + 1
        while data[at]:
            at += data[at] + 1
        at += 1
    return data[:6], bool(flags & 0x80), images
assert gif_blocks("gif87a.gif")[0] == b"GIF87a"
assert gif_blocks("gif89a.gif")[0] == b"GIF89a"
assert gif_blocks("gif-interlaced.gif")[2][0] & 0x40
header, global_table, images = gif_blocks("gif-local-tables.gif")
assert len(images) == 2 and all(flags & 0x80 for flags in images), images
def png_header(name):
    data = open(name, "rb").read()
    return struct.unpack(">IIBBBBB", data[16:29])
assert png_header("png-palette.png")[2:4] == (2, 3)
assert png_header("png-grey.png")[2:4] == (8, 0)
assert png_header("png-grey-1bit.png")[2:4] == (1, 0)
assert png_header("png-grey-alpha.png")[2:4] == (8, 4)
for name, colour_type in {"png-palette-trns.png": 3, "png-grey-trns.png": 0}.items():
    assert png_header(name)[3] == colour_type and b"tRNS" in open(name, "rb").read(), name
assert png_header("png-16bit.png")[2:4] == (16, 2)
assert png_header("png-interlaced.png")[6] == 1
assert png_header("png-16bit-alpha-interlaced.png")[2:4] == (16, 6) and png_header("png-16bit-alpha-interlaced.png")[6] == 1
for name, markers in {"jpeg-progressive.jpg": [b"\xff\xc2"], "jpeg-restart.jpg": [b"\xff\xdd", b"\xff\xd0"],
                      "jpeg-cmyk.jpg": [b"Adobe"], "jpeg-progressive-restart.jpg": [b"\xff\xc2", b"\xff\xdd"]}.items():
    data = open(name, "rb").read()
    assert all(marker in data for marker in markers), name
PY
ls -l ./*.gif ./*.png ./*.jpg
