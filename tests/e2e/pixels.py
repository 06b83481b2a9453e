"""Reading pixels of screenshots, through ImageMagick."""
import re
import subprocess


def pixel(png, x, y):
    """(red, green, blue, alpha) of one pixel, 0..255."""
    out = subprocess.run(["convert", png, "-crop", "1x1+%d+%d" % (x, y), "-depth", "8", "txt:-"],
                         capture_output=True, text=True, check=True).stdout
    m = re.search(r"\((\d+),(\d+),(\d+)(?:,(\d+))?\)", out.splitlines()[-1])
    if not m:
        raise ValueError("cannot read a pixel from %r" % out)
    r, g, b, a = m.groups()
    return int(r), int(g), int(b), int(a) if a is not None else 255
