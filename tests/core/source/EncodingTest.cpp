#include "Encoding.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "Errors.h"
#include "Messages.h"
#include "TestSupport.h"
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

// What a simple walk of each line says of a text read as code page 932: the message of its
// refusal, or "" when it passes. The reference for the checker, which looks at masks.
std::string WalkCp932(std::string_view text) {
  std::size_t line = 1;
  for (std::size_t at = 0;; ++line) {
    std::size_t end = text.find_first_of("\r\n", at);
    const bool last = end == std::string_view::npos;
    if (last) end = text.size();
    const std::string_view bytes = text.substr(at, end - at);
    if (bytes.find('\0') != std::string_view::npos) return "";
    // UTF-8 holding a multi-byte sequence, by the decoder's own test of a first line.
    if (bytes.find_first_of(std::string_view("\x80\x81\x82\x83\x84\x85\x86\x87\x88\x89\x8a\x8b\x8c\x8d\x8e\x8f"
                                              "\x90\x91\x92\x93\x94\x95\x96\x97\x98\x99\x9a\x9b\x9c\x9d\x9e\x9f"
                                              "\xa0\xa1\xa2\xa3\xa4\xa5\xa6\xa7\xa8\xa9\xaa\xab\xac\xad\xae\xaf"
                                              "\xb0\xb1\xb2\xb3\xb4\xb5\xb6\xb7\xb8\xb9\xba\xbb\xbc\xbd\xbe\xbf"
                                              "\xc0\xc1\xc2\xc3\xc4\xc5\xc6\xc7\xc8\xc9\xca\xcb\xcc\xcd\xce\xcf"
                                              "\xd0\xd1\xd2\xd3\xd4\xd5\xd6\xd7\xd8\xd9\xda\xdb\xdc\xdd\xde\xdf"
                                              "\xe0\xe1\xe2\xe3\xe4\xe5\xe6\xe7\xe8\xe9\xea\xeb\xec\xed\xee\xef"
                                              "\xf0\xf1\xf2\xf3\xf4\xf5\xf6\xf7\xf8\xf9\xfa\xfb\xfc\xfd\xfe\xff", 128)) !=
            std::string_view::npos &&
        IsUtf8Source(std::string(bytes) + "\n")) {
      return MsgMixedEncodings("s.csv", line);
    }
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      const auto c = static_cast<unsigned char>(bytes[i]);
      char hex[16];
      if ((c >= 0x81 && c <= 0x9f) || (c >= 0xe0 && c <= 0xfc)) {
        if (i + 1 == bytes.size()) {
          std::snprintf(hex, sizeof hex, "0x%02X", c);
          return MsgNoCp932Character("s.csv", line, hex);
        }
        const auto d = static_cast<unsigned char>(bytes[++i]);
        if (d < 0x40 || d == 0x7f || d > 0xfc) {
          std::snprintf(hex, sizeof hex, "0x%02X 0x%02X", c, d);
          return MsgNoCp932Character("s.csv", line, hex);
        }
      } else if (c == 0x80 || c == 0xa0 || c >= 0xfd) {
        std::snprintf(hex, sizeof hex, "0x%02X", c);
        return MsgNoCp932Character("s.csv", line, hex);
      }
    }
    if (last) return "";
    at = end + (text.substr(end, 2) == "\r\n" ? 2 : 1);
    if (at == text.size()) return "";
  }
}

// Each quick pass of the checker, for a test to try them all; the widest is used again after.
class TCheckerPaths {
public:
  static constexpr TCp932Checker::TPath kAll[] = {TCp932Checker::TPath::best, TCp932Checker::TPath::sse2,
                                                  TCp932Checker::TPath::bytes};
  ~TCheckerPaths() { TCp932Checker::UsePath(TCp932Checker::TPath::best); }
  static const char* Name(TCp932Checker::TPath path) {
    return path == TCp932Checker::TPath::best ? "widest" : path == TCp932Checker::TPath::sse2 ? "16 bytes" : "bytes";
  }
};

// What the checker says of `text` handed to it in pieces of `step` bytes.
std::string CheckCp932(std::string_view text, std::size_t step) {
  TCp932Checker checker("s.csv");
  try {
    for (std::size_t at = 0; at < text.size(); at += step) checker.Check(text.substr(at, step), false);
    checker.Check({}, true);
  } catch (const EFOpenError& error) {
    return error.Message();
  }
  return "";
}

// Code page 932 text passes whole, with every kind of character (a second byte of 0x80 or
// 0xA0 among them) and lines of every end; a line of UTF-8, a byte no character holds and a
// lead byte without its second are refused at their line, in any pieces.
TEST(EncodingTest, TextReadAsCodePage932IsChecked) {
  const std::string kanjiRun(70, '\x93');  // runs of lead bytes that pair across words
  const struct {
    const char* name;
    std::string text;
    std::string error;
  } rows[] = {
      {"empty", "", ""},
      {"code page 932 of every kind", "\"\x93\x8c\x8b\x9e\x93\x73\",\xb1\xb2,\x81\x80\x81\xa0\xfc\xfc,\x83\x5c\r\n\x8f\xe3\x82\xcc\n\xe0\x40\r", ""},
      {"lead runs across words", kanjiRun + "\r\n" + kanjiRun + "\x93\x40\r\n" + std::string(63, 'a') + "\x93\x40", ""},
      {"a UTF-8 line after an English header", "name,city\r\n\xe6\x9d\xb1\xe4\xba\xac,1\r\n", MsgMixedEncodings("s.csv", 2)},
      {"a UTF-8 line after code page 932 lines", "\x93\x8c\r\n\x93\x8c\n\xc3\xa9\r\n", MsgMixedEncodings("s.csv", 3)},
      {"UTF-8 last, unended, past a word", std::string(100, 'a') + "\n" + std::string(60, 'b') + "\xe3\x81\x82", MsgMixedEncodings("s.csv", 2)},
      {"UTF-8 ending in a lead byte's range", "h\r\n\xe3\x81\x82\r\n", MsgMixedEncodings("s.csv", 2)},
      {"UTF-8 cut at the line end is no UTF-8", "h\r\n\xe3\x81\r\n", ""},
      {"0x80 alone", "h\r\na\x80" "b\r\n", MsgNoCp932Character("s.csv", 2, "0x80")},
      {"0xA0 alone", "h\n\n\xa0", MsgNoCp932Character("s.csv", 3, "0xA0")},
      {"0xFD", "\xfd", MsgNoCp932Character("s.csv", 1, "0xFD")},
      {"0xFF as a second byte", "\x93\xff", MsgNoCp932Character("s.csv", 1, "0x93 0xFF")},
      {"a lead byte before CR LF", "h\r\n\x93\x8c\x93\r\nx", MsgNoCp932Character("s.csv", 2, "0x93")},
      {"a lead byte before LF", "h\n\x93\n", MsgNoCp932Character("s.csv", 2, "0x93")},
      {"a lead byte last in the text", "h\r\n\x93\x8c\x93", MsgNoCp932Character("s.csv", 2, "0x93")},
      {"a lead byte swallowing a comma", "\"\x93,\"", MsgNoCp932Character("s.csv", 1, "0x93 0x2C")},
      {"a lead byte before 0x7F", "\xe0\x7f", MsgNoCp932Character("s.csv", 1, "0xE0 0x7F")},
      {"the first line at fault wins", "\x80\r\n\xc3\xa9", MsgNoCp932Character("s.csv", 1, "0x80")},
      {"lines after CR LF pairs and lone CRs", "a\rb\r\n\r\n\n\r\xfe", MsgNoCp932Character("s.csv", 6, "0xFE")},
      {"a NUL's line is left to the NUL refusal", std::string("h\r\n\x80\0\r\n\xfd", 8), ""},
  };
  TCheckerPaths paths;
  for (const auto& row : rows) {
    EXPECT_EQ(WalkCp932(row.text), row.error) << row.name;
    for (const TCp932Checker::TPath path : TCheckerPaths::kAll) {
      TCp932Checker::UsePath(path);
      for (const std::size_t step : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{63}, std::size_t{64},
                                     std::size_t{65}, std::size_t{1000}}) {
        SCOPED_TRACE(testing::Message() << row.name << ", pieces of " << step << ", " << TCheckerPaths::Name(path));
        EXPECT_EQ(CheckCp932(row.text, step), row.error);
      }
      // The same text after a long clean beginning, so that the quick pass comes to it in
      // the middle of a word.
      for (const std::size_t lead : {std::size_t{61}, std::size_t{200}}) {
        SCOPED_TRACE(testing::Message() << row.name << ", after " << lead << " bytes, " << TCheckerPaths::Name(path));
        std::string before(lead, 'a');
        for (std::size_t i = 0; i + 4 < lead; i += 9) before.replace(i, 4, "\x93\x8c\x8b\x9e");
        before.back() = '\n';
        const std::string text = before + row.text;
        const std::string want = WalkCp932(text);
        EXPECT_EQ(CheckCp932(text, 1000), want);
        EXPECT_EQ(CheckCp932(text, 64), want);
        const TCp932Fault fault = TCp932Checker::Find(text);
        EXPECT_EQ(fault.line == 0 ? "" : fault.Message("s.csv"), want);
      }
    }
  }
}

// On texts of the bytes that matter, at random, the checker in random pieces says what the
// walk of each line says.
TEST(EncodingTest, TheCodePage932CheckAgreesWithAWalkOfEachLine) {
  const char alphabet[] = {'a', ',', '"', '\r', '\n', '\x40', '\x7f', '\x80', '\x81', '\x93', '\x9f', '\xa0',
                           '\xa1', '\xb1', '\xc3', '\xdf', '\xe0', '\xe3', '\xef', '\xfc', '\xfd', '\x8c', '\xa9'};
  std::uint64_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<std::size_t>(seed >> 33);
  };
  TCheckerPaths paths;
  for (int round = 0; round < 20000; ++round) {
    std::string text(next() % 200, 'a');
    // Mostly ASCII, so that refusals come late as often as early.
    for (char& c : text) c = next() % 4 == 0 ? alphabet[next() % sizeof alphabet] : "ab,\"1"[next() % 5];
    const std::string want = WalkCp932(text);
    const TCp932Checker::TPath path = TCheckerPaths::kAll[round % 3];
    TCp932Checker::UsePath(path);
    const std::string got = CheckCp932(text, 1 + next() % 80);
    if (got != want) {
      ADD_FAILURE() << testing::PrintToString(text) << "\n got " << got << "\nwant " << want << "\n"
                    << TCheckerPaths::Name(path);
      break;
    }
  }
}

// On long texts of code page 932 characters, with now and then a byte no character holds, a
// lead byte that swallows what follows or a line of UTF-8, the checker in random pieces and
// on the whole text says what the walk of each line says, on every quick pass.
TEST(EncodingTest, TheCodePage932CheckAgreesOnLongTexts) {
  // Line ends now and then, and the characters that begin like UTF-8 rarely, as in real text.
  const char* const pieces[] = {
      "\x93\x8c", "\x8b\x9e", "\x93\x73", "\x91\xe5", "\x8d\xe3", "\x82\xa0", "\x81\x80", "\x83\x5c",
      "\x93\x8c", "\x8b\x9e", "\x93\x73", "\x91\xe5", "\x8d\xe3", "\x82\xcc", "\x96\x6b", "\x8a\x43",
      "\xe0\x40", "\xea\xa4", "\xfc\xfc", "\xb1", "\xdf", ",", ",", "\"", "\"", "12.5", "abc", "-3",
      ",", "\"", "0", "\xe3\x81", "\xc3\xa9", "\xc3", "\r\n", "\n", "\r"};
  const char* const faults[] = {"\x80", "\xa0", "\xfd", "\xff", "\x93", "\x93,", "\xe0\x7f", "\xe3\x81\x82",
                                "\xc3\xa9\xc3\xa9", "\xe6\x9d\xb1\xe4\xba\xac\n"};
  std::uint64_t seed = 777;
  auto next = [&seed] {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<std::size_t>(seed >> 33);
  };
  TCheckerPaths paths;
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    const std::size_t size = next() % 3000;
    while (text.size() < size) {
      text += next() % 400 == 0 ? faults[next() % (sizeof faults / sizeof faults[0])] : pieces[next() % (sizeof pieces / sizeof pieces[0])];
    }
    if (round % 50 == 0) text.insert(next() % (text.size() + 1), 1, '\0');
    // A UTF-8 line, whole.
    if (round % 7 == 0) text += "\n\xe6\x9d\xb1\xe4\xba\xac,\"x\"\r\n";
    const std::string want = WalkCp932(text);
    for (const TCp932Checker::TPath path : TCheckerPaths::kAll) {
      TCp932Checker::UsePath(path);
      const std::string got = CheckCp932(text, 1 + next() % 700);
      const TCp932Fault fault = TCp932Checker::Find(text);
      const std::string found = fault.line == 0 ? "" : fault.Message("s.csv");
      if (got != want || found != want) {
        ADD_FAILURE() << testing::PrintToString(text) << "\n got " << got << "\nfind " << found << "\nwant "
                      << want << "\n" << TCheckerPaths::Name(path);
        return;
      }
    }
  }
}

// UTF-16 of either order becomes the code page 932 text of its characters, dripped or whole;
// a lone surrogate, an odd length and a character without a code page 932 form are refused
// with their line.
TEST(EncodingTest, Utf16BecomesCodePage932OrIsRefusedWithItsLine) {
  const std::string le = std::string("\xff\xfe" "a\0\r\0\n\0\x71\x67\r\0", 12);  // a, CR LF, 東, CR
  const std::string be = std::string("\xfe\xff" "\0a\0\r\0\n\x67\x71\0\r", 12);
  const struct {
    const char* name;
    std::string text;
    std::string want;  // the code page 932 text, or the message
  } rows[] = {
      {"little-endian", le, "a\r\n\x93\x8c\r"},
      {"big-endian", be, "a\r\n\x93\x8c\r"},
      {"a lone high surrogate", le + std::string("\x3d\xd8" "a\0", 4), MsgInvalidUtf16("s.csv", 3)},
      {"a lone low surrogate", le + std::string("\x00\xdc", 2), MsgInvalidUtf16("s.csv", 3)},
      {"an odd length", le + "a", MsgInvalidUtf16("s.csv", 3)},
      {"an emoji", le + std::string("\x3d\xd8\x00\xde", 4), MsgNoCp932Form("s.csv", 3, "U+1F600")},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    for (const bool drip : {false, true}) {
      TMemoryTextStream whole(row.text);
      TDripStream dripped(row.text);
      ITextStream& raw = drip ? static_cast<ITextStream&>(dripped) : whole;
      bool bigEndian = false;
      ASSERT_TRUE(IsUtf16Source(row.text, bigEndian));
      TUtf16TextStream wide(raw, bigEndian, "s.csv");
      TUtf8TextStream stage(wide, "s.csv");
      std::string got;
      try {
        char buffer[3];
        for (std::size_t n; (n = stage.Read(buffer, sizeof buffer)) != 0;) got.append(buffer, n);
      } catch (const EFOpenError& error) {
        got = error.Message();
      }
      EXPECT_EQ(got, row.want);
    }
  }
}

// No file the publisher makes is refused: every fixture of the project read as code page 932.
TEST(EncodingTest, TheFixturesPassTheCodePage932Check) {
  for (const char* name : {"sample.csv", "district.csv"}) {
    SCOPED_TRACE(name);
    const std::string text = test::ReadBytes(std::string(PELMORA_TEST_DATA_DIR "/") + name);
    ASSERT_FALSE(IsUtf8Source(text.substr(0, kUtf8HeadBytes)));
    EXPECT_EQ(CheckCp932(text, 4096), "");
  }
}

}  // namespace
}  // namespace pelmora
