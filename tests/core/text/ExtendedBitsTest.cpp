/*
 * Checks that StrToFloatDefault turns decimal texts into exactly fixed 80-bit x87 extended values.
 * BitsOf copies a long double's bytes into a TExtendedBits, a 64-bit significand and a 16-bit
 * sign-and-exponent word that compare field by field. PrintTo lets GoogleTest show a mismatch as
 * those two words in hex. The single test walks a table of named texts and expects the bits of
 * each conversion to equal its row.
 */
#include "SysUtils.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <ostream>
#include <string>

// The same source must give the same points on every build. Each row holds the 80-bit
// pattern a Linux x86-64 build computes; the Windows build, whose long double is the same
// x87 format, must give it to the bit as well (its x87 unit must run at 64-bit precision).

namespace pelmora {
namespace {

// Holds only the ten defined bytes of an x87 value, so padding bytes never take part in the
// comparison.
struct TExtendedBits {
  std::uint16_t signExponent;
  std::uint64_t significand;
  bool operator==(const TExtendedBits&) const = default;
};

// GoogleTest finds this overload by argument-dependent lookup and uses it for failing values, so a
// failure shows both words in hex rather than a raw byte dump.
void PrintTo(const TExtendedBits& bits, std::ostream* out) {
  char text[40];
  std::snprintf(text, sizeof text, "0x%04x:%016llx", static_cast<unsigned>(bits.signExponent),
                static_cast<unsigned long long>(bits.significand));
  *out << text;
}

TExtendedBits BitsOf(long double value) {
  static_assert(std::numeric_limits<long double>::digits == 64, "x87 extended precision");
  unsigned char bytes[sizeof(long double)] = {};
  // x86 is little-endian: bytes 0 to 7 hold the significand, including its explicit integer bit,
  // and bytes 8 and 9 hold the sign bit and the 15-bit exponent; any bytes beyond these are
  // padding and are not read.
  std::memcpy(bytes, &value, sizeof value);
  TExtendedBits bits{};
  std::memcpy(&bits.significand, bytes, 8);
  std::memcpy(&bits.signExponent, bytes + 8, 2);
  return bits;
}

TEST(ExtendedBitsTest, StrToFloatDefaultGivesTheSameBitsOnEveryBuild) {
  struct Row {
    const char* name;
    std::string text;
    TExtendedBits bits;
  };
  const Row rows[] = {
      {"latitude", "35.514716", {0x4004, 0x8e0f11b60ae9680e}},
      {"longitude", "139.635860", {0x4006, 0x8ba2c7b890d5a5b9}},
      {"plane X", "-53821.1", {0xc00e, 0xd23d19999999999a}},
      {"plane Y", "-17911.6", {0xc00d, 0x8bef333333333333}},
      {"0.1", "0.1", {0x3ffb, 0xcccccccccccccccd}},
      {"negative zero", "-0", {0x8000, 0x0000000000000000}},
      {"minus and a lone point", "-.", {0x8000, 0x0000000000000000}},
      {"a lone point", ".", {0x0000, 0x0000000000000000}},
      {"5 and a point", "5.", {0x4001, 0xa000000000000000}},
      {"an exact binary fraction", "0.00390625", {0x3ff7, 0x8000000000000000}},
      {"rounds up at the eighth decimal", "9.999999995", {0x4002, 0x9ffffffea86711dd}},
      {"a ninth decimal", "35.123456785", {0x4004, 0x8c7e6b74982d5ddc}},
      {"half a unit of the eighth decimal", "-0.000000005", {0xbfe3, 0xabcc77118461cefd}},
      {"18 digits", "123456789012345678", {0x4037, 0xdb4da5d31879a700}},
      {"2^64 + 1 rounds to 2^64", "18446744073709551617", {0x403f, 0x8000000000000000}},
      {"50 digits", "12345678901234567890123456789012345678901234567890",
       {0x40a2, 0x8727f6369aaf83ca}},
      {"60 decimals", "0." + std::string(60, '3'), {0x3ffd, 0xaaaaaaaaaaaaaaaa}},
      {"10^4000, beyond double", "1" + std::string(4000, '0'), {0x73e6, 0xd1ba8323fe558c5e}},
      {"10^-401, below double", "0." + std::string(400, '0') + "1", {0x3aca, 0xeffd9672db64c4c1}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The default of 0 is positive zero, so rows whose sign bit is set, like "-0" and "-.", cannot
    // pass by falling back to it.
    EXPECT_EQ(BitsOf(StrToFloatDefault(row.text, 0)), row.bits);
  }
}

}  // namespace
}  // namespace pelmora
