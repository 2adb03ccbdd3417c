#pragma once

#include <cstdint>
#include <span>
#include <string_view>

// The plane rectangular zones that the ministry's notice of 2002 assigns to each prefecture.
// Hokkaido, Tokyo, Kagoshima and Okinawa are split between zones by area; a record is held
// against its prefecture's whole list, since its point is what is in doubt.

namespace pelmora {

/// One prefecture and the zones assigned to it or to parts of it.
struct TPrefectureZones {
  int code = 0;                ///< the prefecture code, 1 (北海道) to 47 (沖縄県)
  std::string_view name;       ///< the name as the publisher writes it, code page 932 bytes
  std::uint32_t zones = 0;     ///< bit z set for each zone z (1 to 19) of the prefecture

  /// Returns whether `zone` is one of the prefecture's zones; false outside 1 to 19. Never fails.
  constexpr bool HasZone(int zone) const noexcept {
    return zone >= 1 && zone <= 19 && (zones >> zone & 1u) != 0;
  }
};

/// Returns the 47 prefectures in code order. Never fails.
std::span<const TPrefectureZones> PrefectureZoneTable() noexcept;

/// Returns the prefecture named `name` (code page 932 bytes, without quotes), or nullptr when
/// no prefecture has that name. Never fails.
const TPrefectureZones* FindPrefecture(std::string_view name) noexcept;

/// Returns the prefecture of code `code` (1 to 47), or nullptr. Never fails.
const TPrefectureZones* FindPrefectureByCode(int code) noexcept;

}  // namespace pelmora
