#pragma once

#include <cstdint>
#include <string_view>

namespace pelmora {

/// Returns whether `s` is an optionally signed decimal number of ASCII digits with at most
/// one "." as its point. Never fails.
bool IsNumericStr(std::string_view s) noexcept;

/// Sets `value` to the value of `s`, formed in 80-bit extended precision digit by digit, and
/// returns true when IsNumericStr(s) holds; returns false and leaves `value` alone otherwise.
/// Throws EConvertError when the digits, read as one integer, exceed the extended range.
bool TryStrToFloat(std::string_view s, long double& value);

/// Returns the value of `s`, formed in 80-bit extended precision digit by digit, when
/// IsNumericStr(s) holds, else `defaultValue`. Throws EConvertError when the digits, read as
/// one integer, exceed the extended range.
long double StrToFloatDefault(std::string_view s, double defaultValue);

/// Returns the 32-bit value of the decimal or hexadecimal integer text `s`, or
/// `defaultValue` for any text that is not one. Never fails.
std::int32_t StrToIntDefault(std::string_view s, std::int32_t defaultValue) noexcept;

/// Returns whether `s` is a plain decimal: an optional "-", one or more ASCII digits, and
/// optionally "." with one or more digits, at most 15 digits in all; if so, sets `value` to its
/// value within two units in its last place (not always the nearest double: for bounds and
/// estimates). Never fails.
bool ReadPlainDecimalNearly(std::string_view s, double& value) noexcept;

/// Returns whether `s` is a plain decimal as ReadPlainDecimalNearly takes it, for a text of
/// which `readableBefore` bytes before its start may be read too; if so, sets `digits` to its
/// digits read as one integer, `decimals` to the number after the point and `negative` to
/// whether it has a minus. A text of at most 16 bytes with 16 readable ending with it is read
/// in one load, with no loop over its digits; any other goes the usual way. Never fails.
bool ReadPlainDecimalDigits(std::string_view s, std::size_t readableBefore, std::uint64_t& digits,
                            unsigned& decimals, bool& negative) noexcept;

/// As ReadPlainDecimalDigits, with `value` set to the nearest double of the text: its digits
/// divided by the power of ten, both exact doubles, in one correctly rounded division, the
/// same on every build. Never fails.
bool ReadPlainDecimalExactly(std::string_view s, std::size_t readableBefore, double& value) noexcept;

/// As ReadPlainDecimalNearly, with the same value, for a text of which `readableBefore`
/// bytes before its start may be read too (the line it lies in): a text of at most 16 bytes
/// with 16 readable ending with it is then read in one load, with no loop over its digits.
/// Never fails.
bool ReadPlainDecimalNearly(std::string_view s, std::size_t readableBefore, double& value) noexcept;

/// Sets whether the one-load readings above take SSSE3's shuffle, where the processor has it
/// (as they do from the start), or SSE2 alone (`use` false); both give the same results, which
/// tests compare. Returns the setting before. Never fails.
bool UseShuffledPlainDecimals(bool use) noexcept;

}  // namespace pelmora
