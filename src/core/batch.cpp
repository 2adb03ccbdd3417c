#include "batch.h"

#include <algorithm>
#include <exception>
#include <map>
#include <memory>
#include <new>
#include <utility>


#include "CleanUp.h"
#include "Encoding.h"
#include "Csv.h"
#include "Messages.h"
#include "SysUtils.h"
#include "Zip.h"

namespace pelmora {

namespace {

// The code the original platform gives for a sharing violation: what creating an output
// on a file that is open elsewhere, the source included, has always reported.
constexpr int kSharingViolation = 32;
// Creating a temporary name is retried this often before the folder is taken as unusable.
constexpr int kTemporaryAttempts = 100;
// How much of a source the first look reads at first, in bytes; grown for longer lines.
constexpr std::size_t kHeadBytes = 64 * 1024;

constexpr std::string_view kHeaderZahyokeiBango =
    "\x8d\xc0\x95\x57\x8c\x6e\x94\xd4\x8d\x86";  // 座標系番号

std::atomic<TDeferredSignalHandler> deferredSignalHandler{nullptr};

#ifdef _WIN32
bool IsCp932Lead(unsigned char c) noexcept { return (c >= 0x81 && c <= 0x9f) || (c >= 0xe0 && c <= 0xfc); }
#endif

// The position after the last path separator of `name`, or 0.
std::size_t LeafStart(std::string_view name) noexcept {
#ifdef _WIN32
  std::size_t start = 0;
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
    if (i % 10 == 9) bits = bits * 0x9E3779B97F4A7C15ull + i;
    text += kAlphabet[bits % kAlphabet.size()];
    bits /= kAlphabet.size();
  }
  return text;
}

[[noreturn]] void ThrowSharingViolation() {
  throw EInOutError(kSharingViolation, MsgInOutError(kSharingViolation));
}

}  // namespace

std::string JoinPath(std::string_view folder, std::string_view name) {
  std::string path(folder);
#ifdef _WIN32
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
    const std::size_t got = file.ReadAt(0, head, sizeof head);
    if (LooksLikeZip(std::string_view(head, got))) {
      TArchiveFile archive(file);
      entries = ReadZipDirectory(archive, file.FullName());
    }
  } catch (const EFOpenError&) {
    entries.clear();  // opening it for its conversion tells what is wrong
  }
  const std::vector<std::size_t> csv = CsvEntries(entries);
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
      files = platform::ListFolderFiles(source, skipped != nullptr ? &others : nullptr);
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
  for (std::string& name : names) keyed.emplace_back(NameOrderKey(name), std::move(name));
  std::sort(keyed.begin(), keyed.end());
  for (std::size_t i = 0; i < names.size(); ++i) names[i] = std::move(keyed[i].second);
}

std::string TemporaryNameFor(std::string_view finalName, std::uint64_t bits) {
  const std::size_t leaf = LeafStart(finalName);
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
  name = folder + ".pelmora-" + RandomCharacters(bits, 6) + ".part";
  const std::size_t leafBytes = finalName.size() - leaf;
  if (!platform::IsNameTooLong(name) || leafBytes < 4) return name;
  // A folder so deep that the path limit is near: no more bytes than the final name's.
  return folder + "~" + RandomCharacters(bits, leafBytes - 1);
}

std::string MidNameFor(std::string_view mifName) {
  // A device or pipe is written directly, so its name is never followed.
  if (platform::IsSpecialFile(mifName)) return ReplaceExtension(mifName, ".mid");
  return ReplaceExtension(platform::ResolveOutputName(mifName), ".mid");
}

std::vector<std::vector<std::size_t>> FindSameFiles(const std::vector<std::string>& names) {
  std::map<std::string, std::vector<std::size_t>> byKey;
  std::vector<std::string> order;
  for (std::size_t i = 0; i < names.size(); ++i) {
    platform::TFileIdentity identity;
    std::string key;
    if (platform::GetFileIdentity(names[i], identity)) {
      key.append("f").append(std::to_string(identity.device)).append(":").append(std::to_string(identity.index));
    } else {
      const std::string folder = FolderOf(names[i]);
      const std::string leaf = ComparableLeaf(std::string_view(names[i]).substr(folder.size()));
      if (platform::GetFileIdentity(folder.empty() ? std::string(".") : folder, identity)) {
        key.append("n").append(std::to_string(identity.device)).append(":");
        key.append(std::to_string(identity.index)).append("/").append(leaf);
      } else {
        key.append("p").append(names[i]);
      }
    }
    auto& group = byKey[key];
    if (group.empty()) order.push_back(key);
    group.push_back(i);
  }
  std::vector<std::vector<std::size_t>> groups;
  for (const std::string& key : order) {
    if (byKey[key].size() > 1) groups.push_back(byKey[key]);
  }
  return groups;
}

namespace {

// A long line's first part, long enough for every field the first-line checks read (up to
// the tenth): a line of millions of fields is not kept whole for every source of a merge.
std::string_view LeadingFields(std::string_view line) {
  constexpr std::size_t kKept = 4096;
  constexpr int kFieldsRead = 10;
  if (line.size() <= kKept) return line;
  // The prefix splits as the line does for as many fields as it holds whole: it holds the
  // fields read when a field after them begins inside it.
  TCsvSplitter fields;
  fields.Split(line.substr(0, kKept), ",", kFieldsRead + 1);
  return fields.Count() > kFieldsRead ? line.substr(0, kKept) : line;
}

}  // namespace

THeaderKind ClassifyHeader(std::string_view firstLine, bool hasLine) {
  if (!hasLine) return THeaderKind::hkNone;
  const TSourceLayout& named = DetectSourceLayout(firstLine);
  if (&named != &DetectSourceLayout(std::string_view())) {
    return named.HasPlane() ? THeaderKind::hkCurrent : THeaderKind::hkDistrict;
  }
  // The fields looked at are the first ten; a line of millions of commas costs no more.
  TCsvSplitter fields;
  fields.Split(firstLine, ",", 10);
  if (fields.Field(5) == kHeaderZahyokeiBango) return THeaderKind::hkOriginal;
  if (DetectSourceFormat(firstLine, std::string_view()).headerless) return THeaderKind::hkRecord;
  return THeaderKind::hkOther;
}

TSourceHead ReadSourceHead(const TSourceName& name) {
  try {
    TSourceText source = TSourceText::Open(name);
    TLineReader reader(source.Stream(), source.DisplayName(), kHeadBytes);
    // The first block holds the first lines whole; a line longer than it grows it, and a
    // NUL in the first block refuses the source as loading it would.
    std::vector<std::string> lines;
    while (lines.size() < 2) {
      const std::vector<std::string_view>& block = reader.NextLines();
      if (block.empty()) break;
      for (std::size_t i = 0; i < block.size() && lines.size() < 2; ++i) {
        lines.emplace_back(LeadingFields(block[i]));
      }
    }
    TSourceHead head;
    head.hasHeader = !lines.empty();
    head.hasRecord = lines.size() > 1;
    if (head.hasHeader) head.header = std::move(lines[0]);
    if (head.hasRecord) head.record = std::move(lines[1]);
    head.textSize = source.Stream().SizeHint();
    head.encoding = source.Encoding();
    return head;
  } catch (const std::bad_alloc&) {
    throw EOutOfMemory();
  }
}

TSourceFormat HeadFormat(const TSourceHead& head) {
  return DetectSourceFormat(head.header, head.hasRecord ? std::string_view(head.record) : std::string_view());
}

int FirstRecordZone(const TSourceHead& head, const TSourceLayout& layout, int zoneDefault) {
  const bool headerless = head.hasHeader && HeadFormat(head).headerless;
  if ((!head.hasRecord && !headerless) || layout.zoneField == 0) return zoneDefault;
  TCsvSplitter fields;
  fields.Split(headerless ? head.header : head.record, ",", layout.zoneField);
  return StrToIntDefault(fields.Field(layout.zoneField), zoneDefault);
}

std::string FirstRecordZoneText(const TSourceHead& head, const TSourceLayout& layout) {
  const bool headerless = head.hasHeader && HeadFormat(head).headerless;
  if ((!head.hasRecord && !headerless) || layout.zoneField == 0) return {};
  TCsvSplitter fields;
  fields.Split(headerless ? head.header : head.record, ",", layout.zoneField);
  return std::string(fields.Field(layout.zoneField));
}

TRemovalList& TRemovalList::Instance() noexcept {
  static TRemovalList list;
  return list;
}

int TRemovalList::Add(std::string_view name) noexcept {
  if (name.size() >= kNameBytes) return -1;
  for (std::size_t i = 0; i < kSlots; ++i) {
    TSlot& slot = slots_[i];
    if (slot.used.load()) continue;
    // The name is complete before the slot counts, so a handler never reads half of one.
    std::copy(name.begin(), name.end(), slot.name);
    slot.name[name.size()] = '\0';
    slot.used.store(true);
    return static_cast<int>(i);
  }
  return -1;
}

void TRemovalList::Drop(int slot) noexcept {
  if (slot >= 0 && static_cast<std::size_t>(slot) < kSlots) slots_[slot].used.store(false);
}

void TRemovalList::RemoveAll() noexcept {
  for (TSlot& slot : slots_) {
    if (slot.used.load()) platform::RemoveFileNow(slot.name);
  }
}

int TRemovalList::EndCommit() noexcept {
  committing_.store(false);
  return deferred_.exchange(0);
}

bool TRemovalList::DeferSignal(int signal) noexcept {
  if (!committing_.load()) return false;
  deferred_.store(signal);
  return true;
}

void SetDeferredSignalHandler(TDeferredSignalHandler handler) noexcept { deferredSignalHandler.store(handler); }

void TOutputPair::Open(std::string_view mifName, std::size_t bufferSize,
                       const std::vector<platform::TFileIdentity>& sources) {
  Abandon();
  open_ = true;
  try {
    mif_.finalName = std::string(mifName);
    mid_.finalName = MidNameFor(mifName);
    // Both would be written as one file: the second create has always met the first.
    if (mif_.finalName == mid_.finalName) ThrowSharingViolation();
    for (const TMember* member : {&mif_, &mid_}) {
      platform::TFileIdentity identity;
      if (platform::GetFileIdentity(member->finalName, identity) &&
          std::find(sources.begin(), sources.end(), identity) != sources.end()) {
        ThrowSharingViolation();  // a source is held open, shared for reading only
      }
    }
    OpenMember(mif_, bufferSize);
    OpenMember(mid_, bufferSize);
  } catch (...) {
    Abandon();
    throw;
  }
}

void TOutputPair::OpenMember(TMember& member, std::size_t bufferSize) {
  if (platform::IsSpecialFile(member.finalName)) {
    // A device or pipe cannot be replaced by a rename; it takes the bytes as they come.
    member.file.Create(member.finalName, bufferSize);
    return;
  }
  member.target = platform::ResolveOutputName(member.finalName);
  member.claim = platform::TNameClaim::Take(member.target);
  if (member.claim.Created()) member.claimSlot = TRemovalList::Instance().Add(member.target);
  platform::TOutputHandle handle;
  for (int attempt = 0; attempt < kTemporaryAttempts && !handle.IsOpen(); ++attempt) {
    std::string name = FittingTemporaryName(member.target, platform::RandomBits());
    // Listed before it exists, so that no interrupt can leave it behind unlisted.
    const int slot = TRemovalList::Instance().Add(name);
    try {
      handle = platform::TOutputHandle::CreateNew(name, member.claim.Permissions());
    } catch (...) {
      TRemovalList::Instance().Drop(slot);
      throw;
    }
    if (handle.IsOpen()) {
      member.tempName = std::move(name);
      member.tempSlot = slot;
    } else {
      TRemovalList::Instance().Drop(slot);
    }
  }
  if (!handle.IsOpen()) ThrowSharingViolation();
  member.file.Adopt(std::move(handle), bufferSize);
}

void TOutputPair::Commit() {
  if (!open_) return;
  mif_.file.Close();
  mid_.file.Close();
  TRemovalList& list = TRemovalList::Instance();
  // Both are checked before either is renamed, so that a pair is replaced whole or not at all.
  for (TMember* member : {&mid_, &mif_}) {
    if (member->tempName.empty()) continue;
    if (const int error = member->claim.PrepareReplace(); error != 0) {
      platform::ThrowInOutError(error, platform::TIoStep::Close);
    }
  }
  list.BeginCommit();
  // The MID's rename can be taken back: should the MIF's fail, the earlier pair stays whole
  // (or no MID stays where there was none) instead of a new MID beside an old MIF.
  platform::TUndoableRename midRename;
  int error = 0;
  if (!mid_.tempName.empty()) {
    error = midRename.Rename(mid_.tempName, mid_.target, FittingTemporaryName(mid_.target, platform::RandomBits()));
  }
  if (error == 0 && !mif_.tempName.empty()) {
    error = platform::RenameReplacing(mif_.tempName, mif_.target);
    if (error != 0 && midRename.Undo() != 0) {
      // The earlier MID may now be under the temporary name: it is left, never removed.
      list.Drop(mid_.tempSlot);
      mid_.tempSlot = -1;
      mid_.tempName.clear();
    }
  }
  if (error == 0) {
    midRename.Keep();
    for (TMember* member : {&mid_, &mif_}) {
      if (member->tempName.empty()) continue;
      // The empty file a claim made is now the new output: nothing may remove it any more.
      list.Drop(member->claimSlot);
      member->claimSlot = -1;
      member->claim = platform::TNameClaim();
      list.Drop(member->tempSlot);
      member->tempSlot = -1;
      member->tempName.clear();
    }
  }
  const int deferred = list.EndCommit();
  if (error == 0) open_ = false;
  if (deferred != 0) {
    if (const TDeferredSignalHandler handler = deferredSignalHandler.load()) handler(deferred);
  }
  if (error != 0) platform::ThrowInOutError(error, platform::TIoStep::Close);
}

void TOutputPair::Forget(TMember& member) noexcept {
  TRemovalList& list = TRemovalList::Instance();
  try {
    member.file.Close();
  } catch (...) {
    // The file is being given up: a failure to hand over its last bytes changes nothing.
  }
  if (!member.tempName.empty()) platform::RemoveFileNow(member.tempName.c_str());
  list.Drop(member.tempSlot);
  member.tempSlot = -1;
  member.tempName.clear();
  member.claim.RemoveCreated();
  list.Drop(member.claimSlot);
  member.claimSlot = -1;
}

void TOutputPair::Abandon() noexcept {
  if (!open_) return;
  Forget(mif_);
  Forget(mid_);
  open_ = false;
}

void RunMerge(const std::vector<TSourceName>& sources, std::string_view destName,
              const TSourceLayout& layout, TCoordMode mode, int zone, int expectedZone,
              IConversionWindow& window, IBatchObserver& observer, const TRunOptions& options,
              const TStreamOptions& stream) {
  window.BeginWait();
  std::exception_ptr failure;
  TSourceText source;
  TOutputPair pair;
  try {
    if (mode == cmPlane && !layout.HasPlane() && !sources.empty()) {
      throw EConvertError(MsgDistrictHasNoPlane(sources.front().file));
    }
    std::vector<platform::TFileIdentity> identities;
    for (const TSourceName& name : sources) {
      platform::TFileIdentity identity;
      if (platform::GetFileIdentity(name.file, identity)) identities.push_back(identity);
    }
    pair.Open(destName, options.bufferSize, identities);
    const TSurveyFields surveyFields = options.survey ? TSurveyFields::Of(layout) : TSurveyFields();
    WriteMifHeader(pair.Mif(), MifCoordSysClause(mode == cmLatLong, zone, options.datum));
    WriteMifColumns(pair.Mif(), layout.columns);
    for (std::size_t i = 0; i < sources.size(); ++i) {
      observer.SourceBegins(i);
      source = TSourceText::Open(sources[i]);
      // Records are counted as they come: the maximum is not known before the end.
      window.ShowProgress(0);
      TRecordChecks checks;
      checks.expectedZone = expectedZone;
      // Checked before: a source that has changed since is refused, not written in the
      // columns of another layout.
      // A known header names its layout, and a first line that is a record its own; any other
      // first line is a header whose layout the first look at the sources chose.
      const TFirstLineCheck header = [&](std::string_view firstLine) {
        const TSourceFormat format = DetectSourceFormat(firstLine, std::string_view());
        const bool named = &DetectSourceLayout(firstLine) != &DetectSourceLayout(std::string_view());
        if ((named || format.headerless) && format.layout != &layout) {
          static const std::string text = platform::PlatformText("ファイルの形式が最初のファイルと異なります");
          throw ELayoutChanged(text);
        }
        return !format.headerless;
      };
      TStreamOptions sourceStream = stream;
      sourceStream.filter = options.filter;
      sourceStream.onBlock = [&](std::uint64_t done, std::uint64_t expected) {
        observer.SourceProgress(i, done, expected);
      };
      std::unique_ptr<TSurveyCollector> survey;
      if (options.survey) {
        survey = std::make_unique<TSurveyCollector>(surveyFields, layout.HasPlane(), options.duplicateBudget,
                                                    options.points);
        sourceStream.survey = survey.get();
        sourceStream.surveyFields = &surveyFields;
      }
      StreamRecords(source.Stream(), source.DisplayName(), layout, mode, header, pair.Mif(), pair.Mid(),
                    window, &checks, sourceStream);
      source.Close();
      observer.SourceEnds(i, checks);
      if (survey) observer.SourceSurveyed(i, survey->Finish());
    }
    pair.Commit();
  } catch (const std::bad_alloc&) {
    failure = std::make_exception_ptr(EOutOfMemory());
  } catch (...) {
    failure = std::current_exception();
  }
  CleanUpStep(failure, [&] { source.Close(); });
  CleanUpStep(failure, [&] { pair.Abandon(); });
  CleanUpStep(failure, [&] { window.HideProgress(); });
  CleanUpStep(failure, [&] { window.EndWait(); });
  if (!failure) CleanUpStep(failure, [&] { window.ShowCompletion(MsgConverted()); });
  CleanUpStep(failure, [&] { window.ProcessPendingMessages(); });
  if (failure) std::rethrow_exception(failure);
}

}  // namespace pelmora
