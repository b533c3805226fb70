#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets into fuzz/corpus/<target>/, from the sample BBS
in examples/ and a few small requests of every kind. Run it again after changing it; the files
it writes are committed. The inputs named finding-* beside them are findings of the fuzz
targets, kept as seeds; this script leaves them alone."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
EXAMPLES = os.path.join(HERE, "..", "examples")
CORPUS = os.path.join(HERE, "corpus")
MARK = b"\n@@ "


def counted(value: bytes, width: int) -> bytes:
    return bytes([min(len(value), width)]) + value[:width].ljust(width, b" ")


def record(number, to_call=b"WP", from_call=b"Q1ABC", subject=b"", to_bbs=b"", status=0):
    r = struct.pack("<H", number) + b"B" + bytes([status, 0]) + struct.pack("<i", 0)
    r += counted(to_call, 6) + counted(to_bbs, 10) + counted(b"", 32)
    r += counted(from_call, 6) + counted(b"Q0OTHR", 10) + counted(b"#NRW.DEU.EU", 32)
    r += bytes(range(1, 12)) + counted(b"%d_Q0OTHR" % number, 12) + bytes(range(200, 208))
    r += counted(subject, 128)
    assert len(r) == 272
    return r


def lines(*items: bytes) -> bytes:
    return b"".join(item + b"\r\n" for item in items)


PARMS = lines(b";BBWPAG_DIR=WP\\", b";FWD_WP_TO_BBS=Q0HUB.#NRW WP", b"BB_SIGN=Q0BBS",
              b"BB_ADDR=Q0BBS", b"BB_HIER_ADDR=.#NRW.DEU.EU", b"BID_SIGN=Q0BBS",
              b"H_LOOKUP_FILE=X", b"MSG_FILE=MSG\\MAIL.IDX", b"MSG_DIR=MSG\\",
              b"SEND_WP_TO_BBS=Q0WPS")
WP_L = lines(b"C~N0CALL Q~Q0BBS O~12/01/26 E~12/01/27 N~Pat Z~12345 L~Sample town")


def read(path):
    with open(path, "rb") as f:
        return f.read()


def bbs_files(root):
    """The files of a BBS directory, by DOS name."""
    files = {}
    for directory, _, names in os.walk(root):
        for name in sorted(names):
            full = os.path.join(directory, name)
            files[os.path.relpath(full, root).replace(os.sep, "\\")] = read(full)
    return files


def packed(files, tail=b""):
    out = tail
    for name, content in files.items():
        out += MARK + name.encode() + b"\n" + content
    return out


def write(target, name, data: bytes):
    os.makedirs(os.path.join(CORPUS, target), exist_ok=True)
    with open(os.path.join(CORPUS, target, name), "wb") as f:
        f.write(data)


def small_bbs(messages, texts, extra=None):
    files = {"PARMS.BB": PARMS, "WP\\0L.WP": WP_L,
             "MSG\\MAIL.IDX": record(1, b"SYSOP") + b"".join(messages)}
    for number, text in texts.items():
        files["MSG\\BB%d.MSG" % number] = text
    files.update(extra or {})
    return files


def main():
    sample = os.path.join(EXAMPLES, "bbs")
    groups = os.path.join(EXAMPLES, "bbs-groups")

    write("parms", "sample", read(os.path.join(sample, "PARMS.BB")))
    write("parms", "groups", read(os.path.join(groups, "PARMS.BB")))
    write("parms", "short", PARMS)

    index = read(os.path.join(sample, "MSG", "MAIL.IDX"))
    for n in range(len(index) // 272):
        write("index_record", "sample-%d" % (n + 1), index[n * 272:(n + 1) * 272] + b"N0CALL")

    for name, text in bbs_files(os.path.join(sample, "MSG")).items():
        if name.endswith(".MSG"):
            write("message_text", "query-" + name, b"\0" + text)
    write("message_text", "routing", b"\0" + lines(
        b"R:261201/0930z @:Q0OTHR.#NRW.DEU.EU #:1234 $:7731_Q0OTHR", b"", b"n0call",
        b"? q1abl", b"HELLO", b"73 de q2xyz"))
    write("message_text", "update", b"\1" + lines(b"N0CALL"))

    for name, content in bbs_files(os.path.join(sample, "WP")).items():
        first = content.split(b" ")[0][2:]
        write("wp_entry", "sample-" + name, first + b"\n" + content)
    write("wp_entry", "missing-tags", b"N0CALL\n" + lines(b"C~N0CALX N~A", b"C~N0CALL L~x y"))

    write("run", "sample", packed(bbs_files(sample)))
    write("run", "groups", packed(bbs_files(groups)))
    write("run", "found-and-forwarded", packed(small_bbs(
        [record(100), record(101, subject=b"I Q1ABC")],
        {100: lines(b"N0CALL", b"Q2XYZ", b"HELLO"), 101: b""})))
    write("run", "restart", packed(small_bbs(
        [record(100), record(101, status=40), record(102, b"ALL")],
        {100: lines(b"N0CALL"), 102: lines(b"N0CALL")},
        {"WP\\LAST.WPS": b" 101\r\n"}), b"R 5"))
    write("run", "abandon-and-fifo", packed(small_bbs(
        [record(100), record(101)],
        {100: lines(b"N0CALL/P"), 101: lines(b"Q1AB.", b"N0CALL")},
        {"|WP\\0B.WP": b""})))


if __name__ == "__main__":
    main()
