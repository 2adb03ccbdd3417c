#pragma once

#include <exception>
#include <string>
#include <string_view>

namespace pelmora {

/// Base of every failure the converter reports; carries the text the error report shows.
class EPelmoraError : public std::exception {
public:
  /// Stores `message`, in the platform's text encoding, as the text of the error.
  explicit EPelmoraError(std::string message) : message_(std::move(message)) {}
  /// Returns the message as a NUL-terminated string.
  const char* what() const noexcept override { return message_.c_str(); }
  /// Returns the message.
  const std::string& Message() const noexcept { return message_; }

private:
  std::string message_;
};

/// An output text file could not be created, written or closed.
class EInOutError : public EPelmoraError {
public:
  /// Builds the error of `errorCode` with the message chosen for its meaning.
  EInOutError(int errorCode, std::string message)
      : EPelmoraError(std::move(message)), errorCode_(errorCode) {}
  /// Returns the error code of the failed step, as the original platform numbers it.
  int ErrorCode() const noexcept { return errorCode_; }

private:
  int errorCode_;
};

/// A file could not be opened for reading.
class EFOpenError : public EPelmoraError {
public:
  using EPelmoraError::EPelmoraError;
};

/// A numeric text lies beyond the floating-point range.
class EConvertError : public EPelmoraError {
public:
  using EPelmoraError::EPelmoraError;
};

/// Memory ran out; its message is always the out-of-memory text.
class EOutOfMemory : public EPelmoraError {
public:
  /// Builds the error with the out-of-memory message.
  EOutOfMemory();
};

/// Returns the text the error report shows for `message`: a full stop is added when the
/// message is not empty and its last character compares greater than "." by its bytes.
std::string ErrorReportText(std::string_view message);

}  // namespace pelmora
