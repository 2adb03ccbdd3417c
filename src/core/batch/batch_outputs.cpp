#include "batch.h"

#include <algorithm>
#include <exception>
#include <new>
#include <utility>

#include "Messages.h"

// Output pairs that replace their final names only once they are complete, and the list of
// temporaries an interrupt removes.

namespace pelmora {

namespace {

// The code the original platform gives for a sharing violation: what creating an output
// on a file that is open elsewhere, the source included, has always reported.
constexpr int kSharingViolation = 32;
// Creating a temporary name is retried this often before the folder is taken as unusable.
constexpr int kTemporaryAttempts = 100;

std::atomic<TDeferredSignalHandler> deferredSignalHandler{nullptr};

[[noreturn]] void ThrowSharingViolation() {
  throw EInOutError(kSharingViolation, MsgInOutError(kSharingViolation));
}

}  // namespace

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

int TRemovalList::EndCommit(bool written) noexcept {
  // Set before the commit's flag falls, so that no signal finds neither set.
  if (written) written_.store(true);
  committing_.store(false);
  return written ? 0 : deferred_.exchange(0);
}

bool TRemovalList::DeferSignal(int signal) noexcept {
  if (!committing_.load() && !written_.load()) return false;
  int none = 0;
  deferred_.compare_exchange_strong(none, signal);  // the first one is told
  return true;
}

int TRemovalList::TakeLateSignal(bool keepDeferring) noexcept {
  // Kept deferring, later signals are held and never taken: the program is ending.
  if (!keepDeferring) written_.store(false);
  return deferred_.exchange(0);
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
  // A signal while the pair was put in place is answered once the run has ended, as its
  // outcome says; only when the earlier pair stays does it end the program now.
  const int deferred = list.EndCommit(error == 0);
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

}  // namespace pelmora
