#include "Errors.h"

#include "Messages.h"

namespace pelmora {

EOutOfMemory::EOutOfMemory() : EPelmoraError(std::string(MsgOutOfMemory())) {}

std::string ErrorReportText(std::string_view message) {
  std::string text(message);
  // The last byte decides for both encodings in use: a trail byte of a UTF-8 or a CP932
  // character is at least 0x40, as is every lead byte, so a multi-byte last character
  // compares above "." exactly as its first byte does.
  if (!text.empty() && static_cast<unsigned char>(text.back()) > '.') text += '.';
  return text;
}

}  // namespace pelmora
