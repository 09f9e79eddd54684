#!/usr/bin/env python3
"""Writes the fuzz targets' seed corpora into fuzz/corpus/<target>/.

The seeds are committed; run this again only to change them. Each seed uses
the input layout its target describes at the top of its source file."""
import os
import struct
import sys
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
MAGIC = struct.pack("<I", 0x4AD84E21)


def header(template):
    return MAGIC + template + b"\0"


def record(name, content):
    return MAGIC + struct.pack("<I", len(content)) + name + b"\0" + content


def end():
    return MAGIC + struct.pack("<I", 0)


def records(template, files):
    return header(template) + b"".join(record(n, c) for n, c in files) + end()


STUB = b"MZ-KELVAST-FUZZ-STUB"


def launcher_file(stream, stub=STUB):
    return stub + stream + struct.pack("<I", len(stub))


def payload_seeds():
    shipped = records(b"%s\\install.exe", [
        (b"INSTALL.MSG", b"[Install]\r\nTitle=Kelvast 1.0\r\nProlog=Please wait\r\n"),
        (b"INSTALL.EXE", b"MZ" + bytes(range(64))),
        (b"INSTALL.IDX", b"\x01\x02\x03\x04" * 8),
    ])
    seeds = {
        # byte 0 % 4 >= 2: records, compressed at level byte0 / 4 % 10
        "records-shipped": bytes([2 + 4 * 9]) + shipped,
        "records-empty": bytes([2]) + records(b"", []),
        "records-three-conversions": bytes([3 + 4 * 6]) + records(b"%s %s %s %%", [(b"a", b"x")]),
        "records-dot-name": bytes([2 + 4 * 1]) + records(b"#%s\\readme.txt", [(b".hidden", b"h"), (b"readme.txt", b"r")]),
        "records-case-clash": bytes([2 + 4 * 5]) + records(b"cmd", [(b"Name", b"one"), (b"NAME", b"second")]),
        "records-bad-name": bytes([2]) + records(b"%s", [(b"..", b"x")]),
        "records-trailing": bytes([2]) + records(b"%s", [(b"f", b"1")]) + b"junk",
        "records-short": bytes([2]) + shipped[:60],
        # byte 0 % 4 == 1: the compressed stream itself
        "stream-shipped": bytes([1]) + zlib.compress(shipped, 9),
        "stream-stored": bytes([1]) + zlib.compress(records(b"%s\\x", [(b"x", b"y" * 40)]), 0),
        # byte 0 % 4 == 0: the whole file
        "file-shipped": bytes([0]) + launcher_file(zlib.compress(shipped, 6)),
        "file-bad-trailer": bytes([0]) + STUB + zlib.compress(records(b"%s", [])) + struct.pack("<I", 0xFFFFFFF0),
        "file-tiny": bytes([0]) + b"\x01\x02",
    }
    return seeds


def messages_seeds():
    shipped = (b"[Install]\r\nTitle=Kelvast 1.0\r\nProlog=Installation is being prepared, please wait...\r\n"
               b"ReadErr=Cannot read %s\r\nWriteErr=Cannot write %s\r\nBadData=The file %s is damaged\r\n"
               b"MemErr=Not enough memory\r\n")
    return {
        "shipped-prolog": bytes([4, 0]) + shipped,
        "shipped-readerr-argument": bytes([5, 3]) + shipped,
        "quoted-and-comments": bytes([6, 1]) + b"; comment\n[ install ]\n  title = \"Quoted Title\"  \nprolog='x'\n",
        "two-sections": bytes([7, 4]) + b"[Other]\nBadData=no\n[Install]\nBadData=%%%s%s%%\n[Install]\nBadData=later\n",
        "no-section": bytes([3, 2]) + b"ReadErr=outside\n",
        "long-value": bytes([2, 5]) + b"[Install]\nMemErr=" + b"m" * 400 + b"\n",
        "empty-key": bytes([6, 7]) + b"[Install]\n=empty key\nA=B=C\n",
        "long-folder": bytes([6, 0x80]) + shipped,
    }


def with_dictionary(data, dictionary):
    z = zlib.compressobj(zdict=dictionary)
    return z.compress(data) + z.flush()


def expand_seeds():
    text = b"Quorvant sample engine " * 40
    return {
        "whole-level9": bytes([0, 0]) + zlib.compress(text, 9),
        "one-byte-reads": bytes([1, 0]) + zlib.compress(text, 6),
        "varying-reads": bytes([4, 0]) + zlib.compress(bytes(range(256)) * 64, 1),
        "short-write": bytes([8, 0]) + zlib.compress(bytes(20000), 9),
        "round-trip": bytes([16 | 2, 7]) + text,
        "trailing-bytes": bytes([0, 0]) + zlib.compress(b"abc") + b"tail",
        "cut-short": bytes([3, 0]) + zlib.compress(text, 9)[:-9],
        "dictionary": bytes([0, 0]) + with_dictionary(b"dict dict", b"dict"),
        "stored": bytes([2, 0]) + zlib.compress(b"stored" * 100, 0),
    }


def format_seeds():
    return {
        # byte 0 even: a template, byte 0 / 2 % 3 the work folder
        "template-shipped": bytes([0]) + b"%s\\install.exe",
        "template-three": bytes([2]) + b"\"%s\\a b.exe\" %s %s %%",
        "template-long-folder": bytes([4]) + b"%s" * 2 + b"x" * 40,
        "template-refused": bytes([0]) + b"%d %s",
        "template-document": bytes([2]) + b"#%s\\readme.txt",
        # byte 0 odd: byte 1 a buffer size, the rest a format
        "format-mixed": bytes([1, 255]) + b"%s|%-8d|%08X|%#x|%.3s|%c|%hu|%li|%5.2d",
        "format-unknown": bytes([1, 20]) + b"%n %p %q %+d %l%%",
        "format-wide": bytes([1, 3]) + b"%999999s and %.99999d",
        "format-trailing-percent": bytes([1, 200]) + b"100%",
        "format-many": bytes([1, 100]) + b"%s%s%s%s%s%s%s%s%d%d",
    }


def main():
    sets = {
        "payload": payload_seeds(),
        "pack_list": payload_seeds(),
        "messages": messages_seeds(),
        "expand": expand_seeds(),
        "format": format_seeds(),
    }
    for target, seeds in sets.items():
        folder = os.path.join(HERE, "corpus", target)
        os.makedirs(folder, exist_ok=True)
        for old in os.listdir(folder):
            os.remove(os.path.join(folder, old))
        for name, data in seeds.items():
            with open(os.path.join(folder, name), "wb") as out:
                out.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main())
