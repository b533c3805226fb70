#!/usr/bin/env python3
"""Writes the sample BBS in examples/bbs: its parameter file, message index, message texts and
white-pages files. Run it again after changing it; the files it writes are committed."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
BBS = os.path.join(HERE, "bbs")


def counted(value: bytes, width: int) -> bytes:
    return bytes([len(value)]) + value[:width].ljust(width, b" ")


def record(number, to_call, from_call, subject, to_bbs=b"", from_bbs=b"Q0OTHR",
           from_hier=b"#NRW.DEU.EU", status=0, msg_type=b"B", size=0, to_hier=b""):
    r = struct.pack("<h", number - 65536 if number > 32767 else number)
    r += msg_type + bytes([status, 0]) + struct.pack("<i", size)
    r += counted(to_call, 6) + counted(to_bbs, 10) + counted(to_hier, 32)
    r += counted(from_call, 6) + counted(from_bbs, 10) + counted(from_hier, 32)
    r += bytes(range(1, 12))  # host bytes that are never interpreted
    r += counted(b"%d_%s" % (number, from_bbs), 12)
    r += bytes(range(200, 208))
    r += counted(subject, 128)
    assert len(r) == 272, len(r)
    return r


def write(path, data: bytes):
    full = os.path.join(BBS, path)
    os.makedirs(os.path.dirname(full), exist_ok=True)
    with open(full, "wb") as f:
        f.write(data)


def lines(*items: bytes) -> bytes:
    return b"".join(item + b"\r\n" for item in items)


PARMS = lines(
    b"; Parameter file of the host BBS (sample).",
    b"; The three settings of the white-pages server come before the host's keys:",
    b"; only the first eight counted keys are read.",
    b";BBWPAG_DIR=WP\\",
    b";FWD_WP_TO_BBS=Q0HUB.#NRW.DEU.EU WP",
    b";WP_FILE_TYPE=S",
    b"BB_SIGN=Q0BBS",
    b"BB_ADDR=Q0BBS",
    b"BB_HIER_ADDR=.#NRW.DEU.EU",
    b"BID_SIGN=Q0BBS",
    b"H_LOOKUP_FILE=HLOOKUP.DAT",
    b"MSG_FILE=MSG\\MAIL.IDX",
    b"MSG_DIR=MSG\\",
    b"SEND_WP_TO_BBS=Q0WPS",
)

ROUTING = [
    b"R:261201/0930z @:Q0OTHR.#NRW.DEU.EU #:1234 $:7731_Q0OTHR [Sample town] Z:99999",
    b"R:261201/0928z @:Q1ABC.#NRW.DEU.EU #:88",
]

MESSAGES = [
    # number, record fields, text (None: no text file)
    (100, dict(to_call=b"ALL", from_call=b"Q1ABC", subject=b"Club meeting on Friday"),
     lines(b"The club meets on Friday at 8 pm.")),
    (101, dict(to_call=b"WP", from_call=b"Q1ABC", subject=b""),
     lines(*ROUTING, b"", b"N0CALL", b"Q2XYZ", b"hello there", b"?q4ghi", b"73 de Q1ABC")),
    (102, dict(to_call=b"wp", from_call=b"Q5JKL", from_bbs=b"Q0BBS", subject=b"i q4ghi"),
     lines(b"update form: the subject is the query")),
    # An empty text: a query that reached no request (a text that is not there is told to the
    # sysop as well).
    (103, dict(to_call=b"WPAGE", from_call=b"Q6MNO", subject=b"Query"), b""),
    (104, dict(to_call=b"WP", from_call=b"Q7PQR", subject=b"Q", status=40),
     lines(b"N0CALL")),
    (105, dict(to_call=b"REQWP", from_call=b"Q8STU", to_bbs=b"Q0HUB", subject=b"Q"),
     lines(b"N0CALL")),
    (106, dict(to_call=b"REQWP", from_call=b"Q9VWX", to_bbs=b"q0bbs", subject=b"q please"),
     lines(*ROUTING[1:], b"q9dup", b"Q3DEF", b"Q2XY.")),
    (107, dict(to_call=b"WP", from_call=b"Q1ABC", subject=b"I Q0NONE"), lines(b"x")),
    (108, dict(to_call=b"WP", from_call=b"Q2BCD", subject=b"I QRZ"), b""),
    (109, dict(to_call=b"WP", from_call=b"Q3EFG", subject=b"Q"),
     lines(b"N0CALL", b"N0CALL/P")),
]

ENTRIES = {
    # by the last two characters of the callsign
    "LL": lines(b"C~N0CALL Q~Q0BBS O~12/01/26 E~12/01/27 N~Pat Z~99999 L~Sample town"),
    "HI": lines(b"C~Q4GHI Q~Q0HUB N~Alex L~Hill farm, near the river   "),
    "UP": lines(b"C~Q9DUP Q~Q0FIRST N~First"),
    "EF": lines(b"C~Q3DEF Z~12345 N~Kim L~Old mill E~01/01/28 O~11/30/26"),
}


# The group digit of a callsign's second-to-last character when the file type is not S.
GROUPS = {**{c: "0" for c in "0123456789"}, "A": "1", "B": "1", "C": "2", "D": "2", "E": "2",
          "F": "3", "G": "3", "H": "3", "I": "4", "J": "4", "K": "4", "L": "5", "M": "5",
          "N": "5", "O": "6", "P": "6", "Q": "6", "R": "7", "S": "7", "T": "7", "U": "8",
          "V": "8", "W": "8", "X": "9", "Y": "9", "Z": "9"}


def write_bbs(directory, file_type):
    global BBS
    BBS = os.path.join(HERE, directory)
    write("PARMS.BB", PARMS.replace(b";WP_FILE_TYPE=S", b";WP_FILE_TYPE=" + file_type))
    index = record(1, b"SYSOP", b"Q0BBS", b"Index start", from_bbs=b"Q0BBS")
    for number, fields, text in MESSAGES:
        index += record(number, size=len(text or b""), **fields)
        # An empty text is a query without text; a text that is not there is a host's fault.
        if text is not None:
            write("MSG/BB%d.MSG" % number, text)
    write("MSG/MAIL.IDX", index)
    for last_two, data in ENTRIES.items():
        group = "0" if file_type == b"S" else GROUPS[last_two[0]]
        write("WP/%s%s.WP" % (group, last_two[1]), data)


def main():
    write_bbs("bbs", b"S")       # one database file per last character
    write_bbs("bbs-groups", b"L")  # ten groups by the second-to-last character as well


if __name__ == "__main__":
    main()
