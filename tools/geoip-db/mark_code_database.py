#!/usr/bin/env python3
"""Copies a country database whose records are code maps ({"country_code": "US"}) and names its type
"Meta-geoip0" in the metadata, the type under which the client reads such records."""
import sys

MARKER = b"\xab\xcd\xefMaxMind.com"
KEY = b"\x4ddatabase_type"  # the key: a UTF-8 string of 13 bytes
NEW_TYPE = b"Meta-geoip0"


def main(source: str, target: str) -> int:
    data = open(source, "rb").read()
    start = data.rfind(MARKER)
    if start < 0:
        print("no metadata marker in " + source, file=sys.stderr)
        return 1
    meta = data[start + len(MARKER):]
    at = meta.find(KEY)
    if at < 0 or meta.find(KEY, at + 1) >= 0:
        print("database_type not found exactly once", file=sys.stderr)
        return 1
    value_at = at + len(KEY)
    control = meta[value_at]
    if control >> 5 != 2 or (control & 0x1F) >= 29:
        print("database_type is not a short string", file=sys.stderr)
        return 1
    old_end = value_at + 1 + (control & 0x1F)
    replaced = meta[:value_at] + bytes([0x40 | len(NEW_TYPE)]) + NEW_TYPE + meta[old_end:]
    with open(target, "wb") as out:
        out.write(data[: start + len(MARKER)] + replaced)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
