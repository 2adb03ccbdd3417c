// pelmora-convert: converts block-level location reference sources into MIF/MID pairs from
// a script or a terminal; every byte it writes comes from the same run as the window's.

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <future>
#include <memory>
#include <new>
#include <ctime>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Console.h"
#include "ConsoleWindow.h"
#include "Errors.h"
#include "Messages.h"
#include "Platform.h"
#include "Provenance.h"
#include "Report.h"
#include "Sha256.h"
#include "Signals.h"
#include "batch.h"
#include "conversion.h"

namespace {

using namespace pelmora;

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kZoneDefault = 1;
// Scripts convert whole prefectures: large blocks keep the system calls few.
constexpr std::size_t kBufferSize = 1024 * 1024;
// Stands for a zone field that is no integer; no text reads as this value but its own.
constexpr int kNoZone = INT_MIN;

// The one list of the options: the man pages, the README, the Windows read-me and the shell
// completion are checked against it by a test (tests/cli/usage_documents_test.sh), and so is
// its width. Every line fits an 80-column console in 79 columns, a kanji counted as two, since
// the Windows console wraps as soon as the last column is written: an option's name at column
// 3, its text from column 20 (on a line of its own under a name that reaches it).
constexpr std::string_view kUsage =
    "使い方: pelmora-convert [--latlong | --plane ZONE | --plane auto] [--reproject]\n"
    "                        [--datum N] [-o DEST] [--merge]\n"
    "                        [--where NAME=VALUE[,VALUE...]]\n"
    "                        [--where-not NAME=VALUE[,VALUE...]] [--strict]\n"
    "                        [--quiet] [--report FILE] SOURCE...\n"
    "\n"
    "街区レベル位置参照情報の CSV ファイル SOURCE を MIF/MID ファイルに変換します。\n"
    "SOURCE には次のものを指定できます。\n"
    "  CSV ファイル   コード ページ 932 のほか UTF-8 (BOM の有無は問わない) も読み、\n"
    "                 932 に変換する。ヘッダー行のないファイルと大字・町丁目レベルの\n"
    "                 ファイルも形式を見分けて読む\n"
    "  zip アーカイブ 公開元のダウンロードをそのまま読む (CSV が一つのもの。\n"
    "                 CSV をいくつも含むものは、フォルダーと同じくその CSV すべて)\n"
    "  フォルダー     その中の *.csv ファイルと *.zip ファイル\n"
    "  -              標準入力 (-o が必要。読みながら変換する。zip ファイルは\n"
    "                 読まない)\n"
    "フォルダーとアーカイブの中は、名前 (コード ページ 932) のバイト順に読みます。\n"
    "\n"
    "  --latlong        緯度経度で出力する (既定)\n"
    "  --plane ZONE     平面直角座標系 ZONE (1～19) で出力する\n"
    "  --plane auto     最初のレコードの座標系番号 (1～19) で出力する\n"
    "                   (それ以外の値は引数の誤り)\n"
    "  --reproject      (--plane と) 点をレコードの X/Y ではなく緯度経度を\n"
    "                   ZONE に投影して求める。MID の X/Y は公開値のまま。\n"
    "                   大字・町丁目レベルも ZONE を指定すれば出力できる\n"
    "  --datum N        CoordSys に書く MapInfo の測地系番号\n"
    "                   (正の整数。既定 33、JGD2000 は 152)\n"
    "  -o, --output DEST\n"
    "                   出力する MIF ファイル名 (SOURCE が一つのときと --merge の\n"
    "                   とき。既定は SOURCE の拡張子を .mif にした名前)。DEST が\n"
    "                   シンボリック リンクならリンク先のファイルを置き換え、.mid も\n"
    "                   リンク先の名前で隣に書く\n"
    "  --merge          すべての SOURCE を指定の順に一つの MIF/MID ファイル\n"
    "                   (-o DEST) にまとめる。形式 (項目の数) がそろっていること。\n"
    "                   --plane auto では座標系番号もそろっていること\n"
    "  --where NAME=VALUE[,VALUE...]\n"
    "                   項目 NAME が VALUE のどれかに等しいレコードだけを変換する。\n"
    "                   NAME は変換元のヘッダーの項目名 (代表フラグ など) か\n"
    "                   出力の列名\n"
    "  --where-not NAME=VALUE[,VALUE...]\n"
    "                   項目 NAME が VALUE のどれかに等しいレコードを除く\n"
    "                   (--where と --where-not はいくつでも指定でき、すべてを\n"
    "                   満たすレコードを変換する)\n"
    "  --strict         警告があれば変換しなかったことにする (終了コード 1、出力先は\n"
    "                   そのまま)\n"
    "  -q, --quiet      進行状況と完了の表示をしない (警告とエラーは表示する)\n"
    "  --report FILE    変換の報告を FILE.json (値の数、範囲、公開データの既知の\n"
    "                   誤り、SHA-256、クレジット表記) と FILE.svg (レコードの\n"
    "                   分布図) に書く。FILE は拡張子なしか .json で指定する。\n"
    "                   変換に失敗しても失敗の内容を書く\n"
    "  -h, --help       この説明を表示する\n"
    "  --version        バージョンを表示する\n"
    "\n"
    "出力は同じフォルダーの一時ファイルに書き、変換が終わってから .mid、.mif の順に\n"
    "置き換えます。失敗や中断 (Ctrl-C など) のときは以前の出力がそのまま残ります。\n"
    "変換のあと、入力の疑わしい点 (ヘッダー行でない 1 行目、項目の足りないレコード、\n"
    "空の行、数値でない座標、座標系の異なるレコード、フォルダーのファイルでない項目)\n"
    "を警告として表示します。平面直角座標系での出力では、X/Y が緯度経度から 1 m 以上\n"
    "離れているレコードも警告します。\n"
    "\n"
    "終了コード:\n"
    "  0    すべて変換した\n"
    "  1    変換できなかったファイルがある\n"
    "  2    引数の誤り (出力先の重複、出力先が変換元と同じとき、--merge で\n"
    "       座標系番号がそろわないとき、--plane auto で最初の座標系番号が 1～19 で\n"
    "       ないとき、大字・町丁目レベルに --plane auto、--reproject に --plane が\n"
    "       ないとき、--where の不明な項目名、-o のない標準入力 (-) や /dev、\n"
    "       /proc の下のファイルを含む)\n";

// The interrupts each build ends with (Signals.h).
#ifdef _WIN32
constexpr std::string_view kInterruptCodes =
    "  129  コマンドプロンプトのウィンドウを閉じるなどして中断された\n"
    "  130  Ctrl-C または Ctrl-Break で中断された\n";
#else
constexpr std::string_view kInterruptCodes =
    "  129  中断された (SIGHUP)\n"
    "  130  中断された (SIGINT、Ctrl-C)\n"
    "  131  中断された (SIGQUIT)\n"
    "  143  中断された (SIGTERM)\n"
    "  153  ファイルサイズの上限を超えた (SIGXFSZ)\n";
#endif

// One --where or --where-not: the field's name and the values, as code page 932 bytes.
struct TWhere {
  std::string option;  // as given, for messages
  std::string name;
  std::vector<std::string> values;
  bool keep = true;
};

struct TOptions {
  TCoordMode mode = cmLatLong;
  std::optional<int> zone;  // empty with --plane auto
  int datum = kMifDatumDefault;
  std::optional<std::string> dest;
  bool quiet = false;
  bool strict = false;
  bool merge = false;
  bool reproject = false;
  std::vector<std::string> sources;
  std::vector<TWhere> where;
  std::optional<std::string> report;
};

std::optional<int> ParseInt(std::string_view text) {
  int value = 0;
  const char* end = text.data() + text.size();
  const char* begin = text.data() + (!text.empty() && text.front() == '+');
  const auto result = std::from_chars(begin, end, value);
  if (begin == end || result.ec != std::errc() || result.ptr != end) return std::nullopt;
  return value;
}

void Print(std::FILE* stream, std::string_view utf8) {
  cli::WriteText(stream, platform::PlatformText(utf8));
}

[[noreturn]] void UsageError(std::string_view problem) {
  // The problem stays on the screen: the help is one command away.
  Print(stderr, "pelmora-convert: ");
  Print(stderr, problem);
  Print(stderr, "\n詳しくは pelmora-convert --help を見てください。\n");
  std::exit(kExitUsage);
}

TOptions ParseArguments(int argc, char** argv) {
  TOptions options;
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    auto value = [&]() -> std::string_view {
      if (i + 1 >= argc) UsageError(std::string(arg) + " には値が必要です");
      return argv[++i];
    };
    if (optionsEnded || arg.empty() || arg.front() != '-' || arg == "-") {
      options.sources.emplace_back(arg);
    } else if (arg == "--") {
      optionsEnded = true;
    } else if (arg == "--help" || arg == "-h") {
      Print(stdout, kUsage);
      Print(stdout, kInterruptCodes);
      std::exit(kExitOk);
    } else if (arg == "--version") {
      Print(stdout, "pelmora-convert " PELMORA_FILE_VERSION "\n");
      std::exit(kExitOk);
    } else if (arg == "--latlong") {
      options.mode = cmLatLong;
    } else if (arg == "--plane") {
      const std::string_view zone = value();
      options.mode = cmPlane;
      if (zone == "auto") {
        options.zone.reset();
      } else if (const auto number = ParseInt(zone); number && *number >= 1 && *number <= 19) {
        options.zone = *number;
      } else {
        // A zone without a clause would write a layer without a coordinate system.
        UsageError("座標系番号は 1 から 19 までの整数か auto で指定してください: " + std::string(zone));
      }
    } else if (arg == "--datum") {
      const std::string_view datum = value();
      const auto number = ParseInt(datum);
      if (!number || *number < 1) UsageError("測地系番号は正の整数で指定してください: " + std::string(datum));
      options.datum = *number;
    } else if (arg == "-o" || arg == "--output") {
      options.dest = std::string(value());
    } else if (arg == "--quiet" || arg == "-q") {
      options.quiet = true;
    } else if (arg == "--strict") {
      options.strict = true;
    } else if (arg == "--merge") {
      options.merge = true;
    } else if (arg == "--reproject") {
      options.reproject = true;
    } else if (arg == "--report") {
      const std::string_view name = value();
      if (TrimName(name).empty()) UsageError("--report にはレポートのファイル名を指定してください");
      options.report = std::string(name);
    } else if (arg == "--where" || arg == "--where-not") {
      const std::string_view condition = value();
      const std::size_t equals = condition.find('=');
      if (equals == std::string_view::npos || equals == 0) {
        UsageError(std::string(arg) + " は 項目名=値[,値…] の形で指定してください: " + std::string(condition));
      }
      // Names and values arrive in the platform's encoding; the fields are code page 932.
      TWhere where;
      where.option = std::string(arg) + " " + std::string(condition);
      where.name = platform::PlatformTextToCp932(condition.substr(0, equals));
      where.keep = arg == "--where";
      // Values are read as the fields are: one in double quotes may hold commas, a quote in
      // it doubled. Neither byte is ever the second byte of a code page 932 character.
      std::string_view values = condition.substr(equals + 1);
      for (;;) {
        std::string text;
        std::size_t end = 0;
        if (!values.empty() && values.front() == '"') {
          bool closed = false;
          for (end = 1; end < values.size() && !closed; ++end) {
            if (values[end] != '"') {
              text += values[end];
            } else if (end + 1 < values.size() && values[end + 1] == '"') {
              text += '"';
              ++end;
            } else {
              closed = true;
            }
          }
          if (!closed || (end < values.size() && values[end] != ',')) {
            UsageError(std::string(arg) + " の値の二重引用符が正しく閉じていません: " + std::string(condition));
          }
        } else {
          end = std::min(values.find(','), values.size());
          text = values.substr(0, end);
        }
        where.values.push_back(platform::PlatformTextToCp932(text));
        if (end >= values.size()) break;
        values.remove_prefix(end + 1);
      }
      options.where.push_back(std::move(where));
    } else {
      UsageError("不明なオプションです: " + std::string(arg));
    }
  }
  if (options.sources.empty()) UsageError("変換元のファイルを指定してください");
  // Latitude/longitude points are the source's own; there is nothing to project.
  if (options.reproject && options.mode != cmPlane) UsageError("--reproject は --plane と一緒に指定してください");
  if (options.merge && !options.dest) UsageError("--merge には -o で出力ファイル名を指定してください");
  if (options.dest && !options.merge && options.sources.size() > 1) {
    UsageError("-o は変換元のファイルが一つのときだけ使えます (まとめるときは --merge)");
  }
  if (options.dest && TrimName(*options.dest).empty()) UsageError("出力ファイル名が空です");
  if (!options.dest) {
    for (const std::string& source : options.sources) {
      // Standard input has no name to put the output beside.
      if (source == "-") UsageError("標準入力 (-) から変換するときは -o で出力ファイル名を指定してください");
#ifndef _WIN32
      // The default name would put the output into /dev or /proc (/dev/stdin.mif).
      const std::string absolute = std::filesystem::absolute(source).lexically_normal().string();
      for (const std::string_view system : {"/dev", "/proc"}) {
        if (absolute.compare(0, system.size(), system) == 0 &&
            (absolute.size() == system.size() || absolute[system.size()] == '/')) {
          UsageError("/dev や /proc の下のファイルを変換するときは -o で出力ファイル名を指定してください: " + source);
        }
      }
#endif
    }
  }
  return options;
}

// A text of ours in the platform's encoding; file names are the system's bytes already and
// are never passed through it.
std::string P(std::string_view utf8) { return platform::PlatformText(utf8); }

// A text in the platform's encoding (names, messages) as the report's UTF-8.
std::string ReportText(std::string_view text) {
#if defined(_WIN32)
  return platform::Cp932ToUtf8(text);
#else
  return std::string(text);
#endif
}

// What --report gathers on the way: the report itself, each source's place in it by its
// label, and the hashes of the files read.
struct TReportState {
  TRunReport report;
  std::map<std::string, std::size_t> byLabel;  // a source's label: its index in report.sources
  std::map<std::string, std::string> hashes;   // a file as given: its SHA-256
  // The last job's files not hashed before, and its sources. A plain file read as code page
  // 932 is digested from the bytes the run reads; the others (archives, UTF-8 text, a run
  // that stopped before a file's end) are read again on threads of their own. Their hashes
  // are waited for only when the next job starts or the report is written, so that drawing
  // the picture overlaps the hashing's last part.
  std::vector<std::string> jobFiles;
  std::vector<TSourceName> hashedSources;
  std::map<std::string, std::unique_ptr<TTextSha256>> digests;  // a file: its digest being taken
  std::vector<std::unique_ptr<TFileHasher>> hashers;
  std::vector<std::vector<std::string>> hasherFiles;  // the files of each hasher, in order
  std::vector<std::string> queued;                    // every file given to a hasher
  // The picture's raster, drawn from the last job's last source on while that job's outputs
  // are put in place (renaming over large earlier outputs takes the system some time).
  bool lastJob = false;
  std::future<TRaster> raster;
};
TReportState* reportState = nullptr;

bool Contains(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Starts hashing those of `files` that are the job's, and neither given to a hasher before
// nor being digested, on a thread of their own.
void HashFiles(const std::vector<std::string>& files) {
  std::vector<std::string> names;
  for (const std::string& file : files) {
    if (Contains(reportState->jobFiles, file) && !Contains(reportState->queued, file) && !Contains(names, file) &&
        reportState->digests.count(file) == 0) {
      names.push_back(file);
    }
  }
  if (names.empty()) return;
  auto hasher = std::make_unique<TFileHasher>();
  hasher->Start(names);
  for (const std::string& name : names) reportState->queued.push_back(name);
  reportState->hashers.push_back(std::move(hasher));
  reportState->hasherFiles.push_back(std::move(names));
}

// The source of the report that `about` names ("SOURCE" or "SOURCE → DEST"), or nullptr.
TSourceReport* ReportedSource(const std::string& about) {
  if (reportState == nullptr) return nullptr;
  auto found = reportState->byLabel.find(about);
  if (found == reportState->byLabel.end()) {
    const std::string arrow = P(" → ");
    const std::size_t at = about.find(arrow);
    if (at != std::string::npos) found = reportState->byLabel.find(about.substr(0, at));
  }
  return found == reportState->byLabel.end() ? nullptr : &reportState->report.sources[found->second];
}

// Reports `message` about the source `about`; a message that names the source itself
// (`namesSource`) stands alone, so that the name is given once.
void Report(const std::string& about, std::string_view message, bool namesSource = false) {
  const std::string text = ErrorReportText(message);
  cli::WriteText(stderr, namesSource ? "pelmora-convert: " + text + "\n" : "pelmora-convert: " + about + ": " + text + "\n");
  // Warnings are the report's per source; anything else is a failure it names.
  static const std::string warning = P("警告: ");
  if (reportState == nullptr || std::string_view(text).starts_with(warning)) return;
  reportState->report.failures.emplace_back(ReportText(about), ReportText(text));
  if (TSourceReport* source = ReportedSource(about); source != nullptr && source->failure.empty()) {
    source->failure = ReportText(text);
  }
}

// Returns whether `message` names `name` in quotes, alone or as the folder of an archive's
// entry.
bool NamesQuoted(std::string_view message, std::string_view name) {
  std::string quoted = "\"";
  quoted += name;
  for (std::size_t at = message.find(quoted); at != std::string_view::npos; at = message.find(quoted, at + 1)) {
    const std::size_t after = at + quoted.size();
    if (after < message.size() && (message[after] == '"' || message[after] == '/' || message[after] == '\\')) return true;
  }
  return false;
}

// Reports the failure `message` of the source `about` (the file `fileName`), naming the source
// once: a message that names the file itself, in the full form messages give it or as the
// source was given, stands alone.
void ReportFailure(const std::string& about, std::string_view fileName, std::string_view message) {
  Report(about, message, NamesQuoted(message, platform::FullFileName(fileName)) || NamesQuoted(message, about));
}

// At most five names of `names`, and "ほか" for the rest, as the line numbers of a warning.
std::string FirstNames(const std::vector<std::string>& names, std::size_t prefixBytes) {
  constexpr std::size_t kShown = 5;
  std::string text;
  for (std::size_t i = 0; i < names.size() && i < kShown; ++i) {
    if (i != 0) text += ", ";
    text += names[i].substr(prefixBytes);
  }
  if (names.size() > kShown) text += P(" ほか");
  return text;
}

std::string JoinNames(const std::vector<TSourceName>& names, const std::vector<std::size_t>& which) {
  std::string joined;
  for (const std::size_t i : which) {
    if (!joined.empty()) joined += ", ";
    joined += names[i].Label();
  }
  return joined;
}

// A warning was met and --strict makes it a failure.
class EStrictFailure : public EPelmoraError {
public:
  using EPelmoraError::EPelmoraError;
};

// What one run of the command line converts: the sources of one pair.
struct TJob {
  std::vector<TSourceName> sources;
  std::string dest;
};

// Prints the warnings of each source once its records are written; under --strict the
// first source with a warning fails the run.
class TWarnings : public IBatchObserver {
public:
  TWarnings(const TJob& job, const std::vector<TSourceHead>& heads, cli::TConsoleWindow& window,
            bool strict, bool quiet, bool filtered)
      : job_(job), heads_(heads), window_(window), strict_(strict), quiet_(quiet), filtered_(filtered) {}

  std::size_t Current() const noexcept { return current_; }

  void SourceBegins(std::size_t index) override {
    current_ = index;
    window_.BeginSource(index);
  }

  void SourceProgress(std::size_t, std::uint64_t done, std::uint64_t expected) override {
    window_.SourceBytes(done, expected);
  }

  void SourceEnds(std::size_t index, const TRecordChecks& checks) override {
    const std::string& source = job_.sources[index].Label();
    int warnings = 0;
    TSourceReport* reported = ReportedSource(source);
    auto warn = [&](const std::string& text, const char* kind = nullptr, const TLineTally* tally = nullptr) {
      Report(source, P("警告: ") + text);
      ++warnings;
      if (reported == nullptr || kind == nullptr) return;
      TReportWarning warning{kind, ReportText(text), tally != nullptr ? tally->count : 1, {}};
      if (tally != nullptr) {
        for (std::int64_t i = 0; i < tally->count && i < static_cast<std::int64_t>(TLineTally::kKept); ++i) {
          warning.lines.push_back(tally->first[static_cast<std::size_t>(i)]);
        }
      } else {
        warning.lines.push_back(1);
      }
      reported->warnings.push_back(std::move(warning));
    };
    if (reported != nullptr) {
      reported->counted = true;
      reported->recordsRead = checks.kept + checks.dropped;
      reported->recordsWritten = checks.kept;
      reported->recordsDropped = checks.dropped;
    }
    auto tell = [&](const std::string& text) {
      if (!quiet_) cli::WriteText(stdout, source + ": " + text + "\n");
    };
    const TSourceHead& head = heads_[index];
    // The first line is the one after the empty lines the file begins with.
    const std::string firstLine = std::to_string(head.leadingBlank + 1) + " 行目";
    switch (ClassifyHeader(head.header, head.hasHeader, head.hasRecord ? std::string_view(head.record) : std::string_view())) {
      case THeaderKind::hkCurrent:
      case THeaderKind::hkDistrict:
      case THeaderKind::hkOriginal:
      case THeaderKind::hkMisplaced: break;  // refused before anything was written
      case THeaderKind::hkNone: warn(P("ファイルが空です"), "empty_file"); break;
      case THeaderKind::hkRecord:
        // Nothing is lost: the first line is written as the record it is.
        tell(P("ヘッダー行がないため、" + firstLine + "もレコードとして変換しました"));
        break;
      case THeaderKind::hkReordered:
        tell(P("ヘッダー行の項目の順序が公開元の形式と異なるため、項目名で読みました"));
        break;
      case THeaderKind::hkOther:
        warn(P(firstLine + "がどの形式のヘッダー行でもありません (ヘッダー行として読み飛ばしました)"), "unknown_header");
        break;
    }
    if (filtered_) {
      window_.NoteDropped(checks.dropped);
      tell(P("条件に合う " + std::to_string(checks.kept) + " 件を書き出し、" + std::to_string(checks.dropped) +
             " 件を除きました"));
      // A value mistyped (a full-width digit) would replace the earlier pair with an empty one.
      if (checks.kept == 0 && checks.dropped != 0) warn(P("条件に合うレコードがありません"));
    }
    const TLineTally* tallies[] = {&checks.shortRecords, &checks.blankLines, &checks.nonNumeric,
                                   &checks.otherZone, &checks.planeOff};
    const std::string kinds[] = {
        "項目の数が足りないレコード",
        "空の行 (空のレコードとして書き出しました)",
        "座標が数値でないレコード (座標は 0 としました)",
        "座標系番号が出力の座標系 (" + std::to_string(checks.expectedZone) + ") と異なるレコード",
        "平面直角座標が緯度経度から 1 m 以上離れているレコード",
    };
    const char* names[] = {"short_records", "blank_lines", "non_numeric_coordinates", "other_zone",
                           "xy_far_from_latlong"};
    for (std::size_t k = 0; k < 5; ++k) {
      if (tallies[k]->count == 0) continue;
      const auto passed = static_cast<std::int64_t>(head.leadingBlank);
      if (tallies[k] == &checks.blankLines && passed != 0) {
        // Those before the first line were passed over, not written.
        const std::string count = std::to_string(tallies[k]->count);
        warn(P(passed == tallies[k]->count
                   ? "ファイルの先頭の空の行 (読み飛ばしました) が " + count + " 件あります (" + Lines(*tallies[k]) + ")"
                   : "空の行が " + count + " 件あります (" + Lines(*tallies[k]) + "。先頭の " + std::to_string(passed) +
                         " 件は読み飛ばし、ほかは空のレコードとして書き出しました)"),
             names[k], tallies[k]);
        continue;
      }
      std::string text = kinds[k] + "が " + std::to_string(tallies[k]->count) + " 件あります (" + Lines(*tallies[k]);
      // A surveyor weighs the warning by how far off the worst record is.
      if (tallies[k] == &checks.planeOff && checks.planeOffLargestLine != 0) {
        text += "、最大 " + Metres(checks.planeOffLargest) + " m は行 " + std::to_string(checks.planeOffLargestLine);
      }
      warn(P(text + ")"), names[k], tallies[k]);
    }
    if (strict_ && warnings != 0) {
      throw EStrictFailure(P("警告があるため出力しませんでした (--strict)"));
    }
  }

  void SourceSurveyed(std::size_t index, const TSourceSurvey& survey) override {
    if (TSourceReport* reported = ReportedSource(job_.sources[index].Label()); reported != nullptr) {
      reported->survey = survey;
    }
    // No point comes after the last job's last source: its picture can be drawn now.
    if (reportState != nullptr && reportState->lastJob && index + 1 == job_.sources.size() &&
        !reportState->raster.valid()) {
      try {
        reportState->raster = std::async(std::launch::async, [] { return DrawRaster(reportState->report.points); });
      } catch (...) {
        // Drawn when the report is written, as without a thread.
      }
    }
  }

  ITextDigest* SourceDigest(std::size_t index) noexcept override {
    if (reportState == nullptr) return nullptr;
    const std::string& file = job_.sources[index].file;
    if (!Contains(reportState->jobFiles, file) || Contains(reportState->queued, file) ||
        reportState->digests.count(file) != 0) {
      return nullptr;
    }
    try {
      auto digest = std::make_unique<TTextSha256>();
      ITextDigest* given = digest.get();
      reportState->digests[file] = std::move(digest);
      return given;
    } catch (...) {
      return nullptr;  // the file is read again after the run
    }
  }

  void SourceDigested(std::size_t index) noexcept override {
    if (reportState == nullptr) return;
    // Its thread ends now, not with the job: a merge digests its sources one after the other.
    const std::string& file = job_.sources[index].file;
    const auto found = reportState->digests.find(file);
    if (found == reportState->digests.end()) return;
    std::string hash = found->second->Finish();
    reportState->digests.erase(found);
    try {
      if (!hash.empty()) reportState->hashes[file] = std::move(hash);
    } catch (...) {
      // Read again after the run.
    }
  }

private:
  // The distance to 0.1 m, as the publisher rounds X/Y, by the locale-free formatter.
  static std::string Metres(double metres) {
    char text[64];
    const auto result = std::to_chars(text, text + sizeof text, metres, std::chars_format::fixed, 1);
    return std::string(text, result.ptr);
  }

  static std::string Lines(const TLineTally& tally) {
    std::string text = "行 ";
    const auto kept = static_cast<std::size_t>(
        tally.count < static_cast<std::int64_t>(TLineTally::kKept) ? tally.count : static_cast<std::int64_t>(TLineTally::kKept));
    for (std::size_t i = 0; i < kept; ++i) {
      if (i != 0) text += ", ";
      text += std::to_string(tally.first[i]);
    }
    if (tally.count > static_cast<std::int64_t>(kept)) text += " ほか";
    return text;
  }

  const TJob& job_;
  const std::vector<TSourceHead>& heads_;
  cli::TConsoleWindow& window_;
  bool strict_;
  bool quiet_;
  bool filtered_;
  std::size_t current_ = 0;
};

std::string LayoutName(const TSourceLayout& layout) {
  if (&layout == &DetectSourceLayout({})) return "original";
  return layout.HasPlane() ? "current" : "district";
}

std::string EncodingName(TTextEncoding encoding) {
  switch (encoding) {
    case TTextEncoding::teCp932: return "cp932";
    case TTextEncoding::teUtf8: return "utf-8";
    case TTextEncoding::teUtf8Bom: return "utf-8-bom";
  }
  return "cp932";
}

// Puts what the first lines of the job's sources say into the report.
void ReportHeads(const TJob& job, const std::vector<TSourceHead>& heads) {
  for (std::size_t i = 0; i < heads.size(); ++i) {
    TSourceReport* reported = ReportedSource(job.sources[i].Label());
    if (reported == nullptr) continue;
    const TSourceFormat format = HeadFormat(heads[i]);
    reported->layout = LayoutName(*format.layout);
    reported->encoding = EncodingName(heads[i].encoding);
    reported->header = heads[i].hasHeader && !format.headerless;
    if (!heads[i].entry.empty()) reported->entry = heads[i].entry;
    reported->credit = CreditLine(!format.layout->HasPlane(), reported->edition, FileLeaf(reported->name));
  }
}

// Converts the sources of `job` into its one pair; returns the exit code.
int RunJobSteps(const TOptions& options, const TJob& job, bool showProgress, const TStreamOptions& stream,
                TReadAhead* readAhead) {
  // The archives are inflated ahead from the start, while their first lines are looked at
  // and the output is made ready, on as many threads as format the records.
  std::unique_ptr<TReadAhead> ownReadAhead;
  if (readAhead == nullptr && stream.threads > 1) {
    ownReadAhead = std::make_unique<TReadAhead>(job.sources, stream.threads);
    readAhead = ownReadAhead.get();
  }
  // Everything is read and checked before anything is written.
  std::vector<TSourceHead> heads;
  for (const TSourceName& source : job.sources) {
    try {
      heads.push_back(ReadSourceHead(source));
    } catch (const EPelmoraError& error) {
      ReportFailure(source.Label(), source.file, error.Message());
      return kExitFailed;
    }
  }
  if (reportState != nullptr) {
    ReportHeads(job, heads);
    // The files the run will not digest as it reads them are hashed from now on.
    std::vector<std::string> apart;
    for (std::size_t i = 0; i < heads.size(); ++i) {
      if (!heads[i].entry.empty() || heads[i].encoding != TTextEncoding::teCp932 || job.sources[i].standardInput) {
        apart.push_back(job.sources[i].file);
      }
    }
    HashFiles(apart);
  }
  // Read by position, such a header would exchange columns unseen.
  for (std::size_t i = 0; i < heads.size(); ++i) {
    if (!heads[i].hasHeader) continue;
    const TSourceFormat format = HeadFormat(heads[i]);
    if (format.misplaced.empty()) continue;
    const std::string& label = job.sources[i].Label();
    ReportFailure(label, job.sources[i].file, HeaderMisplacedText(platform::FullFileName(label), format.misplaced));
    return kExitFailed;
  }
  std::size_t first = 0;
  while (first < heads.size() && !heads[first].hasHeader) ++first;
  const TSourceLayout& layout = first < heads.size() ? *HeadFormat(heads[first]).layout : DetectSourceLayout({});
  bool layoutsAgree = true;
  for (std::size_t i = first + 1; i < heads.size(); ++i) {
    if (!heads[i].hasHeader) continue;
    const TSourceLayout& other = *HeadFormat(heads[i]).layout;
    if (&other != &layout) {
      const auto fields = [](const TSourceLayout& l) { return std::to_string(l.sourceFields); };
      Report(job.sources[i].Label(), P("ファイルの形式 (" + fields(other) + " 項目) が ") + job.sources[first].Label() +
                                         P(" の形式 (" + fields(layout) + " 項目) と異なるため、まとめられません"));
      layoutsAgree = false;
    }
  }
  if (!layoutsAgree) return kExitFailed;

  const TSourceName& layoutName = job.sources[first < heads.size() ? first : 0];
  const std::string layoutSource = layoutName.Label();
  if (options.mode == cmPlane && !layout.HasPlane()) {
    if (!options.zone) {
      Report(layoutSource, P("大字・町丁目レベルの位置参照情報には座標系番号がないため、--plane auto は使えません "
                             "(緯度経度か、--plane ZONE --reproject で出力できます)"));
      return kExitUsage;
    }
    if (!options.reproject) {
      ReportFailure(layoutSource, layoutName.file,
                    P("ファイル \"") + platform::FullFileName(layoutSource) +
                        P("\" は大字・町丁目レベルの位置参照情報で平面直角座標を持たないため、緯度経度で出力するか、"
                          "--reproject で緯度経度を平面直角座標系に投影してください"));
      return kExitFailed;
    }
  }

  TRecordFilter filter;
  for (const TWhere& where : options.where) {
    const int field = FindSourceField(layout, where.name);
    if (field == 0) {
      std::string names;
      for (const std::string_view name : layout.sourceNames) names += (names.empty() ? "" : ", ") + std::string(name);
      for (const TSFColumn& column : layout.columns) {
        const auto& known = layout.sourceNames;
        if (std::find(known.begin(), known.end(), column.Name) == known.end()) names += ", " + column.Name;
      }
      Report(layoutSource, P("項目名 \"") + platform::PlatformTextFromCp932(where.name) + P("\" はこのファイルの形式にありません (") +
                               where.option + P(")。使える項目名: ") + platform::PlatformTextFromCp932(names));
      return kExitUsage;
    }
    filter.Add(field, where.values, where.keep);
  }

  int zone = options.zone.value_or(kZoneDefault);
  // Under a fixed zone as under auto, records of another zone are told; projected points are
  // all in the run's zone.
  int expectedZone = options.mode == cmPlane && !options.reproject ? zone : 0;
  if (options.mode == cmPlane && !options.zone) {
    // A source without a header has its first record as its first line.
    const auto hasRecord = [](const TSourceHead& head) {
      return head.hasRecord || (head.hasHeader && HeadFormat(head).headerless);
    };
    std::size_t withRecord = 0;
    while (withRecord < heads.size() && !hasRecord(heads[withRecord])) ++withRecord;
    const int proposal = withRecord < heads.size() ? FirstRecordZone(heads[withRecord], layout, kNoZone) : kNoZone;
    if (withRecord < heads.size() && (proposal < 1 || proposal > 19)) {
      // A zone guessed from a value that names none would put every point in the wrong place.
      Report(job.sources[withRecord].Label(), P("最初のレコードの座標系番号 '") + FirstRecordZoneText(heads[withRecord], layout) +
                                          P("' が 1 から 19 までの整数ではないため、--plane auto では座標系を決められません"));
      return kExitUsage;
    }
    if (proposal != kNoZone) zone = proposal;
    // Points of different zones in one plane layer would be wrong, unless all are projected.
    bool zonesAgree = true;
    for (std::size_t i = withRecord + 1; i < heads.size(); ++i) {
      if (!hasRecord(heads[i]) || options.reproject) continue;
      const int other = FirstRecordZone(heads[i], layout, kNoZone);
      if (other != proposal) {
        const auto text = [](int z) { return z == kNoZone ? std::string("整数でない値") : std::to_string(z); };
        Report(job.sources[i].Label(), P("最初のレコードの座標系番号 (" + text(other) + ") が ") + job.sources[withRecord].Label() +
                                   P(" の座標系番号 (" + text(proposal) +
                                     ") と異なるため、一つの平面直角座標系のレイヤーにまとめられません"));
        zonesAgree = false;
      }
    }
    if (!zonesAgree) return kExitUsage;
    expectedZone = options.reproject ? 0 : zone;
    if (!options.quiet) {
      cli::WriteText(stdout, job.sources[withRecord < heads.size() ? withRecord : 0].Label() + ": " +
                                 platform::PlatformText("座標系") + " " + std::to_string(zone) + "\n");
    }
  }

  cli::TConsoleWindow window(job.dest, showProgress, !options.quiet);
  std::vector<std::string> labels;
  std::vector<std::uint64_t> sizes;
  for (std::size_t i = 0; i < job.sources.size(); ++i) {
    labels.push_back(job.sources[i].Label());
    sizes.push_back(heads[i].textSize);
  }
  window.SetSources(labels, sizes);
  TWarnings warnings(job, heads, window, options.strict, options.quiet, !options.where.empty());
  TRunOptions run;
  run.datum = options.datum;
  run.bufferSize = kBufferSize;
  if (!options.where.empty()) run.filter = &filter;
  TStreamOptions planeStream = stream;
  planeStream.plane.reproject = options.reproject;
  // PELMORA_BENCH_NO_XY_CHECK=1 leaves the check of X/Y out, for bench/run_bench.sh's ratio of
  // the check's cost only: no user option.
  const char* const noXyCheck = std::getenv("PELMORA_BENCH_NO_XY_CHECK");
  planeStream.plane.checkXY = options.mode == cmPlane && !(noXyCheck != nullptr && std::strcmp(noXyCheck, "1") == 0);
  if (reportState != nullptr) {
    run.survey = true;
    run.points = &reportState->report.points;
  }
  std::string message;
  bool output = false;
  try {
    RunMerge(job.sources, job.dest, layout, options.mode, zone, expectedZone, window, warnings, run, planeStream,
             readAhead);
    return kExitOk;
  } catch (const EInOutError& error) {
    message = error.Message();
    output = true;
  } catch (const EPelmoraError& error) {
    message = error.Message();
  } catch (const std::bad_alloc&) {
    message = EOutOfMemory().Message();
  } catch (const std::exception& error) {
    message = error.what();
  }
  const TSourceName& source = job.sources[warnings.Current()];
  // An output's failure names the output, so that a read-only folder is not taken for a
  // problem of the source.
  if (output) {
    Report(source.Label() + P(" → ") + job.dest, message);
  } else {
    ReportFailure(source.Label(), source.file, message);
  }
  return kExitFailed;
}

// Waits for the hashes of the last job's files, if any are being taken, and puts them in the
// report.
void CollectHashes() {
  for (std::size_t k = 0; k < reportState->hashers.size(); ++k) {
    const std::vector<std::string> hashes = reportState->hashers[k]->Results();
    for (std::size_t i = 0; i < reportState->hasherFiles[k].size() && i < hashes.size(); ++i) {
      reportState->hashes[reportState->hasherFiles[k][i]] = hashes[i];
    }
  }
  reportState->hashers.clear();
  reportState->hasherFiles.clear();
  for (const TSourceName& source : reportState->hashedSources) {
    if (TSourceReport* reported = ReportedSource(source.Label()); reported != nullptr) {
      reported->sha256 = reportState->hashes[source.file];
    }
  }
  reportState->jobFiles.clear();
  reportState->hashedSources.clear();
  reportState->queued.clear();
}

// Converts `job` as RunJobSteps does; for a report, its files are hashed meanwhile, each
// file once however many of its entries are converted: a plain file from the bytes the run
// reads, any other on a thread of its own.
int RunJob(const TOptions& options, const TJob& job, bool showProgress, const TStreamOptions& stream,
           TReadAhead* readAhead) {
  if (reportState == nullptr) return RunJobSteps(options, job, showProgress, stream, readAhead);
  CollectHashes();
  std::vector<std::string> files;
  for (const TSourceName& source : job.sources) {
    if (reportState->hashes.count(source.file) == 0 && !Contains(files, source.file)) files.push_back(source.file);
  }
  reportState->jobFiles = files;
  reportState->hashedSources = job.sources;
  const int result = RunJobSteps(options, job, showProgress, stream, readAhead);
  // A file read whole has its hash from its digest; any other (a run stopped before its end,
  // or before it) is read again now.
  reportState->digests.clear();
  std::vector<std::string> rest;
  for (const std::string& file : files) {
    if (reportState->hashes.count(file) == 0) rest.push_back(file);
  }
  HashFiles(rest);
  for (const TSourceName& source : job.sources) {
    if (TSourceReport* reported = ReportedSource(source.Label()); reported != nullptr) {
      reported->status = result == kExitOk ? "converted" : "failed";
    }
  }
  return result;
}

// Registers `sources` in the report, each going into `dests`' MIF of the same index.
void ReportSources(const std::vector<TSourceName>& sources, const std::vector<std::string>& dests) {
  for (std::size_t i = 0; i < sources.size(); ++i) {
    const TSourceName& source = sources[i];
    if (reportState->byLabel.count(source.Label()) != 0) continue;
    TSourceReport reported;
    std::string fullName = source.file;
    try {
      fullName = platform::TSourceFile::Open(source.file).FullName();
    } catch (const EPelmoraError&) {
      // A file that cannot be opened is named as given; its run tells why.
    }
    reported.name = ReportText(fullName);
    // The entry's name as the archive stores it; its first lines tell it in UTF-8.
    if (!source.entry.empty()) reported.entry = platform::Cp932ToUtf8(source.entry);
    std::uint64_t size = 0;
    if (platform::GetFileSize(source.file, size)) reported.size = size;
    std::int64_t modified = 0;
    if (platform::GetFileModified(source.file, modified)) reported.modified = modified;
    reported.edition = ParseEdition(source.file, source.entry);
    reported.layout = "original";
    reported.encoding = "cp932";
    reported.credit = CreditLine(false, reported.edition, FileLeaf(reported.name));
    reported.output = ReportText(dests[i]);
    reported.status = "not_converted";
    reportState->byLabel[source.Label()] = reportState->report.sources.size();
    reportState->report.sources.push_back(std::move(reported));
  }
}

// The line the terminal gives for the faults of `kind` over the whole run, or none.
std::string FaultSummary(TFaultKind kind, const std::array<std::int64_t, kFaultKinds>& totals) {
  const auto count = [&](TFaultKind k) { return totals[static_cast<std::size_t>(k)]; };
  if (kind == TFaultKind::fkDuplicateOtherPoint) return {};
  if (kind == TFaultKind::fkDuplicateSamePoint) {
    const std::int64_t all = count(TFaultKind::fkDuplicateSamePoint) + count(TFaultKind::fkDuplicateOtherPoint);
    if (all == 0) return {};
    return "重複した住所: " + std::to_string(all) + " 件 (座標の異なるもの " +
           std::to_string(count(TFaultKind::fkDuplicateOtherPoint)) + " 件)";
  }
  if (count(kind) == 0) return {};
  return std::string(FaultKindText(kind)) + ": " + std::to_string(count(kind)) + " 件";
}

// Tells the run's faults, writes the report and tells where; returns the exit code, worse
// when the report cannot be written.
int FinishReport(const TOptions& options, int exitCode) {
  TRunReport& report = reportState->report;
  report.succeeded = exitCode == kExitOk;
  report.created = static_cast<std::int64_t>(std::time(nullptr));
  std::array<std::int64_t, kFaultKinds> totals{};
  for (const TSourceReport& source : report.sources) {
    if (!source.survey) continue;
    for (std::size_t k = 0; k < kFaultKinds; ++k) totals[k] += source.survey->faults[k].count;
  }
  if (!options.quiet) {
    for (std::size_t k = 0; k < kFaultKinds; ++k) {
      const std::string line = FaultSummary(static_cast<TFaultKind>(k), totals);
      if (!line.empty()) Print(stdout, line + "\n");
    }
    for (const TSourceReport& source : report.sources) {
      if (!source.survey || !source.survey->duplicatesStopped) continue;
      Print(stdout, "重複した住所の確認はメモリの上限 (" + std::to_string(source.survey->duplicateBudget >> 20) +
                        " MiB) に達したため、行 " + std::to_string(source.survey->duplicatesStoppedAt) + " で止めました: ");
      cli::WriteText(stdout, P("") + (source.entry ? source.name + "/" + *source.entry : source.name) + "\n");
    }
  }
  const auto [jsonName, svgName] = ReportFileNames(*options.report);
  try {
    // The picture holds no hash: it is drawn while the last files' hashing ends. The JSON is
    // written first, even when the picture cannot be drawn.
    std::string svg;
    std::exception_ptr svgFailure;
    try {
      svg = reportState->raster.valid() ? ReportSvg(report, reportState->raster.get()) : ReportSvg(report);
    } catch (...) {
      svgFailure = std::current_exception();
    }
    CollectHashes();
    WriteFileAtomically(jsonName, ReportJson(report));
    if (svgFailure) std::rethrow_exception(svgFailure);
    WriteFileAtomically(svgName, svg);
  } catch (const EPelmoraError& error) {
    cli::WriteText(stderr, "pelmora-convert: " + jsonName + ": " + ErrorReportText(error.Message()) + "\n");
    return exitCode > kExitFailed ? exitCode : kExitFailed;
  } catch (const std::bad_alloc&) {
    cli::WriteText(stderr, "pelmora-convert: " + jsonName + ": " + ErrorReportText(EOutOfMemory().Message()) + "\n");
    return exitCode > kExitFailed ? exitCode : kExitFailed;
  }
  cli::WriteText(stdout, P("レポート: ") + jsonName + ", " + svgName + "\n");
  return exitCode;
}

// Reports each output of `jobs` (a MIF or its MID) that is one of `sources`, whatever name
// reaches it; returns whether there was one. A file not there yet is no source.
bool ReportDestinationsAmongSources(const std::vector<TJob>& jobs, const std::vector<TSourceName>& sources) {
  std::vector<platform::TFileIdentity> identities(sources.size());
  std::vector<bool> exists(sources.size());
  for (std::size_t i = 0; i < sources.size(); ++i) exists[i] = platform::GetFileIdentity(sources[i].file, identities[i]);
  bool found = false;
  for (const TJob& job : jobs) {
    for (const std::string& output : {job.dest, MidNameFor(job.dest)}) {
      platform::TFileIdentity identity;
      if (!platform::GetFileIdentity(output, identity)) continue;
      for (std::size_t i = 0; i < sources.size(); ++i) {
        if (exists[i] && identities[i] == identity) {
          Report(output, P("出力先が変換元と同じファイルです: ") + sources[i].Label());
          found = true;
          break;
        }
      }
    }
  }
  return found;
}

}  // namespace

// Converts what the command names; returns the exit code.
int Convert(const TOptions& options) {
  const bool showProgress = !options.quiet && cli::IsTerminal(stderr);
  const TStreamOptions stream = DefaultStreamOptions();
  if (stream.rejectedThreads != nullptr) {
    cli::WriteText(stderr, P("pelmora-convert: 警告: PELMORA_THREADS の値 '") + stream.rejectedThreads +
                               P("' は 0 から 64 までの整数ではないため、既定のスレッド数を使います\n"));
  }

  // The arguments that stand for nothing that can be converted.
  std::size_t failedArguments = 0;
  // A single conversion to -o takes an archive's one CSV entry; elsewhere an archive with
  // several stands for each of them.
  const bool openArchives = options.merge || !options.dest;
  std::vector<TSourceName> sources;
  for (const std::string& argument : options.sources) {
    try {
      std::vector<std::string> skipped;
      const std::vector<TSourceName> files = ExpandSource(argument, openArchives, &skipped);
      if (!skipped.empty()) {
        Report(argument, P("警告: ファイルでないため読まなかった項目が " + std::to_string(skipped.size()) + " 件あります (") +
                             FirstNames(skipped, JoinPath(argument, "").size()) + ")");
        if (options.strict) {
          Report(argument, P("警告があるため出力しませんでした (--strict)"));
          ++failedArguments;
          continue;
        }
      }
      if (files.empty()) {
        Report(argument, P("フォルダーに CSV ファイル (*.csv) も zip ファイル (*.zip) もありません"));
        ++failedArguments;
      }
      sources.insert(sources.end(), files.begin(), files.end());
    } catch (const EPelmoraError& error) {
      ReportFailure(argument, argument, error.Message());
      ++failedArguments;
    }
  }

  std::vector<TJob> jobs;
  if (options.merge) {
    if (failedArguments != 0) return kExitFailed;  // a merge writes all of its sources or nothing
    for (const auto& group : FindSameSources(sources)) {
      Report(sources[group.front()].Label(), P("同じファイルが二度指定されています: ") + JoinNames(sources, group));
      return kExitUsage;
    }
    jobs.push_back({sources, *options.dest});
  } else {
    if (options.dest && sources.size() > 1) {
      UsageError("-o は変換元のファイルが一つのときだけ使えます (まとめるときは --merge)");
    }
    std::vector<std::string> dests;
    for (const TSourceName& source : sources) {
      dests.push_back(options.dest ? *options.dest : DefaultDestination(source));
    }
    // One result must never silently replace another of the same command.
    const auto clashes = FindSameFiles(dests);
    for (const auto& group : clashes) {
      Report(dests[group.front()], P("出力先が同じになる変換元があります: ") + JoinNames(sources, group));
    }
    if (!clashes.empty()) return kExitUsage;
    for (std::size_t i = 0; i < sources.size(); ++i) jobs.push_back({{sources[i]}, dests[i]});
  }
  if (reportState != nullptr) {
    for (const TJob& job : jobs) ReportSources(job.sources, std::vector<std::string>(job.sources.size(), job.dest));
  }
  // Writing a source of the command would lose it, or feed a run its own output.
  if (ReportDestinationsAmongSources(jobs, sources)) return kExitUsage;

  int exitCode = failedArguments == 0 ? kExitOk : kExitFailed;
  std::size_t converted = 0;
  // The archives of a folder are inflated ahead across its pairs, as a merge's are within it.
  std::unique_ptr<TReadAhead> readAhead;
  if (jobs.size() > 1) readAhead = std::make_unique<TReadAhead>(sources, stream.threads);
  for (std::size_t j = 0; j < jobs.size(); ++j) {
    if (reportState != nullptr) reportState->lastJob = j + 1 == jobs.size();
    const int result = RunJob(options, jobs[j], showProgress, stream, readAhead.get());
    if (result == kExitOk) ++converted;
    if (result > exitCode) exitCode = result;
    // A signal that came once the pair was being put in place let it be written whole: the
    // run ends here, with the code of what it did.
    const bool more = j + 1 < jobs.size();
    if (const int late = TRemovalList::Instance().TakeLateSignal(!more); late != 0) {
      Report(jobs[j].dest, P(more ? "中断の指示を受けたのは出力を置き換えた後でした (残りのファイルは変換していません)"
                                  : "中断の指示を受けたのは出力を置き換えた後でした (変換は完了しています)"));
      if (more) return cli::InterruptExitCode(late);
    }
  }
  // Over several pairs the lines of each scroll away: the total says how the batch went.
  const std::size_t failed = jobs.size() - converted + failedArguments;
  if (!options.merge && !options.quiet && converted + failed > 1) {
    cli::WriteText(stdout, P(std::to_string(converted) + " 個のファイルを変換しました (失敗 " + std::to_string(failed) + ")\n"));
  }
  return exitCode;
}

int main(int argc, char** argv) {
  cli::InstallInterruptHandlers();
  const TOptions options = ParseArguments(argc, argv);
  cli::AnnounceInterrupts(cli::IsTerminal(stderr));
  if (!options.report) return Convert(options);
  TReportState state;
  TRunReport& report = state.report;
  report.program = "pelmora-convert " PELMORA_FILE_VERSION;
  report.mode = options.mode == cmLatLong ? "latlong" : "plane";
  report.zone = options.mode == cmPlane ? options.zone : std::nullopt;
  report.datum = options.datum;
  report.merge = options.merge;
  for (const TWhere& where : options.where) report.where.push_back(ReportText(where.option));
  reportState = &state;
  const int exitCode = Convert(options);
  const int finished = FinishReport(options, exitCode);
  reportState = nullptr;
  return finished;
}
