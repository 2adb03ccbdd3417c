#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "SFMapUtil.h"
#include "TextFile.h"

namespace pelmora {

/// One point object: X is easting or longitude, Y northing or latitude.
struct TMifPoint {
  double X = 0;
  double Y = 0;
};

/// The MapInfo datum number the window writes: GRS 80 without shift.
inline constexpr int kMifDatumDefault = 33;

/// Returns the text after "CoordSys ": the longitude/latitude clause when `latLong`, else the
/// Transverse Mercator clause of plane zone `zone` (1..19), or the empty text for any other
/// zone. `datum` is the MapInfo datum number written in the clause. Never fails.
std::string MifCoordSysClause(bool latLong, int zone, int datum = kMifDatumDefault);

/// Writes the four header lines with `clause` after "CoordSys ". Throws EInOutError.
void WriteMifHeader(TTextFile& file, std::string_view clause);

/// Writes the "Columns" line, one line per column, "Data" and an empty line. Throws EInOutError.
void WriteMifColumns(TTextFile& file, const TSFColumns& columns);

/// Writes one "Point X Y" line, both numbers in the fixed eight-decimal form. Throws EInOutError.
void WriteMifPoint(TTextFile& file, const TMifPoint& point);

/// The longest text FormatMifFloat writes, in bytes.
inline constexpr std::size_t kMifFloatMaxSize = 32;

/// Writes `value` in the fixed eight-decimal form (scientific from 10^18 on) to `out`, which
/// holds at least kMifFloatMaxSize bytes, and returns the number of bytes written. A value
/// that is not finite is written as "INF", "-INF" or "NAN". Never fails.
std::size_t FormatMifFloat(double value, char* out) noexcept;

/// Writes to `out` (at least kMifFloatMaxSize bytes) what FormatMifFloat writes for the value
/// that TryStrToFloat reads from `text`, kept as a double, when the digits alone tell it: a
/// text that is no number by that rule (its value 0; `numeric` false), or a number of at
/// most 7 integer digits, leading zeros aside, and at most 8 decimals, whose double lies so
/// close to it that the text, padded to eight decimals, is the form. `readable` is the number
/// of bytes from text.data() that may be read, at least text.size(). Returns the number of
/// bytes written, or 0 when the value must be formed first (`numeric` then true). Never fails.
std::size_t FormatMifDecimalText(std::string_view text, std::size_t readable, char* out, bool& numeric) noexcept;

/// Returns FormatMifFloat of `value` as a string.
std::string MifFloatText(double value);

}  // namespace pelmora
