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

}  // namespace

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

std::int16_t ProposeZonePosition(std::string_view sourceText, std::int16_t position,
                                 TUpDownRange range) {
  return UpDownPositionFor(ProposeZone(sourceText, position), range);
}

std::string FailureReportText(const std::exception_ptr& failure) {
  return ErrorReportText(FailureMessage(failure));
}

}  // namespace pelmora
