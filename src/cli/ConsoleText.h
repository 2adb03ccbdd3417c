#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace pelmora::cli {

/// How the bytes of a text make characters on a terminal.
enum class TTextRules {
  trUtf8,   ///< UTF-8, as a Linux terminal takes it
  trCp932,  ///< code page 932, as a Japanese Windows console takes it
};

/// The rules of this platform's text encoding.
#ifdef _WIN32
constexpr TTextRules kPlatformTextRules = TTextRules::trCp932;
#else
constexpr TTextRules kPlatformTextRules = TTextRules::trUtf8;
#endif

/// Returns the columns `text` takes on a terminal: two for a double-byte character of code
/// page 932, or for a wide character (kanji, kana, full-width forms) of UTF-8, none for a
/// combining mark, one for anything else, a byte that is no whole character included. Never
/// fails.
std::size_t DisplayWidth(std::string_view text, TTextRules rules) noexcept;

/// Returns `text` in at most `columns` columns: as it is when it fits, or with its middle
/// left out and "..." in its place, as much of its start and of its end kept as fit, whole
/// characters only; the empty text when not even "..." fits. Throws std::bad_alloc only.
std::string FitMiddle(std::string_view text, std::size_t columns, TTextRules rules);

/// Returns as many whole characters of the start of `text` as fit in `columns` columns.
/// Throws std::bad_alloc only.
std::string FitStart(std::string_view text, std::size_t columns, TTextRules rules);

/// Returns `text` with every control byte (below 0x20, and 0x7F) shown as "?", so that a
/// name cannot move the cursor of the line it is shown on. Throws std::bad_alloc only.
std::string ShownAsText(std::string_view text);

/// Returns `value` in decimal digits with a comma between each group of three (1,937,408).
/// Throws std::bad_alloc only.
std::string GroupDigits(std::uint64_t value);

}  // namespace pelmora::cli
