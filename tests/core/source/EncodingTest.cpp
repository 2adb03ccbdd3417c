#include "Encoding.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Errors.h"
#include "Platform.h"

namespace pelmora {
namespace {

// Hands its bytes out one at a time, so that every sequence and the mark are split.
class TDripStream : public ITextStream {
public:
  explicit TDripStream(std::string_view bytes) : bytes_(bytes) {}
  std::size_t Read(char* buffer, std::size_t size) override {
    if (bytes_.empty() || size == 0) return 0;
    buffer[0] = bytes_.front();
    bytes_.remove_prefix(1);
    return 1;
  }
  std::uint64_t SizeHint() const noexcept override { return 0; }

private:
  std::string_view bytes_;
};

std::string DecodedInPlace(std::string text) {
  text.resize(DecodeUtf8InPlace(text.data(), text.size(), "s.csv"));
  return text;
}

std::string DecodedByDrops(const std::string& text) {
  TDripStream drip(text);
  TUtf8TextStream stage(drip, "s.csv");
  std::string decoded;
  char buffer[2];
  for (std::size_t n; (n = stage.Read(buffer, sizeof buffer)) != 0;) decoded.append(buffer, n);
  return decoded;
}

TEST(EncodingTest, Utf8IsToldByTheMarkOrByAMultiByteFirstLine) {
  struct Row {
    const char* name;
    std::string head;
    bool expected;
  };
  const Row rows[] = {
      {"the mark alone", "\xef\xbb\xbf", true},
      {"the mark before ASCII", "\xef\xbb\xbf" "a,b\r\n", true},
      {"a UTF-8 first line", "\"\xe9\x83\xbd\xe9\x81\x93\",b\r\n", true},
      {"UTF-8 cut off by the end of the head", "a,\xe9\x83", true},
      {"ASCII only", "a,b\r\n\xe9\x83\xbd\r\n", false},
      {"code page 932 Japanese", "\"\x93\x73\x93\xb9\x95\x7b\x8c\xa7\x96\xbc\"\r\n", false},
      {"no UTF-8 after a UTF-8 character", "\xe9\x83\xbd\x93\x73\r\n", false},
      {"a sequence cut by the line end", "a\xe9\x83\r\n", false},
      {"an overlong form", "\xc0\xaf\r\n", false},
      {"a surrogate", "\xed\xa0\x80\r\n", false},
      {"the UTF-8 is on the second line", "h\r\n\xe9\x83\xbd", false},
      {"nothing", "", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(IsUtf8Source(row.head), row.expected);
  }
}

// The members of each pair that JIS-based and Windows tables map apart give the Windows
// code on both builds; the rest is the system's code page 932.
TEST(EncodingTest, EveryCharacterGivesItsCodePage932Code) {
  struct Row {
    const char* name;
    std::string utf8;
    std::string cp932;
  };
  const Row rows[] = {
      {"U+301C WAVE DASH", "\xe3\x80\x9c", "\x81\x60"},
      {"U+FF5E FULLWIDTH TILDE", "\xef\xbd\x9e", "\x81\x60"},
      {"U+2212 MINUS SIGN", "\xe2\x88\x92", "\x81\x7c"},
      {"U+FF0D FULLWIDTH HYPHEN-MINUS", "\xef\xbc\x8d", "\x81\x7c"},
      {"U+2016 DOUBLE VERTICAL LINE", "\xe2\x80\x96", "\x81\x61"},
      {"U+2225 PARALLEL TO", "\xe2\x88\xa5", "\x81\x61"},
      {"U+00A2 CENT SIGN", "\xc2\xa2", "\x81\x91"},
      {"U+FFE0 FULLWIDTH CENT SIGN", "\xef\xbf\xa0", "\x81\x91"},
      {"U+00A3 POUND SIGN", "\xc2\xa3", "\x81\x92"},
      {"U+FFE1 FULLWIDTH POUND SIGN", "\xef\xbf\xa1", "\x81\x92"},
      {"U+00AC NOT SIGN", "\xc2\xac", "\x81\xca"},
      {"U+FFE2 FULLWIDTH NOT SIGN", "\xef\xbf\xa2", "\x81\xca"},
      {"U+2014 EM DASH", "\xe2\x80\x94", "\x81\x5c"},
      {"U+2015 HORIZONTAL BAR", "\xe2\x80\x95", "\x81\x5c"},
      {"ASCII and line ends", "a,\"b\"\r\n1\n2\r", "a,\"b\"\r\n1\n2\r"},
      {"あ", "\xe3\x81\x82", "\x82\xa0"},
      {"ソ, whose second byte is a backslash", "\xe3\x82\xbd", "\x83\x5c"},
      {"halfwidth ｱ", "\xef\xbd\xb1", "\xb1"},
      {"① of the NEC row", "\xe2\x91\xa0", "\x87\x40"},
      {"髙 of the IBM extensions", "\xe9\xab\x99", "\xfb\xfc"},
      {"the mark is dropped", "\xef\xbb\xbf" "a", "a"},
      {"a second mark is no text", "\xef\xbb\xbf\xef\xbb\xbf", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.cp932.empty()) {
      EXPECT_THROW(DecodedInPlace(row.utf8), EFOpenError);
      continue;
    }
    EXPECT_EQ(DecodedInPlace(row.utf8), row.cp932);
    EXPECT_EQ(DecodedByDrops(row.utf8), row.cp932);
  }
}

TEST(EncodingTest, ALongTextDecodesAlikeInPlaceAndBlockByBlock) {
  std::string utf8 = "\xef\xbb\xbf";
  std::string cp932;
  for (int i = 0; i < 200000; ++i) {
    utf8 += "\"\xe6\x9d\xb1\xe4\xba\xac\xe9\x83\xbd\",\xe3\x80\x9c" + std::to_string(i) + "\r\n";
    cp932 += "\"\x93\x8c\x8b\x9e\x93\x73\",\x81\x60" + std::to_string(i) + "\r\n";
  }
  EXPECT_EQ(DecodedInPlace(utf8), cp932);
  TMemoryTextStream whole(utf8);
  TUtf8TextStream stage(whole, "s.csv");
  EXPECT_EQ(DrainText(stage).size, cp932.size());
}

TEST(EncodingTest, RefusalsNameTheFileTheLineAndTheCharacter) {
  const std::string prefix = "\xe9\x83\xbd,b\r\n1\n2\r3\r\n";  // the refusal is on line 5
  struct Row {
    const char* name;
    std::string rest;
    std::string message;
  };
  const std::string invalid = "ファイル \"s.csv\" は 5 行目に UTF-8 として正しくないバイト列を含むため読み込めません";
  auto noForm = [](const char* codePoint) {
    return std::string("ファイル \"s.csv\" は 5 行目にシフト JIS (コードページ 932) で表せない文字 ") + codePoint +
           " を含むため読み込めません";
  };
  const Row rows[] = {
      {"a byte that begins nothing", "a\xff" "b\r\n", invalid},
      {"a continuation alone", "\x80\r\n", invalid},
      {"a code page 932 character", "\x93\x73\r\n", invalid},
      {"an overlong slash", "\xc0\xaf", invalid},
      {"a surrogate", "\xed\xa0\x80", invalid},
      {"a sequence cut by a line end", "\xe3\x81\r\n", invalid},
      {"a sequence cut by the end", "x\xe3\x81", invalid},
      {"an emoji", "a,\xf0\x9f\x98\x80\r\n", noForm("U+1F600")},
      {"the yen sign, which is no backslash", "\xc2\xa5", noForm("U+00A5")},
      {"the overline, which is no tilde", "\xe2\x80\xbe", noForm("U+203E")},
      {"a broken bar", "\xc2\xa6", noForm("U+00A6")},
      {"the replacement character", "\xef\xbf\xbd", noForm("U+FFFD")},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    for (const bool drops : {false, true}) {
      SCOPED_TRACE(drops ? "block by block" : "in place");
      try {
        drops ? DecodedByDrops(prefix + row.rest) : DecodedInPlace(prefix + row.rest);
        ADD_FAILURE() << "not refused";
      } catch (const EFOpenError& error) {
        EXPECT_EQ(error.Message(), platform::PlatformText(row.message));
      }
    }
  }
}

}  // namespace
}  // namespace pelmora
