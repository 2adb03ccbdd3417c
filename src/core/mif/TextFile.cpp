#include "TextFile.h"

#include <cstring>

#include "Errors.h"
#include "Messages.h"

namespace pelmora {

namespace {

// The original platform's code for an operation on a file that is not open.
constexpr int kFileNotOpen = 103;

}  // namespace

void TTextFile::Create(std::string_view fileName, std::size_t bufferSize) {
  // The buffer comes first: a file is never emptied for a run that then has no memory.
  PrepareBuffer(bufferSize);
  open_ = false;
  handle_ = platform::TOutputHandle::Create(fileName);
  open_ = true;
  used_ = 0;
  pendingError_ = 0;
}

void TTextFile::PrepareBuffer(std::size_t bufferSize) {
  if (bufferSize == 0) bufferSize = 1;
  if (size_ != bufferSize) {
    std::size_t capacity = bufferSize;
    buffer_ = platform::AllocateBytes(capacity);
    size_ = bufferSize;
  }
}

void TTextFile::WriteLineSlow(std::string_view line) {
  if (!handle_.IsOpen()) throw EInOutError(kFileNotOpen, MsgInOutError(kFileNotOpen));
  Put(line.data(), line.size());
  Put("\r\n", 2);
  if (pendingError_ != 0) ThrowPendingError();
}

void TTextFile::WriteEndedLineSlow(std::string_view line) {
  if (!open_) throw EInOutError(kFileNotOpen, MsgInOutError(kFileNotOpen));
  Put(line.data(), line.size());
  if (pendingError_ != 0) ThrowPendingError();
}

void TTextFile::ThrowPendingError() {
  const int error = pendingError_;
  pendingError_ = 0;
  platform::ThrowInOutError(error, platform::TIoStep::Write);
}

void TTextFile::WriteBytes(std::string_view bytes) {
  if (!handle_.IsOpen()) throw EInOutError(kFileNotOpen, MsgInOutError(kFileNotOpen));
  const char* data = bytes.data();
  std::size_t size = bytes.size();
  if (used_ != 0) {
    const std::size_t n = size < size_ - used_ ? size : size_ - used_;
    if constexpr (platform::TOutputHandle::kJoinedWrites) {
      // The buffer filled up from `bytes` goes out in one write with the buffer's bytes,
      // without their copy into it: the same bytes at the same offset.
      if (n == size_ - used_ && pendingError_ == 0) {
        pendingError_ = handle_.WriteJoined(buffer_.get(), used_, data, n);
        used_ = 0;
        data += n;
        size -= n;
      }
    }
    if (used_ != 0) {
      Put(data, n);
      data += n;
      size -= n;
    }
  }
  if (used_ == 0 && size >= size_ && pendingError_ == 0) {
    const std::size_t whole = size - size % size_;
    pendingError_ = handle_.Write(data, whole);
    data += whole;
    size -= whole;
  }
  Put(data, size);
  if (pendingError_ != 0) ThrowPendingError();
}

void TTextFile::Close() {
  if (!handle_.IsOpen()) return;
  Flush();
  const int flushError = pendingError_;
  pendingError_ = 0;
  open_ = false;
  const int closeError = handle_.Close();
  if (flushError != 0) platform::ThrowInOutError(flushError, platform::TIoStep::Close);
  if (closeError != 0) platform::ThrowInOutError(closeError, platform::TIoStep::Close);
}

void TTextFile::Put(const char* data, std::size_t size) noexcept {
  while (size != 0 && pendingError_ == 0) {
    const std::size_t room = size_ - used_;
    const std::size_t n = size < room ? size : room;
    std::memcpy(buffer_.get() + used_, data, n);
    used_ += n;
    data += n;
    size -= n;
    if (used_ == size_) Flush();
  }
}

void TTextFile::Flush() noexcept {
  if (used_ == 0) return;
  // Bytes that could not be written are dropped with the buffer: the failure is reported
  // once, and a later line starts on an empty buffer.
  pendingError_ = handle_.Write(buffer_.get(), used_);
  used_ = 0;
}

void TTextFile::Adopt(platform::TOutputHandle handle, std::size_t bufferSize) {
  PrepareBuffer(bufferSize);
  handle_ = std::move(handle);
  open_ = handle_.IsOpen();
  used_ = 0;
  pendingError_ = 0;
}

}  // namespace pelmora
