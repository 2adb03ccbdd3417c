#include "WindowRules.h"

#include <algorithm>
#include <new>

#include "Errors.h"
#include "Platform.h"
#include "conversion.h"

namespace pelmora {

namespace {

std::string FailureMessage(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const EPelmoraError& error) {
    return error.Message();
  } catch (const std::bad_alloc&) {
    return EOutOfMemory().Message();
  } catch (const std::exception& error) {
    return error.what();
  } catch (...) {
    return platform::PlatformText("予期しないエラーが発生しました");  // an unexpected error occurred
  }
}

// The length of the folder part of `name` with its last separator; 0 when it has none.
std::size_t FolderPartLength(std::string_view name) noexcept {
#ifdef _WIN32
  std::size_t length = 0;
  for (std::size_t i = 0; i < name.size();) {
    const auto c = static_cast<unsigned char>(name[i]);
    if ((c >= 0x81 && c <= 0x9f) || (c >= 0xe0 && c <= 0xfc)) {
      i += 2;  // a second byte of 0x5C is no backslash
      continue;
    }
    if (c == '\\' || c == '/' || c == ':') length = i + 1;
    ++i;
  }
  return length;
#else
  const std::size_t last = name.rfind('/');
  return last == std::string_view::npos ? 0 : last + 1;
#endif
}

}  // namespace

std::string DialogStartFolder(std::string_view boxText) {
  const std::string_view name = TrimName(boxText);
  if (name.empty()) return {};
  if (platform::IsFolder(name)) return std::string(name);
  const std::string_view folder = name.substr(0, FolderPartLength(name));
  if (folder.empty() || !platform::IsFolder(folder)) return {};
  return std::string(folder);
}

bool IsConvertEnabled(std::string_view sourceText, std::string_view destText) noexcept {
  if (!platform::IsExistingFile(TrimName(sourceText))) return false;
  return !TrimName(destText).empty();
}

std::string ProposeDestName(std::string_view sourceName) { return ReplaceExtension(sourceName, ".mif"); }

std::int16_t ReadUpDownPosition(std::string_view text, std::int16_t position,
                                TUpDownRange range) noexcept {
  if (text.empty()) return position;
  int value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return position;
    value = value * 10 + (c - '0');
    // Leading zeros are digits like any other; a value past the top never comes back.
    if (value > range.max) return position;
  }
  return value >= range.min ? static_cast<std::int16_t>(value) : position;
}

std::int16_t UpDownPositionFor(int value, TUpDownRange range) noexcept {
  const auto low = static_cast<std::int16_t>(static_cast<std::uint16_t>(static_cast<unsigned>(value) & 0xFFFFu));
  return std::clamp(low, range.min, range.max);
}

std::int16_t StepUpDownPosition(std::int16_t position, int delta, TUpDownRange range) noexcept {
  return static_cast<std::int16_t>(std::clamp(position + delta, int{range.min}, int{range.max}));
}

std::int16_t PlaneRunZone(std::string_view text) {
  // 0 lies outside the zones, so it stands for a box that names none.
  const std::int16_t zone = ReadUpDownPosition(text, 0, kZoneRange);
  if (zone == 0) {
    throw EPelmoraError(platform::PlatformText(
        "座標系番号には 1 から 19 までの整数を指定してください"));  // give the zone as a whole number from 1 to 19
  }
  return zone;
}

std::int16_t ProposeZonePosition(std::string_view sourceText, std::int16_t position,
                                 TUpDownRange range) {
  return UpDownPositionFor(ProposeZone(sourceText, position), range);
}

std::string FailureReportText(const std::exception_ptr& failure) {
  return ErrorReportText(FailureMessage(failure));
}

}  // namespace pelmora
