#!/usr/bin/env python3
"""The committed images are exactly what tools/draw-images draws, in the
formats and sizes the monitors rely on."""
import filecmp
import os
import struct
import subprocess
import sys
import tempfile

draw, resources = sys.argv[1], sys.argv[2]

EXPECTED = {
    # name: (kind, width, height, bits)
    "W3_b256.bmp": ("bmp", 75, 60, 24),
    "W3_y256.bmp": ("bmp", 75, 60, 24),
    "W3_r256.bmp": ("bmp", 75, 60, 24),
    "oemSetup.ico": ("ico", 48, 48, 32),
    "images/heart.png": ("png", 32, 32, 8),
    "images/trash.png": ("png", 31, 31, 8),
    "images/bad.png": ("png", 22, 22, 8),
    "images/k100.png": ("png", 33, 59, 8),
}


def header(path, kind):
    data = open(path, "rb").read()
    if kind == "bmp":
        assert data[:2] == b"BM", path
        w, h, planes, bits, compression = struct.unpack_from("<iiHHI", data, 18)
        assert compression == 0, path
        return w, h, bits
    if kind == "png":
        assert data[:8] == b"\x89PNG\r\n\x1a\n", path
        w, h, bits = struct.unpack_from(">IIB", data, 16)
        return w, h, bits
    reserved, kind_, count = struct.unpack_from("<HHH", data, 0)
    assert (reserved, kind_, count) == (0, 1, 1), path
    w, h, _, _, _, bits = struct.unpack_from("<BBBBHH", data, 6)
    return w, h, bits


failures = []
with tempfile.TemporaryDirectory() as out:
    subprocess.run([sys.executable, draw, out], check=True)
    for name, (kind, w, h, bits) in EXPECTED.items():
        committed = os.path.join(resources, name)
        if not filecmp.cmp(committed, os.path.join(out, name), shallow=False):
            failures.append(f"{name}: differs from what tools/draw-images draws")
        got = header(committed, kind)
        if got != (w, h, bits):
            failures.append(f"{name}: {got}, expected {(w, h, bits)}")

for f in failures:
    print(f)
print(f"{len(EXPECTED) - len(failures)} passed, {len(failures)} failed")
sys.exit(1 if failures else 0)
