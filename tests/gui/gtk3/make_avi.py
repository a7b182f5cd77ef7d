"""Tiny AVI clips for the Animation tests: make_avi.py OUT KIND [FRAME ...]
KIND raw: 16 x 16 frames of 24 bits, rows from the bottom, each FRAME two
colours RRGGBB/RRGGBB (the top half, the bottom half); mjpeg: each FRAME a
JPEG file; raw+sound: the raw clip with an audio stream besides."""
import struct
import sys

W = H = 16


def chunk(fourcc, data):
    return fourcc + struct.pack('<I', len(data)) + data + (b'\0' if len(data) % 2 else b'')


def riff_list(kind, *parts):
    return chunk(b'LIST', kind + b''.join(parts))


def raw_frame(spec):
    top, bottom = (bytes.fromhex(c)[::-1] for c in spec.split('/'))  # stored B G R
    rows = [top if y < H // 2 else bottom for y in range(H)]
    return b''.join(r * W for r in reversed(rows))


def main():
    out, kind, frames = sys.argv[1], sys.argv[2], sys.argv[3:]
    mjpeg = kind == 'mjpeg'
    data = [open(f, 'rb').read() for f in frames] if mjpeg else [raw_frame(f) for f in frames]
    sound = kind.endswith('+sound')
    avih = struct.pack('<10I', 100000, 0, 0, 0x10, len(data), 0, 2 if sound else 1, 0, W, H) + b'\0' * 16
    strh = b'vids' + (b'MJPG' if mjpeg else b'DIB ') + b'\0' * 48
    strf = struct.pack('<IiiHH4sIiiII', 40, W, H, 1, 24, b'MJPG' if mjpeg else b'\0\0\0\0', 0, 0, 0, 0, 0)
    streams = [riff_list(b'strl', chunk(b'strh', strh), chunk(b'strf', strf))]
    if sound:
        wave = struct.pack('<HHIIHHH', 1, 1, 8000, 8000, 1, 8, 0)
        streams.append(riff_list(b'strl', chunk(b'strh', b'auds' + b'\0' * 52), chunk(b'strf', wave)))
    hdrl = riff_list(b'hdrl', chunk(b'avih', avih), *streams)
    movi = riff_list(b'movi', *[chunk(b'00dc' if mjpeg else b'00db', d) for d in data])
    body = b'AVI ' + hdrl + movi
    open(out, 'wb').write(b'RIFF' + struct.pack('<I', len(body)) + body)


main()
