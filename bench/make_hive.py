#!/usr/bin/env python3
"""Writes a .reg hive (version 5, UTF-16LE) with a record for each of N
sessions and a defaults key, for timing sessinfo over many sessions.

    bench/make_hive.py SESSIONS OUTPUT
"""
import sys

ROOT = r"HKEY_LOCAL_MACHINE\Software\Velmora"


def session_lines(number):
    names = "".join("%02x,00," % ord(c) for c in "app%d" % number) + "00,00,00,00"
    return [
        "[%s\\Orn\\Session\\%d\\Connection]" % (ROOT, number),
        '"ClientName"="client-%05d"' % number,
        '"UserName"="user%d"' % number,
        '"ClientAddress"="10.%d.%d.%d"' % (number >> 16 & 255, number >> 8 & 255, number & 255),
        '"ClientHardwareId"=dword:%08x' % number,
        '"ColorDepth"=dword:00000020',
        '"HRes"=dword:00000780',
        '"VRes"=dword:00000438',
        '"AppNames"=hex(7):' + names,
        "",
    ]


def main():
    if len(sys.argv) != 3 or not sys.argv[1].isdigit():
        sys.stderr.write("usage: make_hive.py SESSIONS OUTPUT\n")
        return 2
    lines = ["Windows Registry Editor Version 5.00", ""]
    lines += ["[%s\\GroupPolicy\\Defaults]" % ROOT, '"ColorDepth"=dword:00000018',
              '"DomainName"="CORP"', ""]
    for number in range(1, int(sys.argv[1]) + 1):
        lines += session_lines(number)
    with open(sys.argv[2], "wb") as out:
        out.write(b"\xff\xfe" + "\r\n".join(lines).encode("utf-16-le") + "\r\n".encode("utf-16-le"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
