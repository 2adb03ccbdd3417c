/*
 * Turns command-line sources into lists of files and archive entries, chooses default and
 * temporary output names, and groups names that refer to one file. Path splitting goes through
 * LeafStart, which on Windows steps over two-byte code page 932 characters so that a second byte
 * equal to a backslash is not taken as a separator; JoinPath, FolderOf and the temporary-name
 * functions all rest on it. ExpandSource lists a folder, sorts it by NameOrderKey and, through
 * AppendArchiveEntries, splits zip archives that hold several CSV entries. FindSameFiles keys each
 * name by file identity, else by its folder's identity plus a folded leaf, else by the raw path,
 * and FindSameSources splits those groups by archive entry.
 */
#include "batch.h"

#include <algorithm>
#include <exception>
#include <map>
#include <new>
#include <utility>

#include "Encoding.h"
#include "Zip.h"

namespace pelmora {

namespace {

#ifdef _WIN32
// These are the code page 932 lead-byte ranges; the byte after a lead is a second byte that may
// equal '\\' or '/', so callers skip it.
bool IsCp932Lead(unsigned char c) noexcept { return (c >= 0x81 && c <= 0x9f) || (c >= 0xe0 && c <= 0xfc); }
#endif

// The position after the last path separator of `name`, or 0.
std::size_t LeafStart(std::string_view name) noexcept {
#ifdef _WIN32
  std::size_t start = 0;
  // A lead byte at the very end moves i past the size and simply ends the loop; ':' also counts,
  // so "C:a.csv" gives 2.
  for (std::size_t i = 0; i < name.size();) {
    const auto c = static_cast<unsigned char>(name[i]);
    if (IsCp932Lead(c)) {
      i += 2;
      continue;
    }
    ++i;
    if (c == '\\' || c == '/' || c == ':') start = i;
  }
  return start;
#else
  // Only '/' separates here: "d/a.csv" gives 2, "a.csv" gives 0.
  const std::size_t slash = name.rfind('/');
  return slash == std::string_view::npos ? 0 : slash + 1;
#endif
}

// A leaf name as the host's file system compares it: Windows ignores the case of ASCII
// letters, and only single-byte characters are folded, never a second byte.
std::string ComparableLeaf(std::string_view leaf) {
  std::string folded(leaf);
#ifdef _WIN32
  for (std::size_t i = 0; i < folded.size();) {
    const auto c = static_cast<unsigned char>(folded[i]);
    if (IsCp932Lead(c)) {
      i += 2;
      continue;
    }
    // Second bytes are never reached here, so a trail byte in 'a'..'z' keeps its case.
    if (c >= 'a' && c <= 'z') folded[i] = static_cast<char>(c - 'a' + 'A');
    ++i;
  }
#endif
  return folded;
}

// `count` letters and digits taken from `bits`, as many as they give, then from a mix of them.
std::string RandomCharacters(std::uint64_t bits, std::size_t count) {
  static constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string text;
  for (std::size_t i = 0; i < count; ++i) {
    // Base-62 digits use up the 64 bits after about ten divisions, so before the tenth character
    // and every tenth after it the remaining value is remixed with the index; a count of 6 never
    // remixes.
    if (i % 10 == 9) bits = bits * 0x9E3779B97F4A7C15ull + i;
    text += kAlphabet[bits % kAlphabet.size()];
    bits /= kAlphabet.size();
  }
  return text;
}

}  // namespace

std::string JoinPath(std::string_view folder, std::string_view name) {
  std::string path(folder);
#ifdef _WIN32
  // LeafStart equal to the size means the folder already ends in a separator or ':', so "C:" +
  // "a.csv" gives "C:a.csv" and "d" gives "d\\a.csv".
  if (!path.empty() && LeafStart(path) != path.size()) path += '\\';
#else
  if (!path.empty() && path.back() != '/') path += '/';
#endif
  path += name;
  return path;
}

std::string FolderOf(std::string_view fileName) { return std::string(fileName.substr(0, LeafStart(fileName))); }

namespace {

// The sources `fileName` stands for: each CSV entry of an archive that holds several, else
// the file itself.
void AppendArchiveEntries(const std::string& fileName, std::vector<TSourceName>& sources) {
  std::vector<TZipEntry> entries;
  try {
    platform::TSourceFile file = platform::TSourceFile::Open(fileName);
    char head[4] = {};
    // A file shorter than four bytes gives got below 4, and LooksLikeZip sees only those bytes.
    const std::size_t got = file.ReadAt(0, head, sizeof head);
    if (LooksLikeZip(std::string_view(head, got))) {
      TArchiveFile archive(file);
      entries = ReadZipDirectory(archive, file.FullName());
    }
  } catch (const EFOpenError&) {
    entries.clear();  // opening it for its conversion tells what is wrong
  }
  const std::vector<std::size_t> csv = CsvEntries(entries);
  // A non-zip file, or an archive with no or one CSV entry, stays a single source naming the file
  // itself.
  if (csv.size() < 2) {
    sources.emplace_back(fileName);
    return;
  }
  for (const std::size_t i : csv) {
    TSourceName source(fileName);
    source.entry = entries[i].name;
    source.label = JoinPath(fileName, EntryDisplayName(entries[i]));
    source.leaf = EntryLeafName(entries[i]);
    sources.push_back(std::move(source));
  }
}

}  // namespace

std::vector<TSourceName> ExpandSource(std::string_view source, bool openArchives,
                                      std::vector<std::string>* skipped) {
  try {
    std::vector<std::string> files;
    if (platform::IsFolder(source)) {
      std::vector<std::string> others;
      // Non-file entries are gathered only when the caller asked for them.
      files = platform::ListFolderFiles(source, skipped != nullptr ? &others : nullptr);
      // Both lists are filtered and sorted alike, so skipped names come in the order the files do;
      // joining happens after sorting because the key is taken from the leaf.
      for (std::vector<std::string>* list : {&files, &others}) {
        list->erase(std::remove_if(list->begin(), list->end(),
                                   [](const std::string& n) { return !HasExtension(n, ".csv") && !HasExtension(n, ".zip"); }),
                    list->end());
        SortByNameOrder(*list);
        for (std::string& name : *list) name = JoinPath(source, name);
      }
      if (skipped != nullptr) *skipped = std::move(others);
    } else {
      files.emplace_back(source);
    }
    std::vector<TSourceName> sources;
    for (const std::string& file : files) {
      if (openArchives) {
        AppendArchiveEntries(file, sources);
      } else {
        sources.emplace_back(file);
      }
    }
    return sources;
  } catch (const std::bad_alloc&) {
    throw EOutOfMemory();
  }
}

std::string DefaultDestination(const TSourceName& source) {
  if (source.entry.empty()) return ReplaceExtension(source.file, ".mif");
  // An entry's pair goes beside the archive: "d/a.zip" with the leaf "x.csv" gives "d/x.mif".
  return FolderOf(source.file) + ReplaceExtension(source.leaf, ".mif");
}

std::vector<std::vector<std::size_t>> FindSameSources(const std::vector<TSourceName>& sources) {
  std::vector<std::string> files;
  for (const TSourceName& source : sources) files.push_back(source.file);
  std::vector<std::vector<std::size_t>> same;
  for (const std::vector<std::size_t>& group : FindSameFiles(files)) {
    // Entries of one archive are sources of their own.
    std::map<std::string, std::vector<std::size_t>> byEntry;
    std::vector<std::string> order;
    for (const std::size_t i : group) {
      // A plain file has an empty entry, so all plain sources of one file land in one bucket;
      // order keeps the groups in first-seen order rather than map order.
      auto& members = byEntry[sources[i].entry];
      if (members.empty()) order.push_back(sources[i].entry);
      members.push_back(i);
    }
    for (const std::string& entry : order) {
      if (byEntry[entry].size() > 1) same.push_back(byEntry[entry]);
    }
  }
  return same;
}

std::string NameOrderKey(std::string_view systemName) {
  // std::string compares its bytes as unsigned values; the first byte puts the names
  // without a code page 932 form last.
  std::string key(1, '\0');
#ifdef _WIN32
  key += systemName;
#else
  std::string converted;
  // A converted name keeps the leading '\0'; a failed one has it replaced by '\1' below, so every
  // such name sorts after every converted one.
  if (Utf8NameToCp932(systemName, converted)) {
    key += converted;
  } else {
    key.assign(1, '\1');
    key += systemName;
  }
#endif
  return key;
}

void SortByNameOrder(std::vector<std::string>& names) {
  std::vector<std::pair<std::string, std::string>> keyed;
  keyed.reserve(names.size());
  // std::pair compares the key first and the original bytes second, which breaks ties between
  // names with one key.
  for (std::string& name : names) keyed.emplace_back(NameOrderKey(name), std::move(name));
  std::sort(keyed.begin(), keyed.end());
  for (std::size_t i = 0; i < names.size(); ++i) names[i] = std::move(keyed[i].second);
}

std::string TemporaryNameFor(std::string_view finalName, std::uint64_t bits) {
  const std::size_t leaf = LeafStart(finalName);
  // "d/out.mif" becomes "d/.out.mif.part-" plus six characters, in the same folder as the final
  // name.
  std::string name(finalName.substr(0, leaf));
  name += '.';
  name += finalName.substr(leaf);
  name += ".part-";
  name += RandomCharacters(bits, 6);
  return name;
}

std::string FittingTemporaryName(std::string_view finalName, std::uint64_t bits) {
  std::string name = TemporaryNameFor(finalName, bits);
  if (!platform::IsNameTooLong(name)) return name;
  const std::size_t leaf = LeafStart(finalName);
  const std::string folder(finalName.substr(0, leaf));
  // The short form still sits in the final name's folder, so the later rename stays within one
  // folder.
  name = folder + ".pelmora-" + RandomCharacters(bits, 6) + ".part";
  const std::size_t leafBytes = finalName.size() - leaf;
  // The fallback leaf is "~" plus leafBytes - 1 characters, exactly as long as the final leaf:
  // "abcd.mif" (8 bytes) gets "~" and 7 characters.
  if (!platform::IsNameTooLong(name) || leafBytes < 4) return name;
  // A folder so deep that the path limit is near: no more bytes than the final name's.
  return folder + "~" + RandomCharacters(bits, leafBytes - 1);
}

std::string MidNameFor(std::string_view mifName) {
  // A device or pipe is written directly, so its name is never followed.
  if (platform::IsSpecialFile(mifName)) return ReplaceExtension(mifName, ".mid");
  // The MID name is derived from the resolved MIF name, not from mifName as given.
  return ReplaceExtension(platform::ResolveOutputName(mifName), ".mid");
}

std::vector<std::vector<std::size_t>> FindSameFiles(const std::vector<std::string>& names) {
  std::map<std::string, std::vector<std::size_t>> byKey;
  std::vector<std::string> order;
  for (std::size_t i = 0; i < names.size(); ++i) {
    platform::TFileIdentity identity;
    std::string key;
    if (platform::GetFileIdentity(names[i], identity)) {
      // The prefixes "f", "n" and "p" keep the three kinds of key from ever matching each other.
      key.append("f").append(std::to_string(identity.device)).append(":").append(std::to_string(identity.index));
    } else {
      const std::string folder = FolderOf(names[i]);
      // The leaf is folded as the host compares names, so on Windows "A.MIF" and "a.mif" in one
      // folder share a key.
      const std::string leaf = ComparableLeaf(std::string_view(names[i]).substr(folder.size()));
      // A name without a folder part refers to the current folder, so "." is looked up instead.
      if (platform::GetFileIdentity(folder.empty() ? std::string(".") : folder, identity)) {
        key.append("n").append(std::to_string(identity.device)).append(":");
        key.append(std::to_string(identity.index)).append("/").append(leaf);
      } else {
        // When even the folder is not found, the names match only when their bytes are identical.
        key.append("p").append(names[i]);
      }
    }
    auto& group = byKey[key];
    if (group.empty()) order.push_back(key);
    group.push_back(i);
  }
  std::vector<std::vector<std::size_t>> groups;
  for (const std::string& key : order) {
    // Keys seen once are dropped; order keeps the groups in the order their first names appear.
    if (byKey[key].size() > 1) groups.push_back(byKey[key]);
  }
  return groups;
}

}  // namespace pelmora
