/*
 * Builds the converter's messages. Texts are written in UTF-8 and turned into the platform
 * encoding by PlatformText. Most are then kept in a function-local static, so the conversion runs
 * once and later calls copy the cached pattern. Parameters go into %-placeholders through Replace,
 * which fills only the first match. Wherever %1 names a file or archive it is filled last, so text
 * taken from a name is never searched for another placeholder.
 */
#include "Messages.h"

#include <string>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

namespace pelmora {

namespace platform {

#ifdef _WIN32
// Converts in two Windows steps, UTF-8 to UTF-16 and then UTF-16 to the ANSI code page. Each step
// first asks for the needed length with a null buffer, then fills a buffer of exactly that size.
// Lengths are passed explicitly, so no terminating NUL ends up in the result.
std::string PlatformText(std::string_view utf8) {
  // An empty input needs no conversion, and its size query would return 0, which the checks below
  // read as failure.
  if (utf8.empty()) return {};
  const int utf8Length = static_cast<int>(utf8.size());
  const int wideLength = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), utf8Length, nullptr, 0);
  // When the first step fails, the UTF-8 bytes are returned unchanged instead of throwing, so a
  // message can still be shown.
  if (wideLength <= 0) return std::string(utf8);
  std::wstring wide(static_cast<std::size_t>(wideLength), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), utf8Length, wide.data(), wideLength);
  const int ansiLength =
      WideCharToMultiByte(CP_ACP, 0, wide.data(), wideLength, nullptr, 0, nullptr, nullptr);
  // Same fallback for the second step; characters the ANSI code page lacks do not fail here but
  // come out as its default character.
  if (ansiLength <= 0) return std::string(utf8);
  std::string ansi(static_cast<std::size_t>(ansiLength), '\0');
  WideCharToMultiByte(CP_ACP, 0, wide.data(), wideLength, ansi.data(), ansiLength, nullptr,
                      nullptr);
  return ansi;
}
#else
// On POSIX the text is already in the platform encoding, so only a copy is made.
std::string PlatformText(std::string_view utf8) { return std::string(utf8); }
#endif

}  // namespace platform

namespace {

using platform::PlatformText;

// Replaces the first occurrence of `what` in a copy of `pattern`, and returns it unchanged when
// `what` is absent. For example, "I/O (%d)" with "%d" and "7" gives "I/O (7)". A value inserted
// earlier is searched by every later Replace, which is why the fill order matters below.
std::string Replace(std::string pattern, std::string_view what, std::string_view with) {
  const auto at = pattern.find(what);
  if (at != std::string::npos) pattern.replace(at, what.size(), with);
  return pattern;
}

}  // namespace

const std::string& MsgConverted() {
  // The static is initialized once, even when first calls come at the same time, and the returned
  // reference stays valid for the life of the program.
  static const std::string text = PlatformText("変換しました。");
  return text;
}

const std::string& MsgOutOfMemory() {
  static const std::string text = PlatformText("メモリが足りません");
  return text;
}

std::string MsgNotFloat(std::string_view text) {
  static const std::string pattern = PlatformText("'%s' は浮動小数点数ではありません");
  return Replace(pattern, "%s", text);
}

std::string MsgCannotOpen(std::string_view fileName, std::string_view reason) {
  static const std::string pattern = PlatformText("ファイル \"%1\". %2 は開けません");
  // The name goes in last, so that a "%2" inside a file name stays as it is.
  return Replace(Replace(pattern, "%2", reason), "%1", fileName);
}

std::string MsgNulInSource(std::string_view fileName, std::size_t line) {
  static const std::string pattern =
      PlatformText("ファイル \"%1\" は %2 行目に NUL バイト (0x00) を含むため読み込めません");
  return Replace(Replace(pattern, "%2", std::to_string(line)), "%1", fileName);
}

std::string MsgHeaderMisplaced(std::string_view fileName, std::string_view names) {
  static const std::string pattern = PlatformText(
      "ファイル \"%1\" のヘッダー行は項目の順序が公開元の形式と異なり、項目名でも読めないため変換できません "
      "(位置の異なる項目: %2)");
  return Replace(Replace(pattern, "%2", names), "%1", fileName);
}

std::string MsgInvalidUtf8(std::string_view fileName, std::size_t line) {
  static const std::string pattern =
      PlatformText("ファイル \"%1\" は %2 行目に UTF-8 として正しくないバイト列を含むため読み込めません");
  return Replace(Replace(pattern, "%2", std::to_string(line)), "%1", fileName);
}

std::string MsgNoCp932Form(std::string_view fileName, std::size_t line, std::string_view codePoint) {
  static const std::string pattern = PlatformText(
      "ファイル \"%1\" は %2 行目にシフト JIS (コードページ 932) で表せない文字 %3 を含むため読み込めません");
  // The code point goes in first, then the decimal line number, then the file name. Each later
  // search therefore meets only "U+XXXX" or digits, never the name.
  return Replace(Replace(Replace(pattern, "%3", codePoint), "%2", std::to_string(line)), "%1", fileName);
}

std::string MsgDistrictHasNoPlane(std::string_view fileName) {
  static const std::string pattern = PlatformText(
      "ファイル \"%1\" は大字・町丁目レベルの位置参照情報で平面直角座標を持たないため、緯度経度でのみ出力できます");
  return Replace(pattern, "%1", fileName);
}

std::string MsgSourceChanged(std::string_view fileName) {
  static const std::string pattern =
      PlatformText("ファイル \"%1\" は読み込み中に変更されたため読み込めません");
  return Replace(pattern, "%1", fileName);
}

std::string MsgArchiveCorrupt(std::string_view archiveName) {
  static const std::string pattern =
      PlatformText("ファイル \"%1\" は途中で切れているか壊れている zip ファイルのため読み込めません");
  return Replace(pattern, "%1", archiveName);
}

std::string MsgArchiveSplit(std::string_view archiveName) {
  static const std::string pattern =
      PlatformText("ファイル \"%1\" は複数のファイルに分割された zip ファイルのため読み込めません");
  return Replace(pattern, "%1", archiveName);
}

std::string MsgArchiveNoCsv(std::string_view archiveName) {
  static const std::string pattern =
      PlatformText("ファイル \"%1\" は CSV ファイル (*.csv) を含まない zip ファイルのため読み込めません");
  return Replace(pattern, "%1", archiveName);
}

std::string MsgArchiveSeveralCsv(std::string_view archiveName, const std::vector<std::string>& entryNames,
                                 std::size_t count) {
  static const std::string pattern = PlatformText(
      "ファイル \"%1\" は CSV ファイルを %2 個含む zip ファイルのため、どれを読み込むか決められません (%3)");
  static const std::string more = PlatformText(" ほか");
  constexpr std::size_t kShown = 5;
  std::string names;
  // For example, count 7 with seven names lists the first five joined by ", " and adds the suffix.
  // Count 3 with three names lists all three with no suffix. The suffix depends on `count`, not on
  // how many names the vector holds.
  for (std::size_t i = 0; i < entryNames.size() && i < kShown; ++i) {
    if (i != 0) names += ", ";
    names += entryNames[i];
  }
  if (count > kShown) names += more;
  // The names go in last, so that a "%" inside one stays as it is.
  return Replace(Replace(Replace(pattern, "%2", std::to_string(count)), "%3", names), "%1", archiveName);
}

std::string MsgArchiveNoEntry(std::string_view archiveName, std::string_view entryName) {
  static const std::string pattern =
      PlatformText("ファイル \"%1\" には \"%2\" がないため読み込めません");
  return Replace(Replace(pattern, "%2", entryName), "%1", archiveName);
}

std::string MsgEntryEncrypted(std::string_view displayName) {
  static const std::string pattern = PlatformText("ファイル \"%1\" は暗号化されているため読み込めません");
  return Replace(pattern, "%1", displayName);
}

std::string MsgEntryMethod(std::string_view displayName, int method) {
  static const std::string pattern =
      PlatformText("ファイル \"%1\" は対応していない圧縮方式 (%2) のため読み込めません");
  std::string kind;
  // Known zip method numbers map to ASCII names that need no platform conversion. Any other
  // number, for example 7, becomes the converted prefix followed by "7".
  switch (method) {
    case 1: kind = "Shrink"; break;
    case 6: kind = "Implode"; break;
    case 9: kind = "Deflate64"; break;
    case 12: kind = "bzip2"; break;
    case 14: kind = "LZMA"; break;
    case 93: kind = "Zstandard"; break;
    case 95: kind = "XZ"; break;
    case 98: kind = "PPMd"; break;
    default: kind = PlatformText("方式 ") + std::to_string(method); break;
  }
  return Replace(Replace(pattern, "%2", kind), "%1", displayName);
}

std::string MsgEntryCrc(std::string_view displayName) {
  static const std::string pattern = PlatformText(
      "ファイル \"%1\" は展開した内容の CRC が zip ファイルの記録と一致しない (壊れている) ため読み込めません");
  return Replace(pattern, "%1", displayName);
}

std::string MsgEntrySize(std::string_view displayName, std::uint64_t declared) {
  static const std::string pattern = PlatformText(
      "ファイル \"%1\" は展開した大きさが zip ファイルの記録 (%2 バイト) と一致しない (壊れている) ため読み込めません");
  return Replace(Replace(pattern, "%2", std::to_string(declared)), "%1", displayName);
}

std::string MsgEntryTooLong(std::string_view displayName, std::uint64_t declared) {
  static const std::string pattern = PlatformText(
      "ファイル \"%1\" は展開すると zip ファイルに記録された大きさ (%2 バイト) を超えるため読み込めません");
  return Replace(Replace(pattern, "%2", std::to_string(declared)), "%1", displayName);
}

std::string MsgInOutError(int errorCode) {
  // Codes 2 to 5, 100, 101 and 106 have fixed texts, converted again on every call because they
  // are not cached. Any other code falls to the general text with the number in it.
  switch (errorCode) {
    case 2: return PlatformText("ファイルが見つかりません");
    case 3: return PlatformText("ファイル名の指定が間違っています");
    case 4: return PlatformText("オープンしたファイルが多すぎます");
    case 5: return PlatformText("ファイルへのアクセスが拒否されました");
    case 100: return PlatformText("ファイルの末尾以降を読み込みました");
    case 101: return PlatformText("ディスクがいっぱいです");
    case 106: return PlatformText("入力値が数値ではありません");
    default: return MsgInOutGeneral(errorCode);
  }
}

std::string MsgInOutGeneral(int errorCode) {
  static const std::string pattern = PlatformText("I/O エラー (%d)");
  // For example, code 32 gives the pattern with "32" in place of %d.
  return Replace(pattern, "%d", std::to_string(errorCode));
}

}  // namespace pelmora
