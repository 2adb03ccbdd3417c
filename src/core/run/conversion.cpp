#include "conversion.h"

#include <exception>
#include <new>
#include <string>

#include "CleanUp.h"
#include "Csv.h"
#include "Errors.h"
#include "Messages.h"
#include "SysUtils.h"

namespace pelmora {

std::string_view TSourceLines::Line(std::size_t index) const noexcept {
  TLineWalker walker(Text());
  std::string_view line;
  for (std::size_t i = 0; i <= index; ++i) {
    if (!walker.Next(line)) return {};
  }
  return line;
}

void TSourceLines::Release() noexcept {
  count_ = 0;
  text_ = {};
  source_.Close();
}

TSourceLines LoadSourceLines(const TSourceName& name, TSourceHold hold) {
  try {
    TSourceLines source;
    source.source_ = TSourceText::Open(name);
    TTextLines lines;
    source.text_ = source.source_.Drain(lines);
    // A NUL has no place in a text of this format: the file is refused rather than cut
    // there, which would drop every record after it unnoticed.
    if (lines.nulLine != 0) throw EFOpenError(MsgNulInSource(source.source_.DisplayName(), lines.nulLine));
    if (lines.longLine != 0) {
      throw EFOpenError(MsgLineTooLong(source.source_.DisplayName(), lines.longLine, kMaxLineBytes));
    }
    source.count_ = lines.count;
    if (hold == TSourceHold::ReleaseAfterRead) source.source_.Close();
    return source;
  } catch (const std::bad_alloc&) {
    throw EOutOfMemory();
  }
}

std::string_view TrimName(std::string_view text) noexcept {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
  return text;
}

std::string ReplaceExtensionWin32(std::string_view fileName, std::string_view ext) {
  std::size_t decisive = std::string_view::npos;
  for (std::size_t i = 0; i < fileName.size();) {
    const auto c = static_cast<unsigned char>(fileName[i]);
    if ((c >= 0x81 && c <= 0x9f) || (c >= 0xe0 && c <= 0xfc)) {
      i += 2;  // a second byte of 0x5C is no backslash
      continue;
    }
    if (c == '.' || c == '\\' || c == ':') decisive = i;
    ++i;
  }
  std::string result(fileName);
  if (decisive != std::string_view::npos && fileName[decisive] == '.') result.resize(decisive);
  result += ext;
  return result;
}

std::string ReplaceExtensionPosix(std::string_view fileName, std::string_view ext) {
  const std::size_t decisive = fileName.find_last_of("./");
  std::string result(fileName);
  if (decisive != std::string_view::npos && fileName[decisive] == '.') result.resize(decisive);
  result += ext;
  return result;
}

std::string ReplaceExtension(std::string_view fileName, std::string_view ext) {
#ifdef _WIN32
  return ReplaceExtensionWin32(fileName, ext);
#else
  return ReplaceExtensionPosix(fileName, ext);
#endif
}

void RunConversion(std::string_view sourceName, std::string_view destName, TCoordMode mode,
                   int zone, IConversionWindow& window, const TRunOptions& options) {
  window.BeginWait();

  std::exception_ptr failure;
  TSourceLines lines;
  TTextFile mif;
  TTextFile mid;
  try {
    // The source stays open, shared for reading only, until the clean-up: an output that
    // names the source itself then fails to be created instead of emptying it.
    lines = LoadSourceLines(sourceName, TSourceHold::KeepOpen);
    const std::size_t count = lines.Count();
    const TSourceFormat format = DetectTextFormat(lines.Text());
    if (!format.misplaced.empty()) throw EConvertError(HeaderMisplacedText(sourceName, format.misplaced));
    const TSourceLayout& layout = *format.layout;
    if (mode == cmPlane && !layout.HasPlane()) throw EConvertError(MsgDistrictHasNoPlane(sourceName));
    window.ShowProgress(static_cast<std::int64_t>(count));

    mif.Create(destName, options.bufferSize);
    mid.Create(ReplaceExtension(destName, ".mid"), options.bufferSize);

    WriteMifHeader(mif, MifCoordSysClause(mode == cmLatLong, zone, options.datum));
    WriteMifColumns(mif, layout.columns);

    // Empty lines before the first are passed over, told as the empty lines they are.
    if (options.checks != nullptr) {
      for (std::size_t i = 0; i < format.leadingBlank; ++i) options.checks->blankLines.Add(static_cast<std::int64_t>(i) + 1);
    }
    ConvertRecords(lines, layout, mode, mif, mid, window, options.checks,
                   format.leadingBlank + (format.headerless ? 0 : 1), options.filter, &format.order);
  } catch (const std::bad_alloc&) {
    failure = std::make_exception_ptr(EOutOfMemory());
  } catch (...) {
    failure = std::current_exception();
  }

  // When a close fails after the run had already failed, the first failure is the one the
  // user sees: it is the cause, and the close failure usually follows from it.
  CleanUpStep(failure, [&] { lines.Release(); });
  CleanUpStep(failure, [&] { mif.Close(); });
  CleanUpStep(failure, [&] { mid.Close(); });
  CleanUpStep(failure, [&] { window.HideProgress(); });
  CleanUpStep(failure, [&] { window.EndWait(); });
  if (!failure) CleanUpStep(failure, [&] { window.ShowCompletion(MsgConverted()); });
  CleanUpStep(failure, [&] { window.ProcessPendingMessages(); });
  if (failure) std::rethrow_exception(failure);
}

int ProposeZone(std::string_view sourceName, int zoneDefault) {
  try {
    TSourceLines lines = LoadSourceLines(sourceName);
    const std::size_t count = lines.Count();
    const TSourceFormat format = DetectTextFormat(lines.Text());
    const std::size_t record = format.leadingBlank + (format.headerless ? 0 : 1);
    const TSourceLayout& layout = *format.layout;
    const int zoneField = SourceField(format.order, layout.zoneField);
    if (record >= count || zoneField == 0 || !format.misplaced.empty()) return zoneDefault;
    TCsvSplitter fields;
    fields.Split(lines.Line(record), kSourceDelimiter, zoneField);
    return StrToIntDefault(fields.Field(zoneField), zoneDefault);
  } catch (const std::bad_alloc&) {
    throw EOutOfMemory();
  }
}

}  // namespace pelmora
