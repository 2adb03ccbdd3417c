#include "Source.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Errors.h"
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

}  // namespace
}  // namespace pelmora
