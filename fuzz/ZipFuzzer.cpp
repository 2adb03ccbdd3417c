// The archive reader on any bytes, every entry read by each inflater the build has, which must
// agree on what they accept and give. With a first byte below 0x80, the rest is taken as an
// archive: the directory and every entry are read, and whatever they hold, each read stays
// within the archive's bytes (the sanitizers see the exact buffer) and ends in a text or a
// refusal. With any other, the rest describes entries that the tests' writer makes into an
// archive, stored or deflated, with ZIP64 fields or without, and then maybe flips one byte of
// it: every entry read must then be refused or give exactly the text it was written with, and
// without a flip every entry must give it.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Errors.h"
#include "Zip.h"
#include "ZipWriter.h"

namespace {

using namespace pelmora;

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "property broken: %s\n", what);
  std::abort();
}

using test::TMemoryArchive;

// Reads the entry whole with `kind`, in blocks of an odd size; returns false when it is refused.
bool ReadEntryWith(TMemoryArchive& archive, const TZipEntry& entry, TInflaterKind kind, std::string& text) {
  try {
    TZipEntryStream stream(archive, entry, "entry", kind);
    char block[1031];
    for (;;) {
      const std::size_t got = stream.Read(block, sizeof block);
      if (got == 0) break;
      if (got > sizeof block) Fail("a read handed out more than it was asked for");
      text.append(block, got);
      if (text.size() > entry.size) Fail("more text than the directory declares");
    }
    if (text.size() != entry.size) Fail("a text of another length than declared was accepted");
    return true;
  } catch (const EFOpenError&) {
    return false;
  }
}

// Reads the entry whole with each inflater the build has: zlib's, and ISA-L's where it is built
// in. Inflate is a pure function, so they must accept the same entries with the same text.
bool ReadEntry(TMemoryArchive& archive, const TZipEntry& entry, std::string& text) {
  const bool read = ReadEntryWith(archive, entry, TInflaterKind::kZlib, text);
  if (HasInflater(TInflaterKind::kIsal)) {
    std::string other;
    const bool otherRead = ReadEntryWith(archive, entry, TInflaterKind::kIsal, other);
    if (otherRead != read) Fail("one inflater accepted an entry the other refused");
    if (read && other != text) Fail("the inflaters gave different texts");
  }
  return read;
}

void ReadAnyArchive(const std::string& bytes) {
  TMemoryArchive archive(bytes);
  std::vector<TZipEntry> entries;
  try {
    entries = ReadZipDirectory(archive, "archive");
  } catch (const EFOpenError&) {
    return;
  }
  (void)CsvEntries(entries);
  for (const TZipEntry& entry : entries) {
    (void)EntryDisplayName(entry);
    std::string text;
    ReadEntry(archive, entry, text);
  }
}

void ReadWrittenArchive(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return;
  const bool zip64 = (data[0] & 1) != 0;
  const bool flip = (data[0] & 2) != 0;
  const std::size_t flipAt = static_cast<std::size_t>(data[1]) | (static_cast<std::size_t>(data[2]) << 8);
  std::vector<test::TZipItem> items;
  // Each entry: a byte of flags (its low bit picks stored or deflate, the next UTF-8), a byte
  // of its name's length, a byte of its text's length, then the name and the text.
  for (std::size_t at = 3; at + 3 <= size && items.size() < 8;) {
    const std::uint8_t kind = data[at];
    const std::size_t nameSize = data[at + 1] % 32;
    const std::size_t textSize = data[at + 2];
    at += 3;
    const std::size_t nameTaken = std::min(nameSize, size - at);
    std::string name(reinterpret_cast<const char*>(data + at), nameTaken);
    at += nameTaken;
    const std::size_t textTaken = std::min(textSize, size - at);
    std::string text(reinterpret_cast<const char*>(data + at), textTaken);
    at += textTaken;
    items.emplace_back(std::move(name), std::move(text), (kind & 1) != 0 ? 8 : 0, (kind & 2) != 0 ? 0x0800 : 0);
  }
  std::string bytes = test::MakeZip(items, zip64);
  if (flip && !bytes.empty()) bytes[flipAt % bytes.size()] ^= static_cast<char>(data[0] | 0x10);
  TMemoryArchive archive(bytes);
  std::vector<TZipEntry> entries;
  try {
    entries = ReadZipDirectory(archive, "archive");
  } catch (const EFOpenError&) {
    if (!flip) Fail("a whole archive's directory was refused");
    return;
  }
  if (!flip && entries.size() != items.size()) Fail("the directory lists another number of entries");
  for (std::size_t i = 0; i < entries.size() && i < items.size(); ++i) {
    std::string text;
    const bool read = ReadEntry(archive, entries[i], text);
    if (!read && !flip) Fail("an entry of a whole archive was refused");
    if (read && text != items[i].data) Fail("an entry gave another text than it was written with");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  if ((data[0] & 0x80) == 0) {
    ReadAnyArchive(std::string(reinterpret_cast<const char*>(data + 1), size - 1));
  } else {
    ReadWrittenArchive(data, size);
  }
  return 0;
}
