#pragma once

// A small writer of zip archives for the tests and the fuzzers: stored and deflated entries,
// the fields a damaged or hostile archive would have, and the ZIP64 records. Header-only, so
// that every suite and fuzzer can make its archives without a library of its own.

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Zip.h"

namespace pelmora::test {

/// One entry to write.
struct TZipItem {
  TZipItem(std::string itemName, std::string itemData, std::uint16_t itemMethod = 8, std::uint16_t itemFlags = 0,
           std::optional<std::uint64_t> itemDeclaredSize = {}, std::optional<std::uint32_t> itemDeclaredCrc = {})
      : name(std::move(itemName)),
        data(std::move(itemData)),
        method(itemMethod),
        flags(itemFlags),
        declaredSize(itemDeclaredSize),
        declaredCrc(itemDeclaredCrc) {}
  std::string name;                           ///< the name's bytes
  std::string data;                           ///< the text
  std::uint16_t method;                       ///< 8 deflates; any other writes the bytes as they are
  std::uint16_t flags;                        ///< 0x0800 for a UTF-8 name, 0x0001 claims encryption
  std::optional<std::uint64_t> declaredSize;  ///< another length than the text's
  std::optional<std::uint32_t> declaredCrc;   ///< another CRC-32 than the text's
  std::optional<std::string> packed;          ///< the entry's data as given, in place of `data` packed
};

namespace zipwriter_detail {

inline void Put16(std::string& out, std::uint32_t v) {
  out += static_cast<char>(v & 0xff);
  out += static_cast<char>((v >> 8) & 0xff);
}
inline void Put32(std::string& out, std::uint64_t v) {
  Put16(out, static_cast<std::uint32_t>(v & 0xffff));
  Put16(out, static_cast<std::uint32_t>((v >> 16) & 0xffff));
}
inline void Put64(std::string& out, std::uint64_t v) {
  Put32(out, v & 0xffffffffu);
  Put32(out, v >> 32);
}

}  // namespace zipwriter_detail

/// Returns `data` as raw deflate data, at zlib's `level` with its `strategy`; with a
/// `dictionary`, the data may refer back into it, as no zip archive's may.
inline std::string Deflate(std::string_view data, int level = 6, int strategy = Z_DEFAULT_STRATEGY,
                           std::string_view dictionary = {}) {
  z_stream z{};
  if (deflateInit2(&z, level, Z_DEFLATED, -MAX_WBITS, 8, strategy) != Z_OK) throw std::runtime_error("deflate");
  if (!dictionary.empty() &&
      deflateSetDictionary(&z, reinterpret_cast<const Bytef*>(dictionary.data()), static_cast<uInt>(dictionary.size())) != Z_OK) {
    throw std::runtime_error("deflate");
  }
  std::string out(deflateBound(&z, static_cast<uLong>(data.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int status = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  if (status != Z_STREAM_END) throw std::runtime_error("deflate");
  return out;
}

/// Returns the bytes of an archive of `items`, in their order; with `zip64`, every size and
/// offset goes in ZIP64 extra fields and the end has the ZIP64 record and locator.
inline std::string MakeZip(const std::vector<TZipItem>& items, bool zip64 = false) {
  using namespace zipwriter_detail;
  std::string out;
  std::string directory;
  constexpr std::uint32_t kAllOnes = 0xffffffffu;
  for (const TZipItem& item : items) {
    const std::string packed = item.packed ? *item.packed : item.method == 8 ? Deflate(item.data) : item.data;
    const std::uint32_t crc = item.declaredCrc.value_or(static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(item.data.data()), static_cast<uInt>(item.data.size()))));
    const std::uint64_t size = item.declaredSize.value_or(item.data.size());
    const std::uint64_t offset = out.size();
    std::string extra;
    if (zip64) {
      Put16(extra, 1);
      Put16(extra, 24);
      Put64(extra, size);
      Put64(extra, packed.size());
      Put64(extra, offset);
    }
    auto header = [&](std::string& to, bool central) {
      Put32(to, central ? 0x02014b50 : 0x04034b50);
      if (central) Put16(to, 0x031e);  // made by: Unix, 3.0
      Put16(to, zip64 ? 45 : 20);
      Put16(to, item.flags);
      Put16(to, item.method);
      Put16(to, 0);       // time
      Put16(to, 0x5821);  // date
      Put32(to, crc);
      Put32(to, zip64 ? kAllOnes : packed.size());
      Put32(to, zip64 ? kAllOnes : size);
      Put16(to, static_cast<std::uint32_t>(item.name.size()));
      Put16(to, static_cast<std::uint32_t>(central ? extra.size() : (zip64 ? 20 : 0)));
      if (central) {
        Put16(to, 0);  // comment
        Put16(to, 0);  // disk
        Put16(to, 0);  // internal attributes
        Put32(to, 0);  // external attributes
        Put32(to, zip64 ? kAllOnes : offset);
      }
      to += item.name;
      if (central) {
        to += extra;
      } else if (zip64) {
        Put16(to, 1);
        Put16(to, 16);
        Put64(to, size);
        Put64(to, packed.size());
      }
    };
    header(out, false);
    out += packed;
    header(directory, true);
  }
  const std::uint64_t directoryOffset = out.size();
  out += directory;
  if (zip64) {
    const std::uint64_t recordOffset = out.size();
    Put32(out, 0x06064b50);
    Put64(out, 44);
    Put16(out, 0x031e);
    Put16(out, 45);
    Put32(out, 0);
    Put32(out, 0);
    Put64(out, items.size());
    Put64(out, items.size());
    Put64(out, directory.size());
    Put64(out, directoryOffset);
    Put32(out, 0x07064b50);
    Put32(out, 0);
    Put64(out, recordOffset);
    Put32(out, 1);
  }
  Put32(out, 0x06054b50);
  Put16(out, 0);
  Put16(out, 0);
  Put16(out, zip64 ? 0xffff : static_cast<std::uint32_t>(items.size()));
  Put16(out, zip64 ? 0xffff : static_cast<std::uint32_t>(items.size()));
  Put32(out, zip64 ? kAllOnes : directory.size());
  Put32(out, zip64 ? kAllOnes : directoryOffset);
  Put16(out, 0);
  return out;
}

/// An archive in a buffer of exactly its size, so that a read past it is caught by the
/// sanitizers.
class TMemoryArchive : public IArchiveBytes {
public:
  explicit TMemoryArchive(std::string_view bytes)
      : size_(bytes.size()), bytes_(new char[bytes.size() + (bytes.empty() ? 1 : 0)]) {
    if (!bytes.empty()) std::memcpy(bytes_.get(), bytes.data(), bytes.size());
  }
  std::uint64_t Size() const noexcept override { return size_; }
  std::size_t ReadAt(std::uint64_t offset, char* buffer, std::size_t size) override {
    if (offset >= size_) return 0;
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(size, size_ - offset));
    std::memcpy(buffer, bytes_.get() + offset, n);
    return n;
  }
  void CheckUnchanged() override {}

private:
  std::size_t size_;
  std::unique_ptr<char[]> bytes_;
};

}  // namespace pelmora::test
