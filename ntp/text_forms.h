// Every text in which the program writes a time, a timestamp, the server
// address or a measured number, and the one it reads back (the hexadecimal
// form). All are ASCII and written as in the C locale, whatever locale the
// process runs under: "." is the decimal point and there are no separators.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "base/file_time.h"
#include "ntp/ntp_timestamp.h"

namespace pendrake {

// The eight wire bytes as "%02x" separated by single blanks: always 23
// characters, small letters. The anchor gives "ed cb 9c 5f 00 00 00 00".
std::string FormatNtpHex(const NtpTimestamp& t);

enum class HexParseError {
  kTooShort,   // fewer than 23 UTF-16 code units; nothing was scanned
  kNotParsed,  // the text does not scan to eight numbers
};

// Reads a timestamp from `text` as "%02hx %02hx %02hx %02hx %02hx %02hx %02hx %02hx"
// would, in the C locale. The grammar, eight times over:
//   token := white* [+-]? hex{1,2}   -- at most two characters, the sign included;
//                                      "0x"/"0X" as a whole token reads as 0
// Blanks between tokens are optional (runs of digits are cut every two
// characters); a token ends early at any non-hex character; the byte is the
// low 8 bits of the number ("-1" gives ff); anything after the eighth token is
// ignored. No range check. Deliberately this loose (docs/behaviour.md).
std::variant<NtpTimestamp, HexParseError> ParseNtpHex(std::u16string_view text);

// "Timestamp (UTC): dd.mm.yyyy hh:mm:ss.mmm".
std::string FormatTimestampLine(const SYSTEMTIME& st);

// "dd.mm.yyyy hh:mm:ss.mmm === " followed by the eight bytes of `ft`, most
// significant first, as in FormatNtpHex. Both halves are one clock reading.
std::string FormatSystemTimeLine(const SYSTEMTIME& st, FILETIME ft);

// "Set new time (dt=0.125) is 04.06.2026 06:40:31.250", or "Can not new time
// ..." when the clock was not set. `target` is the time handed to the setter.
// The wording is kept as it always was (docs/behaviour.md).
std::string FormatClockSetMessage(bool set, double average_dt, const SYSTEMTIME& target);

// The results table's numbers: "%.03f" for seconds, "%.02f" for milliseconds.
// Rounded as printf rounds; a negative value keeps its sign ("-0.000").
std::string FormatResultSeconds(double seconds);
std::string FormatResultMilliseconds(double milliseconds);

// One row's four cells in the table's forms, in the column order "TxT, s",
// "RxT, s", "Delay, ms", "dt, s": wherever a row is shown, it reads the same.
struct ResultCells {
  std::string txt, rxt, delay_ms, dt;
};
ResultCells FormatResultCells(double txt, double rxt, double delay, double dt);

// `t` as RFC 3339 UTC with nanoseconds, "2026-12-17T04:00:06.123456789Z",
// in the NTP era that puts it within 68 years of `near` (a clock reading):
// the wire form names no era.
std::string FormatRfc3339(const NtpTimestamp& t, FILETIME near);

}  // namespace pendrake
