"""Intel HEX writer in the form objcopy gives: 16-byte data records, an
extended linear address record at the start and at every 64 KiB boundary,
an optional start linear address record, then the end-of-file record."""

import random


def record(rtype, offset, data):
    body = bytes([len(data), (offset >> 8) & 0xFF, offset & 0xFF, rtype]) + bytes(data)
    check = (-sum(body)) & 0xFF
    return ":" + (body + bytes([check])).hex().upper()


def hex_lines(chunks, entry=None, width=16, segment=False):
    """chunks: list of (address, bytes). Returns the record lines."""
    lines = []
    base = None
    for address, data in chunks:
        pos = 0
        while pos < len(data):
            addr = address + pos
            if base is None or addr - base >= 0x10000 or addr < base:
                if segment:
                    base = addr & ~0xF
                    lines.append(record(0x02, 0, (base >> 4).to_bytes(2, "big")))
                else:
                    base = addr & ~0xFFFF
                    lines.append(record(0x04, 0, (base >> 16).to_bytes(2, "big")))
            offset = addr - base
            n = min(width, len(data) - pos, 0x10000 - offset)
            lines.append(record(0x00, offset, data[pos : pos + n]))
            pos += n
    if entry is not None:
        lines.append(record(0x05, 0, entry.to_bytes(4, "big")))
    lines.append(record(0x01, 0, b""))
    return lines


def program_bytes(size, seed):
    """Reproducible random content."""
    return random.Random(seed).randbytes(size)


def write_hex(path, lines, eol="\r\n"):
    with open(path, "w", newline="") as f:
        f.write("".join(line + eol for line in lines))
