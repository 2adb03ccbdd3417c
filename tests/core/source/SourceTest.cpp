#include "Source.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Encoding.h"
#include "Errors.h"
#include "Messages.h"
#include "TestSupport.h"
#include "conversion.h"

namespace pelmora {
namespace {

// Hands out its bytes `step` at a time, so that every block boundary can be met.
class TTrickleStream : public ITextStream {
public:
  TTrickleStream(std::string_view bytes, std::size_t step) : bytes_(bytes), step_(step) {}
  std::size_t Read(char* buffer, std::size_t size) override {
    const std::size_t n = std::min({size, step_, bytes_.size()});
    std::copy_n(bytes_.data(), n, buffer);
    bytes_.remove_prefix(n);
    return n;
  }
  std::uint64_t SizeHint() const noexcept override { return 0; }

private:
  std::string_view bytes_;
  std::size_t step_;
};

std::vector<std::string> ReadAllLines(std::string_view text, std::size_t block, std::size_t step) {
  TTrickleStream stream(text, step);
  TLineReader reader(stream, "src.csv", block);
  std::vector<std::string> lines;
  std::int64_t expectedFirst = 1;
  for (;;) {
    const auto& got = reader.NextLines();
    if (got.empty()) break;
    EXPECT_EQ(reader.FirstLine(), expectedFirst);
    expectedFirst += static_cast<std::int64_t>(got.size());
    lines.insert(lines.end(), got.begin(), got.end());
  }
  return lines;
}

// Growing keeps the bytes asked to be kept, from small memory into mapped memory and on,
// and every byte of the capacity given can be written: the mapping's ends are trimmed to
// whole huge pages, never into the bytes handed out.
TEST(SourceTest, ByteBufferKeepsItsBytesAsItGrows) {
  TByteBuffer buffer;
  std::size_t kept = 0;
  for (const std::size_t size : {std::size_t{1}, std::size_t{1000}, (std::size_t{1} << 20) - 1, std::size_t{1} << 20,
                                 (std::size_t{2} << 20) + 1, std::size_t{5} << 20}) {
    SCOPED_TRACE(size);
    buffer.Reserve(size, kept);
    ASSERT_GE(buffer.Capacity(), size);
    for (std::size_t i = 0; i < kept; ++i) {
      if (buffer.Data()[i] != static_cast<char>(i % 251)) FAIL() << "byte " << i << " lost";
    }
    for (std::size_t i = kept; i < buffer.Capacity(); ++i) buffer.Data()[i] = static_cast<char>(i % 251);
    kept = size;
  }
}

// Whatever the blocks, the lines are those of the whole text split at once.
TEST(SourceTest, LinesAcrossBlocksAreTheLinesOfTheWholeText) {
  const std::string texts[] = {
      "",
      "a",
      "a\r\nb\r\n",
      "a\rb\nc\r\n\r\nd",
      "\r\n\r\n\n\r\r",
      "h\r\n\x95\x5c,\x83\x5c\r\nlong line of text here,1,2,3\r\nlast",
      "x\r",
      "ab\r\r\ncd\n\rq",
  };
  for (const std::string& text : texts) {
    std::vector<std::string> whole;
    for (std::string_view line : SplitSourceLines(text)) whole.emplace_back(line);
    for (const std::size_t block : {std::size_t{2}, std::size_t{3}, std::size_t{4}, std::size_t{7}, std::size_t{64}}) {
      for (const std::size_t step : {std::size_t{1}, std::size_t{2}, std::size_t{5}, std::size_t{100}}) {
        SCOPED_TRACE(testing::Message() << "text " << testing::PrintToString(text) << " block " << block
                                        << " step " << step);
        EXPECT_EQ(ReadAllLines(text, block, step), whole);
      }
    }
  }
}

// A NUL is refused with the line the whole text gives it, wherever the blocks cut.
TEST(SourceTest, NulIsRefusedWithItsLineInAnyBlock) {
  const std::string texts[] = {std::string("a\r\nb\r\nc\0d\r\n", 11), std::string("a\r\r\n\0", 5),
                               std::string("\0", 1), std::string("abc\ndef\r\n\r\nghi\0", 15)};
  for (const std::string& text : texts) {
    const std::size_t line = NulLine(text);
    ASSERT_NE(line, 0u);
    for (const std::size_t block : {std::size_t{2}, std::size_t{3}, std::size_t{5}, std::size_t{64}}) {
      SCOPED_TRACE(testing::Message() << testing::PrintToString(text) << " block " << block);
      try {
        ReadAllLines(text, block, 3);
        ADD_FAILURE() << "no refusal";
      } catch (const EFOpenError& error) {
        EXPECT_NE(error.Message().find(" " + std::to_string(line) + " "), std::string::npos) << error.Message();
      }
    }
  }
}

// Hands out `size` bytes of one character with no line end, made as they are read, and
// counts what was read: a reader's memory must not follow a line of any length.
class TEndlessLineStream : public ITextStream {
public:
  explicit TEndlessLineStream(std::uint64_t size) : left_(size) {}
  std::size_t Read(char* buffer, std::size_t size) override {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(size, left_));
    std::fill_n(buffer, n, 'a');
    left_ -= n;
    read_ += n;
    return n;
  }
  std::uint64_t SizeHint() const noexcept override { return 0; }
  std::uint64_t BytesRead() const noexcept { return read_; }

private:
  std::uint64_t left_;
  std::uint64_t read_ = 0;
};

// A line of kMaxLineBytes is read; one byte more refuses the source at that line, before the
// lines after it and before a NUL further on, wherever the blocks and line ends cut.
TEST(SourceTest, ALineBeyondTheLimitIsRefusedWithItsLine) {
  const std::string atLimit(kMaxLineBytes, 'x');
  const std::string beyond(kMaxLineBytes + 1, 'x');
  const struct {
    const char* name;
    std::string text;
    std::size_t line;  // 0: read whole
  } rows[] = {
      {"at the limit", "h\r\n" + atLimit + "\r\nz", 0},
      {"at the limit before CR", "h\n" + atLimit + "\r", 0},
      {"at the limit, last", "h\r" + atLimit, 0},
      {"beyond, third line", "h\r\na\r\n" + beyond + "\r\nz\r\n", 3},
      {"beyond, first and last", beyond, 1},
      {"beyond before CR LF", "h\r\n" + beyond + "\r\n", 2},
      {"beyond before a NUL", "h\n" + beyond + "\n" + std::string("\0", 1), 2},
      {"a NUL before", std::string("h\0\n", 3) + beyond, 1},
  };
  for (const auto& row : rows) {
    for (const std::size_t block : {std::size_t{7}, std::size_t{4096}, std::size_t{4} << 20}) {
      SCOPED_TRACE(testing::Message() << row.name << ", block " << block);
      try {
        const std::vector<std::string> lines = ReadAllLines(row.text, block, 1 << 16);
        EXPECT_EQ(row.line, 0u);
        EXPECT_EQ(lines.size(), SplitSourceLines(row.text).size());
      } catch (const EFOpenError& error) {
        const bool nul = row.text.find('\0') < row.text.find(beyond);
        EXPECT_EQ(error.Message(), nul ? MsgNulInSource("src.csv", row.line)
                                       : MsgLineTooLong("src.csv", row.line, kMaxLineBytes));
      }
    }
  }
  std::size_t longLine = 0;
  EXPECT_EQ(CountSourceLines("h\r\n" + atLimit + "\r\n" + beyond + "\r\n" + beyond, longLine), 4u);
  EXPECT_EQ(longLine, 3u);
}

// A line of 200 MB is refused once a little more than the limit of it is read: the rest is
// never asked for. (The buffer's memory is taken in whole huge pages, so it may fill to 2 MiB.)
TEST(SourceTest, ALongLineIsRefusedWithoutReadingItWhole) {
  TEndlessLineStream stream(std::uint64_t{200} << 20);
  TLineReader reader(stream, "src.csv", std::size_t{64} << 10);
  EXPECT_THROW(reader.NextLines(), EFOpenError);
  EXPECT_LE(stream.BytesRead(), 2 * kMaxLineBytes + (std::size_t{64} << 10));
}

// What one pass over the whole text finds, as the loader reported it before it took texts
// apart: the checker's refusal, else the lines, the NUL's line and the long line.
std::string OnePass(std::string_view text, bool checkCp932) {
  if (checkCp932) {
    const TCp932Fault fault = TCp932Checker::Find(text);
    if (fault.line != 0) return fault.Message("s.csv");
  }
  std::size_t longLine = 0;
  const std::size_t count = CountSourceLines(text, longLine);
  return testing::PrintToString(std::vector<std::size_t>{count, NulLine(text), longLine});
}

std::string InPieces(std::string_view text, bool checkCp932, std::size_t pieceBytes) {
  try {
    const TTextLines lines = CheckTextLines(text, "s.csv", checkCp932, pieceBytes);
    return testing::PrintToString(std::vector<std::size_t>{lines.count, lines.nulLine, lines.longLine});
  } catch (const EFOpenError& error) {
    return error.Message();
  }
}

// Each row's bytes put among clean lines at the start, at the end and around the middle,
// where the pieces are cut, the text taken in 2 to 8 pieces: the same refusal, the same
// lines and the same NUL and long line as one pass over the whole.
TEST(SourceTest, ATextTakenInPiecesIsCheckedAndCountedAsInOnePass) {
  const std::string beyond(kMaxLineBytes + 1, 'x');
  const struct {
    const char* name;
    std::string bytes;
  } rows[] = {
      {"clean lines of every ending", "\x93\x8c,1\r\n\x8f\xe3\n2\r\r\n\n\r3"},
      {"a byte of no character", "a\x80" "b\r\n"},
      {"a lead byte before CR LF", "\x93\x8c\x93\r\n"},
      {"a lead byte last in the text", "\x93"},
      {"a UTF-8 line", "\xe6\x9d\xb1\xe4\xba\xac,1\r\n"},
      {"a NUL, then a fault", std::string("a\0b\r\n\x80\r\n", 8)},
      {"a fault, then a NUL", std::string("\x80\r\na\0\r\n", 7)},
      {"a long line, then a fault", beyond + "\r\n\xfd\r\n"},
      {"a NUL, then a long line", std::string("\0\r\n", 3) + beyond + "\n"},
      {"a long line last", "\r\n" + beyond},
      {"two long lines", beyond + "\r\n" + beyond + "\r\n"},
      {"CR, then LF", "a\r"},
  };
  std::string clean;
  for (int i = 0; i < 400; ++i) clean += "\"\x93\x8c\x8b\x9e\x93\x73\",\"" + std::to_string(i) + "\",1\r\n";
  for (const auto& row : rows) {
    for (const std::size_t at : {std::size_t{0}, clean.size() / 2 - 40, clean.size() / 2, clean.size()}) {
      // Cut within a line, so that the row's bytes meet the pieces' cuts in some of the runs.
      const std::size_t cut = clean.rfind("\r\n", at == 0 ? 0 : at - 1);
      const std::size_t split = at == 0 || cut == std::string::npos ? 0 : cut + 2;
      for (const std::string& tail : {std::string(), std::string("\n")}) {
        const std::string text = clean.substr(0, split) + row.bytes + (at == clean.size() ? tail : clean.substr(split));
        for (const bool checkCp932 : {true, false}) {
          const std::string want = OnePass(text, checkCp932);
          for (std::size_t parts = 1; parts <= 8; ++parts) {
            SCOPED_TRACE(testing::Message() << row.name << " at " << split << ", " << parts << " pieces, check "
                                            << checkCp932);
            EXPECT_EQ(InPieces(text, checkCp932, text.size() / parts), want);
          }
        }
      }
    }
  }
  EXPECT_EQ(InPieces("", true, 1), OnePass("", true));
}

// The window's loader takes a large file apart so: its refusals are still those of one pass.
TEST(SourceTest, TheLoaderOfALargeFileRefusesItAsOnePassWould) {
  std::string clean;
  while (clean.size() < 3 * kCheckPieceBytes) clean += "\"\x93\x8c\x8b\x9e\",\"" + std::to_string(clean.size()) + "\",1\r\n";
  const struct {
    const char* name;
    std::string text;
  } rows[] = {
      {"a fault last", clean + "\x93\x8c\x93\r\n"},
      {"a NUL last", clean + std::string("\0", 1)},
      {"a fault in the middle, a NUL last", clean.substr(0, clean.size() / 2) + "\x80\r\n" +
                                                clean.substr(clean.size() / 2) + std::string("\0", 1)},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    test::TTempDir dir;
    test::WriteBytes(dir.File("s.csv"), row.text);
    const std::string name = platform::TSourceFile::Open(dir.File("s.csv")).FullName();
    std::string want = TCp932Checker::Find(row.text).Message(name);
    if (TCp932Checker::Find(row.text).line == 0) want = MsgNulInSource(name, NulLine(row.text));
    try {
      LoadSourceLines(dir.File("s.csv"));
      ADD_FAILURE() << "no refusal";
    } catch (const EFOpenError& error) {
      EXPECT_EQ(error.Message(), want);
    }
  }
  test::TTempDir dir;
  test::WriteBytes(dir.File("s.csv"), clean);
  EXPECT_EQ(LoadSourceLines(dir.File("s.csv")).Count(), CountSourceLines(clean));
}

}  // namespace
}  // namespace pelmora
