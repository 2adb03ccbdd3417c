// The fixed eight-decimal form on any finite double: the text has the layout of the fixed or
// the short scientific form, and equals what the rules give when worked with exact decimal
// arithmetic here: the double's exact binary value expanded in full, taken to 18 significant
// digits (to nearest, an exact tie to the even digit, as a correctly rounded conversion
// does), then cut at the eighth decimal as judged on those 18 digits.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "MifUtils.h"

namespace {

[[noreturn]] void Fail(const char* what, double value, const std::string& got, const std::string& expected) {
  std::fprintf(stderr, "property broken: %s for %a: got \"%s\", expected \"%s\"\n", what, value,
               got.c_str(), expected.c_str());
  std::abort();
}

// A non-negative integer in base 10^9 limbs, least significant first.
class TBigNat {
public:
  explicit TBigNat(std::uint64_t value) {
    do {
      limbs_.push_back(static_cast<std::uint32_t>(value % kBase));
      value /= kBase;
    } while (value != 0);
  }
  void Multiply(std::uint32_t factor) {
    std::uint64_t carry = 0;
    for (std::uint32_t& limb : limbs_) {
      const std::uint64_t product = std::uint64_t{limb} * factor + carry;
      limb = static_cast<std::uint32_t>(product % kBase);
      carry = product / kBase;
    }
    while (carry != 0) {
      limbs_.push_back(static_cast<std::uint32_t>(carry % kBase));
      carry /= kBase;
    }
  }
  void MultiplyByPower(std::uint32_t base, int exponent, std::uint32_t chunk, int chunkExponent) {
    for (; exponent >= chunkExponent; exponent -= chunkExponent) Multiply(chunk);
    for (; exponent > 0; --exponent) Multiply(base);
  }
  std::string Digits() const {
    std::string text = std::to_string(limbs_.back());
    char limb[16];
    for (std::size_t i = limbs_.size() - 1; i-- > 0;) {
      std::snprintf(limb, sizeof limb, "%09u", limbs_[i]);
      text += limb;
    }
    return text;
  }

private:
  static constexpr std::uint64_t kBase = 1000000000;
  std::vector<std::uint32_t> limbs_;
};

// A decimal value: the digit string (no leading zero) times 10^(pointAt - digits.size()), so
// `pointAt` is the number of integer digits, zero or negative below 1.
struct TDecimal {
  std::string digits;
  int pointAt = 0;
};

// The exact value of |value|: mantissa * 2^e, for e < 0 written as mantissa * 5^-e / 10^-e.
TDecimal ExactMagnitude(double value) {
  std::uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  const int biased = static_cast<int>((bits >> 52) & 0x7ff);
  std::uint64_t mantissa = bits & ((std::uint64_t{1} << 52) - 1);
  int exponent = biased == 0 ? -1074 : biased - 1075;
  if (biased != 0) mantissa |= std::uint64_t{1} << 52;
  TDecimal result;
  if (mantissa == 0) return result;
  TBigNat number(mantissa);
  int fractionDigits = 0;
  if (exponent >= 0) {
    number.MultiplyByPower(2, exponent, 1u << 29, 29);
  } else {
    number.MultiplyByPower(5, -exponent, 1220703125u, 13);  // 5^13
    fractionDigits = -exponent;
  }
  result.digits = number.Digits();
  result.pointAt = static_cast<int>(result.digits.size()) - fractionDigits;
  return result;
}

// Adds one unit to the last digit of `digits`; returns true when the carry runs out of the
// leading digit (the digits are then all zeros and a leading 1 is due).
bool Increment(std::string& digits) {
  for (std::size_t i = digits.size(); i-- > 0;) {
    if (digits[i] != '9') {
      ++digits[i];
      return false;
    }
    digits[i] = '0';
  }
  return true;
}

// Rounds `d` to `count` significant digits, padding with zeros; `tieToEven` rounds an exact
// half to an even last digit, else a half goes up.
TDecimal RoundSignificant(TDecimal d, std::size_t count, bool tieToEven) {
  if (d.digits.size() <= count) {
    d.digits.append(count - d.digits.size(), '0');
    return d;
  }
  const char first = d.digits[count];
  const bool restZero = d.digits.find_first_not_of('0', count + 1) == std::string::npos;
  bool up = first > '5' || (first == '5' && !restZero);
  if (first == '5' && restZero) up = !tieToEven || (d.digits[count - 1] - '0') % 2 == 1;
  d.digits.resize(count);
  if (up && Increment(d.digits)) {
    d.digits = "1" + std::string(count - 1, '0');
    ++d.pointAt;
  }
  return d;
}

std::string ExpectedText(double value) {
  const bool negative = std::signbit(value);
  const TDecimal exact = ExactMagnitude(value);
  if (exact.digits.empty()) return "0.00000000";
  const TDecimal rounded = RoundSignificant(exact, 18, true);

  if (exact.pointAt >= 19) {
    // Scientific: 15 digits, the 16th of the 18 deciding, trailing zeros dropped.
    TDecimal shortForm;
    shortForm.pointAt = rounded.pointAt;
    shortForm.digits = rounded.digits.substr(0, 15);
    if (rounded.digits[15] >= '5' && Increment(shortForm.digits)) {
      shortForm.digits = "1" + std::string(14, '0');
      ++shortForm.pointAt;
    }
    std::string digits = shortForm.digits;
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
    std::string text = negative ? "-" : "";
    text += digits[0];
    if (digits.size() > 1) text += "." + digits.substr(1);
    return text + "E" + std::to_string(shortForm.pointAt - 1);
  }

  // The 18-digit value written out in plain positional form with at least nine decimals.
  std::string integer;
  std::string fraction;
  if (rounded.pointAt <= 0) {
    integer = "0";
    fraction = std::string(static_cast<std::size_t>(-rounded.pointAt), '0') + rounded.digits;
  } else {
    integer = rounded.digits.substr(0, static_cast<std::size_t>(rounded.pointAt));
    integer.append(static_cast<std::size_t>(rounded.pointAt) - integer.size(), '0');
    fraction = rounded.digits.size() > integer.size() ? rounded.digits.substr(integer.size()) : "";
  }
  if (fraction.size() < 9) fraction.append(9 - fraction.size(), '0');
  std::string kept = integer + fraction.substr(0, 8);
  if (fraction[8] >= '5' && Increment(kept)) kept = "1" + kept;
  std::string integerPart = kept.substr(0, kept.size() - 8);
  const std::string decimals = kept.substr(kept.size() - 8);
  integerPart.erase(0, std::min(integerPart.find_first_not_of('0'), integerPart.size() - 1));
  if (integerPart == "0" && decimals == "00000000") return "0.00000000";
  return (negative ? "-" : "") + integerPart + "." + decimals;
}

bool AllDigits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// -?(0|[1-9][0-9]*)\.[0-9]{8}, never "-0.00000000"; or -?[1-9](\.[0-9]*[1-9])?E[1-9][0-9]*.
bool HasLayout(std::string_view text, bool scientific) {
  const bool negative = !text.empty() && text[0] == '-';
  if (negative) text.remove_prefix(1);
  if (!scientific) {
    const std::size_t point = text.find('.');
    if (point == std::string_view::npos || text.size() - point != 9) return false;
    const std::string_view integer = text.substr(0, point);
    if (!AllDigits(integer) || !AllDigits(text.substr(point + 1))) return false;
    if (integer.size() > 1 && integer[0] == '0') return false;
    return !(negative && text == "0.00000000");
  }
  const std::size_t e = text.find('E');
  if (e == std::string_view::npos) return false;
  std::string_view mantissa = text.substr(0, e);
  const std::string_view exponent = text.substr(e + 1);
  if (!AllDigits(exponent) || exponent[0] == '0') return false;
  if (mantissa.empty() || mantissa[0] < '1' || mantissa[0] > '9') return false;
  mantissa.remove_prefix(1);
  if (mantissa.empty()) return true;
  return mantissa[0] == '.' && AllDigits(mantissa.substr(1)) && mantissa.back() != '0';
}

void Check(double value) {
  if (!std::isfinite(value)) return;
  std::unique_ptr<char[]> out(new char[pelmora::kMifFloatMaxSize]);
  const std::size_t length = pelmora::FormatMifFloat(value, out.get());
  if (length > pelmora::kMifFloatMaxSize) Fail("length", value, "", "");
  const std::string got(out.get(), length);
  const std::string expected = ExpectedText(value);
  if (!HasLayout(got, std::fabs(value) >= 1e18)) Fail("layout", value, got, expected);
  if (got != expected) Fail("value", value, got, expected);
  if (pelmora::MifFloatText(value) != got) Fail("MifFloatText", value, pelmora::MifFloatText(value), got);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The reference itself, on the case that tells the two-step rounding from a single one.
  if (ExpectedText(43705061.842846185) != "43705061.84284619") std::abort();
  if (ExpectedText(1.0 / 512) != "0.00195313" || ExpectedText(-1.5e20) != "-1.5E20") std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 9) return 0;
  std::uint64_t bits = 0;
  std::memcpy(&bits, data + 1, sizeof bits);
  double value = 0;
  switch (data[0] % 4) {
    case 0:  // any bit pattern
      std::memcpy(&value, &bits, sizeof value);
      break;
    case 1:  // a decimal with up to 19 digits, where ties at the eighth decimal live
    case 2: {
      const auto scaled = static_cast<std::int64_t>(bits);
      value = static_cast<double>(scaled) / std::pow(10.0, data[0] / 4 % 24);
      if (data[0] % 4 == 2) value = std::nextafter(value, (data[0] & 0x80) ? HUGE_VAL : -HUGE_VAL);
      break;
    }
    default:  // a coordinate-sized value with a fuzzed fraction
      value = static_cast<double>(static_cast<std::int32_t>(bits >> 32) % 400) +
              static_cast<double>(bits & 0xffffffff) / 4294967296.0;
      break;
  }
  Check(value);
  return 0;
}
