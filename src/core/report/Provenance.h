#pragma once

#include <optional>
#include <string>
#include <string_view>

// Where a source came from, as the publisher names it: the edition in its file name and the
// credit line the publisher's terms ask for.

namespace pelmora {

/// An edition of the published data, as its file names give it.
struct TEdition {
  std::string version;  ///< such as "22.0a"
  int fiscalYear = 0;   ///< the fiscal year of a block-level edition ("a": N + 2001), else 0

  friend bool operator==(const TEdition&, const TEdition&) = default;
};

/// Returns the edition named by the publisher's form "PPCCC-N.Mx" (five digits of the area,
/// the version, a letter) at the start of the leaf of `fileName` or of a part of `entry`
/// (an archive's entry), the file first; none when no part has it. Never fails except
/// std::bad_alloc.
std::optional<TEdition> ParseEdition(std::string_view fileName, std::string_view entry = {});

/// Returns the credit line the publisher's terms ask for (UTF-8): the data's name and the
/// ministry, then the edition where known and the file's leaf. Never fails except
/// std::bad_alloc.
std::string CreditLine(bool district, const std::optional<TEdition>& edition, std::string_view leafUtf8);

/// Returns the leaf of `fileName`: what follows its last "/" (or "\" on Windows, walked as
/// code page 932). Never fails except std::bad_alloc.
std::string FileLeaf(std::string_view fileName);

}  // namespace pelmora
