#!/usr/bin/env python3
"""Writes the seed corpus of the fuzz targets into fuzz/corpus/<target>/.

The reply-path seeds follow the input layout described above Run() in
reply_path_fuzzer.cpp: whole sessions, answered, unanswered and under junk, so
that fuzzing starts from inputs that reach the evaluation and the clock setting.
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))

# NTP seconds of the fake clock's start, an hour after the anchor 0xEDCB9C5F.
START_SECONDS = 0xEDCB9C5F + 3600


def write(target, name, data):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


# --- parse_ntp_hex_fuzzer: texts as typed, one byte per character ---
hex_seeds = {
    "anchor": b"ed cb 9c 5f 00 00 00 00",
    "capitals": b"ED CB 9C 5F 00 00 00 00",
    "no_blanks_padded": b"edcb9c5f00000000       ",
    "no_blanks_short": b"edcb9c5f00000000",
    "single_digits": b"e d c b 9 c 5 f 0 0 0 0",
    "three_digit_token": b"edc b9 c5 f0 00 00 00 00",
    "ends_in_g": b"ed cb 9c 5f 00 00 00 0g",
    "starts_with_g": b"ed cb 9c 5f 00 00 00 g0",
    "tail": b"ed cb 9c 5f 00 00 00 00 and more",
    "seven_tokens": b"ed cb 9c 5f 00 00 00   ",
    "signs": b"-1 +f -f cb 9c 5f 00 00 ",
    "hex_prefix": b"0x 0X 0x1 ff ff ff ff ff",
    "tabs_and_newlines": b"\ted\ncb\v9c\f5f\r00 00 00 00",
    "all_ff": b"ff ff ff ff ff ff ff ff",
}
for name, text in hex_seeds.items():
    write("parse_ntp_hex_fuzzer", name, text)
# The same anchor as UTF-16 code units (the second reading of each input).
write("parse_ntp_hex_fuzzer", "anchor_utf16", "ed cb 9c 5f 00 00 00 00".encode("utf-16-le"))


# --- reply_path_fuzzer ---
def header(requests, period, flags=0, fail_mask=0, server=(127, 0, 0, 1)):
    return bytes([requests - 1, period - 2, flags, fail_mask]) + bytes(server)


REQUEST = b"\x00"


def tick(ms):
    return bytes([1, ms // 5])


def other_timer_tick(ms):
    return bytes([0x11, ms // 5])


def reply(offset=0.0, delay_ms=10, kind=0x10 | 0x40, length=48, sender=b"", first_byte=0x24,
          stratum=2, reference=b"LOCL"):
    """A datagram whose Originate Timestamp echoes T1 (kind bit 4) and whose
    Receive and Transmit Timestamps are the fake clock's start moved by
    `offset` seconds. By default from a synchronised server, so that Auto Sync
    goes on to the setter."""
    t2 = START_SECONDS + offset
    seconds = int(t2)
    fraction = int((t2 - seconds) * 2**32)
    body = bytearray(48)
    body[0] = first_byte
    body[1] = stratum
    body[12:16] = reference
    body[32:40] = struct.pack(">II", seconds, fraction)
    body[40:48] = body[32:40]
    # The harness reads at most 48 content bytes, and no more than the length.
    return (bytes([2, kind]) + sender + struct.pack(">H", length) + bytes([delay_ms])
            + bytes(body[:min(length, 48)]))


def finish_period(period):
    return tick(200) * (period * 5 + 1)


# Two answered requests, clock 1.5 s ahead of the server.
write("reply_path_fuzzer", "two_answered",
      header(2, 2) + REQUEST + tick(25) + reply(-1.5) + finish_period(2) + tick(25) + reply(-1.5))
# One request, Auto Sync on, the clock may be set.
write("reply_path_fuzzer", "auto_sync_set", header(1, 2, flags=3) + REQUEST + tick(25) + reply(0.25))
# The same, the setter refuses.
write("reply_path_fuzzer", "auto_sync_refused", header(1, 2, flags=1) + REQUEST + tick(25) + reply(0.25))
# Auto Sync after a Kiss-o'-Death, and after an unsynchronised server's second
# reply: the clock is not set and the message says why.
write("reply_path_fuzzer", "auto_sync_kiss_of_death",
      header(1, 2, flags=3) + REQUEST + tick(25) + reply(0.25, stratum=0, reference=b"RATE"))
write("reply_path_fuzzer", "auto_sync_unsynchronised",
      header(2, 2, flags=3) + REQUEST + tick(25) + reply(0.25) + finish_period(2) + tick(25)
      + reply(0.25, first_byte=0xE4))
# Junk around the reply: 47 bytes, another port, another address, a failed
# receive, an empty datagram, a changed Originate byte, a long datagram, a
# second copy of the reply, a tick of another timer.
junk = (reply(kind=0x10, length=47)
        + reply(kind=0x10 | 0x40 | 1, sender=b"\x30\x39")
        + reply(kind=0x10 | 0x40 | 2, sender=bytes([127, 0, 0, 2]))
        + bytes([2, 0x04 | 0x08])
        + bytes([2, 0x00, 0, 0, 0])
        + reply(kind=0x10 | 0x20 | 0x40) + bytes([7, 0])
        + reply(kind=0x10, length=65507))
write("reply_path_fuzzer", "junk_then_reply",
      header(3, 2) + REQUEST + tick(25) + junk + other_timer_tick(25) + reply(0.1) + b"\x03"
      + finish_period(2) + tick(25) + reply(0.1) + finish_period(2) + tick(25) + reply(0.1))
# The first socket cannot be made; the second Request runs a session.
write("reply_path_fuzzer", "no_socket_then_session",
      header(1, 2, flags=4) + REQUEST + REQUEST + tick(25) + reply(0.0))
# Every send fails: the period runs out with "No NTP-ack!".
write("reply_path_fuzzer", "sends_fail", header(2, 2, fail_mask=0xFF) + REQUEST + tick(25)
      + reply(0.0) + tick(200) * 11)
# A second Request while the session runs, a request count lowered meanwhile.
write("reply_path_fuzzer", "refused_request_and_new_count",
      header(4, 2) + REQUEST + tick(25) + reply(-0.3) + REQUEST + b"\x04\x01" + finish_period(2)
      + tick(25) + reply(-0.6))
# A server far ahead and far behind: dt near the ends of the era.
write("reply_path_fuzzer", "extreme_offsets",
      header(2, 2, flags=3) + REQUEST + tick(25) + reply(-START_SECONDS + 1) + finish_period(2)
      + tick(25) + reply(2**32 - START_SECONDS - 1))


# --- session_core_fuzzer: header, then operations (see Run in session_core_fuzzer.cpp) ---
def core_header(requests, period, fail_mask=0, stamps=True, port=123, server=(127, 0, 0, 1)):
    return (bytes([requests - 1, period - 2]) + bytes(server) + struct.pack(">H", port)
            + bytes([fail_mask, 1 if stamps else 0]) + struct.pack(">H", 0))


def core_tick(ms, stamp_us=30, stamps=True):
    """A tick `ms` later (up to 255), the send stamped `stamp_us` / 10 later."""
    return bytes([1, ms]) + (bytes([stamp_us * 10 % 256]) if stamps else b"")


def core_reply(t2_words=(2000, 10), arrival=400, kind=0x08 | 0x10):
    """The awaited reply: the cookie echoed (bit 3), T2 and T3 near T1 (bit 4)."""
    return (bytes([2, kind]) + bytes(48) + struct.pack(">HH", *t2_words)
            + struct.pack(">H", arrival))


def core_period(period, stamps=True):
    return core_tick(250, stamps=stamps) * (period * 4 + 1)


write("session_core_fuzzer", "two_answered",
      core_header(2, 2) + b"\x00" + core_tick(25) + core_reply() + core_period(2) + core_tick(25)
      + core_reply())
write("session_core_fuzzer", "no_stamps_late_stamp",
      core_header(1, 2, stamps=False) + b"\x00" + core_tick(25, stamps=False) + core_reply())
write("session_core_fuzzer", "junk_then_reply",
      core_header(3, 3) + b"\x00" + core_tick(25)
      + bytes([2, 0x04, 47]) + bytes(47) + struct.pack(">H", 5)
      + bytes([2, 0x01 | 0x08]) + bytes([127, 0, 0, 2]) + bytes(48) + struct.pack(">H", 5)
      + bytes([2, 0x02 | 0x08]) + struct.pack(">H", 4000) + bytes(48) + struct.pack(">H", 5)
      + bytes([2, 0x00]) + bytes(48) + struct.pack(">H", 5)
      + core_reply() + b"\x03" + bytes([0x08]) + bytes(48) + struct.pack(">H", 9)
      + core_period(3) + core_tick(25) + core_reply(kind=0x08 | 0x10 | 0x20))
write("session_core_fuzzer", "sends_fail_then_timeout",
      core_header(2, 2, fail_mask=0x01) + b"\x00" + core_tick(25) + core_reply()
      + core_period(2) + b"\x00" + core_tick(25) + core_reply())
write("session_core_fuzzer", "settings_changed",
      core_header(4, 2) + b"\x00" + core_tick(25) + core_reply() + b"\x04\x01" + b"\x05\x03"
      + core_period(2) + core_tick(25) + core_reply())


# --- nts_ke_records_fuzzer: an NTS-KE server's response as the session receives it ---
def ke_record(type_, body=b"", critical=True):
    return struct.pack(">HH", type_ | (0x8000 if critical else 0), len(body)) + body


KE_END = ke_record(0)
KE_BASICS = ke_record(1, b"\x00\x00") + ke_record(4, b"\x00\x0f")


def ke_cookie(length, fill=0xC0):
    return ke_record(5, bytes([fill]) * length, critical=False)


ke_seeds = {
    "good": KE_BASICS + ke_cookie(100) * 8 + KE_END,
    "good_server_and_port": KE_BASICS + ke_cookie(100) + ke_record(6, b"ntp.example.org", False)
    + ke_record(7, b"\x12\x34", False) + KE_END,
    "error_record": ke_record(2, b"\x00\x01") + KE_END,
    "warning_record": KE_BASICS + ke_cookie(100) + ke_record(3, b"\x00\x07") + KE_END,
    "unknown_critical": KE_BASICS + ke_cookie(100) + ke_record(0x1234, b"\x01") + KE_END,
    "no_common_aead": ke_record(1, b"\x00\x00") + ke_record(4) + ke_cookie(100) + KE_END,
    "ten_cookies_of_odd_sizes": KE_BASICS + b"".join(ke_cookie(n) for n in range(0, 300, 30))
    + KE_END,
    "truncated": (KE_BASICS + ke_cookie(100) + KE_END)[:-3],
    "bytes_after_end": KE_BASICS + ke_cookie(100) + KE_END + ke_cookie(12),
    "oversized_length": b"\x80\x01\xff\xff\x00\x00" + KE_END,
}
for name, data in ke_seeds.items():
    write("nts_ke_records_fuzzer", name, data)


# --- nts_reply_fuzzer: see the layout above Run in nts_reply_fuzzer.cpp ---
def nts_reply(flags=1 | 2 | 4, cookies=2, words=25, nonce_length=0xFFFF,
              ciphertext_length=0xFFFF, flips=b""):
    return (bytes([1, flags, cookies, words - 3]) + struct.pack(">HH", nonce_length,
                                                                  ciphertext_length) + flips)


write("nts_reply_fuzzer", "good", nts_reply())
write("nts_reply_fuzzer", "nine_cookies", nts_reply(cookies=9))
write("nts_reply_fuzzer", "zero_length_nonce", nts_reply(nonce_length=0))
write("nts_reply_fuzzer", "oversized_lengths", nts_reply(nonce_length=0xFFF0,
                                                          ciphertext_length=0xFFF0))
write("nts_reply_fuzzer", "short_ciphertext", nts_reply(ciphertext_length=8))
write("nts_reply_fuzzer", "wrong_unique_id", nts_reply(flags=1 | 4))
write("nts_reply_fuzzer", "nak", nts_reply(flags=1 | 2 | 8))
write("nts_reply_fuzzer", "authenticator_not_last", nts_reply(flags=1 | 2 | 4 | 16))
write("nts_reply_fuzzer", "flipped_timestamp", nts_reply(flips=struct.pack(">HB", 40, 1)))
write("nts_reply_fuzzer", "flipped_tag", nts_reply(flips=struct.pack(">HB", 100, 0x80)))
write("nts_reply_fuzzer", "raw_header_only", bytes([0, 0x24, 2]) + bytes(46))
