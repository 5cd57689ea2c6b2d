#!/usr/bin/env python3
"""Writes the seed corpus: small valid Intel HEX files in the line forms the
reader takes."""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "bench"))
import hexgen  # noqa: E402

out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")
os.makedirs(out, exist_ok=True)
data = bytes(range(48))


def write(name, lines, eol="\r\n"):
    hexgen.write_hex(os.path.join(out, name), lines, eol)


flash = hexgen.hex_lines([(0x08000000, data)], entry=0x08000101)
write("crlf.hex", flash)
write("lf.hex", flash, "\n")
write("cr.hex", flash, "\r")
write("lower.hex", [line.lower() for line in flash])
write("segment.hex", hexgen.hex_lines([(0x0001FFF0, data)], segment=True))
write("rec255.hex", hexgen.hex_lines([(0x20000000, bytes(range(255)))], width=255))
# Two blocks (a gap), a blank line, a trailing blank, no end-of-file record.
gap = hexgen.hex_lines([(0x08000000, data[:16]), (0x08000020, data[16:])])[:-1]
write("blocks.hex", gap[:2] + [""] + [gap[2] + " "] + gap[3:])
# 64 KiB boundary inside a record: the address goes on above it.
write("wrap.hex", [hexgen.record(0x04, 0, b"\x08\x00"), hexgen.record(0x00, 0xFFF8, data[:16]),
                   hexgen.record(0x01, 0, b"")])
# 256 one-byte blocks: one more than the tables hold, so the load stops.
write("blocks256.hex", [hexgen.record(0x00, 2 * i, b"\x5a") for i in range(256)]
      + [hexgen.record(0x01, 0, b"")])
