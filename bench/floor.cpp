// The least a conversion must cost in system work: read the source as the converter takes it
// (whole, with one read() into fresh memory, as the window does; or in blocks of READ_BYTES
// into one reused buffer, as the command line streams it), then write the byte counts of its
// MIF and MID files in blocks of a given size from one reused buffer of that size, as the
// converter hands over its write buffers, the two files taking turns. Every buffer is taken
// from the system as the converter takes its own, so that the floor pays the same faults.
// The benchmark times it beside the real runs.
//
//   pelmora_bench_floor SOURCE MIF_BYTES MID_BYTES BLOCK_BYTES OUT_PREFIX [READ_BYTES]

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "Platform.h"

namespace {

bool WriteAll(int fd, const char* data, std::size_t size) {
  while (size != 0) {
    const ssize_t n = write(fd, data, size);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6 && argc != 7) {
    std::fputs("usage: pelmora_bench_floor SOURCE MIF_BYTES MID_BYTES BLOCK_BYTES OUT_PREFIX [READ_BYTES]\n", stderr);
    return 2;
  }
  const int source = open(argv[1], O_RDONLY | O_CLOEXEC);
  struct stat info {};
  if (source < 0 || fstat(source, &info) != 0) return 1;
  const auto sourceSize = static_cast<std::size_t>(info.st_size);
  const std::size_t block = std::strtoull(argv[4], nullptr, 10);
  const std::size_t readBytes = argc == 7 ? std::strtoull(argv[6], nullptr, 10) : 0;
  // What the output buffer is filled from: the source's first bytes.
  std::string head;
  if (readBytes == 0) {
    std::size_t capacity = sourceSize + 1;
    const auto bytes = pelmora::platform::AllocateBytes(capacity);
    char* const text = bytes.get();
    if (read(source, text, sourceSize + 1) != static_cast<ssize_t>(sourceSize)) return 1;
    head.assign(text, std::min(sourceSize, block));
  } else {
    std::size_t capacity = readBytes;
    const auto chunk = pelmora::platform::AllocateBytes(capacity);
    std::size_t total = 0;
    for (;;) {
      const ssize_t n = read(source, chunk.get(), readBytes);
      if (n < 0) return 1;
      if (n == 0) break;
      if (total == 0) head.assign(chunk.get(), std::min(static_cast<std::size_t>(n), block));
      total += static_cast<std::size_t>(n);
    }
    if (total != sourceSize) return 1;
  }
  close(source);

  std::size_t left[2] = {std::strtoull(argv[2], nullptr, 10), std::strtoull(argv[3], nullptr, 10)};
  const std::string prefix = argv[5];
  int fds[2] = {open((prefix + ".mif").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666),
                open((prefix + ".mid").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666)};
  if (fds[0] < 0 || fds[1] < 0 || block == 0) return 1;
  // One buffer of the block size, filled once from the start of the source and written again
  // and again: the converter too hands the system the same buffer each time, still in the
  // cache, where bytes taken along the source would cost misses it never pays.
  std::size_t capacity = block;
  const auto buffer = pelmora::platform::AllocateBytes(capacity);
  if (head.size() < block) std::memset(buffer.get(), ' ', block);
  if (!head.empty()) std::memcpy(buffer.get(), head.data(), std::min(block, head.size()));
  while (left[0] != 0 || left[1] != 0) {
    for (int file = 0; file < 2; ++file) {
      const std::size_t n = left[file] < block ? left[file] : block;
      if (n == 0) continue;
      if (!WriteAll(fds[file], buffer.get(), n)) return 1;
      left[file] -= n;
    }
  }
  return close(fds[0]) == 0 && close(fds[1]) == 0 ? 0 : 1;
}
