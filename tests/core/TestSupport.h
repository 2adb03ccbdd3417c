#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "conversion.h"

namespace pelmora::test {

/// A fresh folder under the system's temporary folder, removed with everything in it.
class TTempDir {
public:
  TTempDir();
  ~TTempDir();
  TTempDir(const TTempDir&) = delete;
  TTempDir& operator=(const TTempDir&) = delete;
  /// Returns the folder's path.
  const std::filesystem::path& Path() const noexcept { return path_; }
  /// Returns the path of `name` inside the folder, as a string.
  std::string File(std::string_view name) const { return (path_ / name).string(); }

private:
  std::filesystem::path path_;
};

/// Writes `bytes` to `path` exactly, creating or replacing the file.
void WriteBytes(const std::string& path, std::string_view bytes);

/// Returns every byte of the file at `path`; the empty text for a missing file.
std::string ReadBytes(const std::string& path);

/// Today's published header (14 fields), as its CP932 bytes: "都道府県名",...,"更新後履歴フラグ".
inline const std::string kCurrentHeader =
    "\"\x93\x73\x93\xb9\x95\x7b\x8c\xa7\x96\xbc\",\"\x8e\x73\x8b\xe6\x92\xac\x91\xba\x96\xbc\","
    "\"\x91\xe5\x8e\x9a\x81\x45\x92\x9a\x96\xda\x96\xbc\",\"\x8f\xac\x8e\x9a\x81\x45\x92\xca\x8f\xcc\x96\xbc\","
    "\"\x8a\x58\x8b\xe6\x95\x84\x8d\x86\x81\x45\x92\x6e\x94\xd4\",\"\x8d\xc0\x95\x57\x8c\x6e\x94\xd4\x8d\x86\","
    "\"\x82\x77\x8d\xc0\x95\x57\",\"\x82\x78\x8d\xc0\x95\x57\",\"\x88\xdc\x93\x78\",\"\x8c\x6f\x93\x78\","
    "\"\x8f\x5a\x8b\x8f\x95\x5c\x8e\xa6\x83\x74\x83\x89\x83\x4f\",\"\x91\xe3\x95\x5c\x83\x74\x83\x89\x83\x4f\","
    "\"\x8d\x58\x90\x56\x91\x4f\x97\x9a\x97\xf0\x83\x74\x83\x89\x83\x4f\","
    "\"\x8d\x58\x90\x56\x8c\xe3\x97\x9a\x97\xf0\x83\x74\x83\x89\x83\x4f\"";

/// The publisher's original header (13 fields, 座標系番号 fifth), as its CP932 bytes:
/// 都道府県名,市区町村名,大字・丁目名,街区符号・地番,座標系番号,...,更新後履歴フラグ.
inline const std::string kOriginalHeader =
    "\x93\x73\x93\xb9\x95\x7b\x8c\xa7\x96\xbc,\x8e\x73\x8b\xe6\x92\xac\x91\xba\x96\xbc,"
    "\x91\xe5\x8e\x9a\x81\x45\x92\x9a\x96\xda\x96\xbc,\x8a\x58\x8b\xe6\x95\x84\x8d\x86\x81\x45\x92\x6e\x94\xd4,"
    "\x8d\xc0\x95\x57\x8c\x6e\x94\xd4\x8d\x86,\x82\x77\x8d\xc0\x95\x57,\x82\x78\x8d\xc0\x95\x57,\x88\xdc\x93\x78,"
    "\x8c\x6f\x93\x78,\x8f\x5a\x8b\x8f\x95\x5c\x8e\xa6\x83\x74\x83\x89\x83\x4f,\x91\xe3\x95\x5c\x83\x74\x83\x89\x83\x4f,"
    "\x8d\x58\x90\x56\x91\x4f\x97\x9a\x97\xf0\x83\x74\x83\x89\x83\x4f,\x8d\x58\x90\x56\x8c\xe3\x97\x9a\x97\xf0\x83\x74\x83\x89\x83\x4f";

/// The header of the publisher's district-level (大字・町丁目レベル) files, as its CP932 bytes:
/// "都道府県コード","都道府県名",...,"大字・字・丁目区分コード".
inline const std::string kDistrictHeader =
    "\"\x93s\x93\xb9\x95{\x8c\xa7\x83R\x81[\x83h\",\"\x93s\x93\xb9\x95{\x8c\xa7\x96\xbc\",\"\x8es\x8b\xe6\x92\xac\x91\xba\x83R\x81[\x83h\",\"\x8es\x8b\xe6\x92\xac\x91\xba\x96\xbc\",\"\x91\xe5\x8e\x9a\x92\xac\x92\x9a\x96\xda\x83R\x81[\x83h\",\"\x91\xe5\x8e\x9a\x92\xac\x92\x9a\x96\xda\x96\xbc\",\"\x88\xdc\x93x\",\"\x8co\x93x\",\"\x8c\xb4\x93T\x8e\x91\x97\xbf\x83R\x81[\x83h\",\"\x91\xe5\x8e\x9a\x81\x45\x8e\x9a\x81\x45\x92\x9a\x96\xda\x8b\xe6\x95\xaa\x83R\x81[\x83h\"";

/// An IConversionWindow that records each call, for checking the order a run keeps.
class TRecordingWindow : public IConversionWindow {
public:
  void BeginWait() override { calls.emplace_back("BeginWait"); }
  void ShowProgress(std::int64_t maximum) override {
    calls.emplace_back("ShowProgress(" + std::to_string(maximum) + ")");
    progressMaximum = maximum;
    position = 0;
  }
  void StepProgress() override { ++position; }
  void RepaintWindow() override {
    calls.emplace_back("RepaintWindow@" + std::to_string(position));
  }
  void HideProgress() override { calls.emplace_back("HideProgress"); }
  void EndWait() override { calls.emplace_back("EndWait"); }
  void ShowCompletion(const std::string& text) override {
    calls.emplace_back("ShowCompletion");
    completionText = text;
  }
  void ProcessPendingMessages() override { calls.emplace_back("ProcessPendingMessages"); }

  std::vector<std::string> calls;   ///< every call but StepProgress, in order
  std::int64_t progressMaximum = -1;
  std::int64_t position = 0;        ///< the progress position StepProgress reached
  std::string completionText;
};

/// Returns the lines of the 11-column block a run writes for the original layout, from
/// "Columns 11" to the empty line after "Data", as their CP932 bytes.
const std::vector<std::string>& OriginalColumnLines();

/// One shape a source may come in, and the code page 932 file with its header line whose
/// conversion it must equal.
struct TSourceShape {
  std::string name;
  std::string bytes;
  std::string reference;
};

/// Returns the shapes of the sample `sample` (CP932) that users have: itself, re-saved as
/// UTF-8 (`utf8`, its text in UTF-8) with and without the byte-order mark, without its
/// header, with an English header, in the original layout without its header, after empty
/// lines, and with columns in other orders under their names.
std::vector<TSourceShape> SampleShapes(const std::string& sample, const std::string& utf8);

/// Returns `lines` joined with CR LF after each: the bytes a file of those lines holds.
std::string CrLfLines(const std::vector<std::string>& lines);

}  // namespace pelmora::test
