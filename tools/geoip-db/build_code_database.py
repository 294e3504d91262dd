#!/usr/bin/env python3
"""Builds the shipped country database: a MaxMind DB of type "Meta-geoip0" whose every record is the
two-letter country code as a text, the form the proxy core reads. The search tree of the source database
(records that are maps holding "country_code") is kept node for node; only its data records are replaced.

usage: build_code_database.py SOURCE.mmdb TARGET"""
import os
import sys

MARKER = b"\xab\xcd\xefMaxMind.com"
SEPARATOR = 16  # zero bytes between the search tree and the data section


class FormatError(Exception):
    pass


class Decoder:
    """Reads values of a data section (pointers are relative to its start)."""

    def __init__(self, data: bytes):
        self.data = data

    def _size(self, ctrl: int, at: int):
        size = ctrl & 0x1F
        if size < 29:
            return size, at
        extra = size - 28
        value = int.from_bytes(self.data[at:at + extra], "big")
        return (29, 285, 65821)[extra - 1] + value, at + extra

    def decode(self, at: int):
        """The value at `at` and the offset after it (a pointer ends after its own bytes)."""
        ctrl = self.data[at]
        at += 1
        kind = ctrl >> 5
        if kind == 1:
            ss = (ctrl >> 3) & 3
            vvv = ctrl & 7
            raw = self.data[at:at + ss + 1]
            at += ss + 1
            if ss == 3:
                target = int.from_bytes(raw, "big")
            else:
                target = (vvv << (8 * (ss + 1))) | int.from_bytes(raw, "big")
                target += (0, 2048, 526336)[ss]
            return self.decode(target)[0], at
        if kind == 0:
            kind = 7 + self.data[at]
            at += 1
        size, at = self._size(ctrl, at)
        if kind == 2:
            return self.data[at:at + size].decode("utf-8"), at + size
        if kind in (5, 6, 9, 10):
            return int.from_bytes(self.data[at:at + size], "big"), at + size
        if kind == 8:
            return int.from_bytes(self.data[at:at + size], "big", signed=size == 4), at + size
        if kind == 4:
            return bytes(self.data[at:at + size]), at + size
        if kind == 3 or kind == 15:
            return None, at + size  # floating point: never needed here
        if kind == 14:
            return bool(size), at
        if kind == 7:
            out = {}
            for _ in range(size):
                key, at = self.decode(at)
                out[key], at = self.decode(at)
            return out, at
        if kind == 11:
            items = []
            for _ in range(size):
                item, at = self.decode(at)
                items.append(item)
            return items, at
        raise FormatError("unsupported data type %d" % kind)


def _control(kind: int, size: int) -> bytes:
    if size < 29:
        head, tail = size, b""
    elif size < 285:
        head, tail = 29, bytes([size - 29])
    elif size < 65821:
        head, tail = 30, (size - 285).to_bytes(2, "big")
    else:
        head, tail = 31, (size - 65821).to_bytes(3, "big")
    if kind <= 7:
        return bytes([(kind << 5) | head]) + tail
    return bytes([head, kind - 7]) + tail


def encode_text(text: str) -> bytes:
    raw = text.encode("utf-8")
    return _control(2, len(raw)) + raw


def encode_uint(kind: int, value: int) -> bytes:
    raw = value.to_bytes((value.bit_length() + 7) // 8, "big") if value else b""
    return _control(kind, len(raw)) + raw


def encode_map(entries) -> bytes:
    out = _control(7, len(entries))
    for key, value in entries:
        out += encode_text(key) + value
    return out


def encode_text_list(items) -> bytes:
    return _control(11, len(items)) + b"".join(encode_text(i) for i in items)


def read_records(tree: bytes, index: int, record_size: int):
    if record_size == 24:
        at = index * 6
        return int.from_bytes(tree[at:at + 3], "big"), int.from_bytes(tree[at + 3:at + 6], "big")
    if record_size == 28:
        at = index * 7
        middle = tree[at + 3]
        left = ((middle & 0xF0) << 20) | int.from_bytes(tree[at:at + 3], "big")
        right = ((middle & 0x0F) << 24) | int.from_bytes(tree[at + 4:at + 7], "big")
        return left, right
    at = index * 8
    return int.from_bytes(tree[at:at + 4], "big"), int.from_bytes(tree[at + 4:at + 8], "big")


def write_records(out: bytearray, index: int, record_size: int, left: int, right: int) -> None:
    if record_size == 24:
        out[index * 6:index * 6 + 6] = left.to_bytes(3, "big") + right.to_bytes(3, "big")
    elif record_size == 28:
        at = index * 7
        out[at:at + 3] = (left & 0xFFFFFF).to_bytes(3, "big")
        out[at + 3] = ((left >> 20) & 0xF0) | ((right >> 24) & 0x0F)
        out[at + 4:at + 7] = (right & 0xFFFFFF).to_bytes(3, "big")
    else:
        out[index * 8:index * 8 + 8] = left.to_bytes(4, "big") + right.to_bytes(4, "big")


def code_of(record) -> str:
    """The record's two-letter code in upper case, or "" when it has none."""
    code = record.get("country_code") if isinstance(record, dict) else None
    if not isinstance(code, str):
        return ""
    code = code.strip().upper()
    return code if len(code) == 2 and code.isascii() and code.isalpha() else ""


def build(source: bytes) -> bytes:
    start = source.rfind(MARKER)
    if start < 0:
        raise FormatError("no metadata marker")
    meta, _ = Decoder(source[start + len(MARKER):]).decode(0)
    node_count = meta["node_count"]
    record_size = meta["record_size"]
    if record_size not in (24, 28, 32):
        raise FormatError("record size %d" % record_size)
    tree_size = node_count * record_size * 2 // 8
    tree = source[:tree_size]
    data = Decoder(source[tree_size + SEPARATOR:start])

    codes = {}  # code -> offset in the new data section
    section = bytearray()
    by_old = {}  # record value in the source -> record value in the result

    def remap(value: int) -> int:
        if value <= node_count:
            return value  # a node, or "no data"
        known = by_old.get(value)
        if known is not None:
            return known
        record, _ = data.decode(value - node_count - SEPARATOR)
        code = code_of(record)
        if not code:
            new = node_count
        else:
            if code not in codes:
                codes[code] = len(section)
                section.extend(encode_text(code))
            new = node_count + SEPARATOR + codes[code]
        by_old[value] = new
        return new

    out = bytearray(tree)
    for index in range(node_count):
        left, right = read_records(tree, index, record_size)
        write_records(out, index, record_size, remap(left), remap(right))
    if not codes:
        raise FormatError("no record holds a country code")

    metadata = encode_map([
        ("binary_format_major_version", encode_uint(5, meta.get("binary_format_major_version", 2))),
        ("binary_format_minor_version", encode_uint(5, meta.get("binary_format_minor_version", 0))),
        ("build_epoch", encode_uint(9, meta.get("build_epoch", 0))),
        ("database_type", encode_text("Meta-geoip0")),
        ("description", encode_map([("en", encode_text(
            "Two-letter country codes as texts, from " + str(meta.get("database_type", "a country database"))))])),
        ("ip_version", encode_uint(5, meta["ip_version"])),
        ("languages", encode_text_list([])),
        ("node_count", encode_uint(6, node_count)),
        ("record_size", encode_uint(5, record_size)),
    ])
    return bytes(out) + bytes(SEPARATOR) + bytes(section) + MARKER + metadata


def main(argv) -> int:
    if len(argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    try:
        with open(argv[1], "rb") as source:
            result = build(source.read())
    except (OSError, FormatError, KeyError, UnicodeDecodeError) as error:
        print("cannot build the country database from %s: %s" % (argv[1], error), file=sys.stderr)
        return 1
    partial = argv[2] + ".part"
    with open(partial, "wb") as out:
        out.write(result)
    os.replace(partial, argv[2])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
