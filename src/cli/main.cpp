// pelmora-convert: converts block-level location reference sources into MIF/MID pairs from
// a script or a terminal; every byte it writes comes from the same run as the window's.

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Console.h"
#include "ConsoleWindow.h"
#include "Errors.h"
#include "Platform.h"
#include "conversion.h"

namespace {

using namespace pelmora;

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kZoneDefault = 1;

constexpr std::string_view kUsage =
    "使い方: pelmora-convert [--latlong | --plane ZONE | --plane auto] [--datum N] [-o DEST] [--quiet] SOURCE...\n"
    "\n"
    "街区レベル位置参照情報の CSV ファイル (SOURCE) を MIF/MID ファイルに変換します。\n"
    "\n"
    "  --latlong        緯度経度で出力する (既定)\n"
    "  --plane ZONE     平面直角座標系 ZONE (1～19) で出力する\n"
    "  --plane auto     各ファイルの最初のレコードの座標系番号で出力する\n"
    "  --datum N        CoordSys に書く MapInfo の測地系番号 (既定 33、JGD2000 は 152)\n"
    "  -o DEST          出力する MIF ファイル名 (SOURCE が一つのときのみ。既定は SOURCE の拡張子を .mif にした名前)\n"
    "  --quiet          進行状況と完了の表示をしない\n"
    "  --help           この説明を表示する\n"
    "  --version        バージョンを表示する\n"
    "\n"
    "終了コード: 0 すべて変換した、1 変換できなかったファイルがある、2 引数の誤り\n";

struct TOptions {
  TCoordMode mode = cmLatLong;
  std::optional<int> zone;  // empty with --plane auto
  int datum = kMifDatumDefault;
  std::optional<std::string> dest;
  bool quiet = false;
  std::vector<std::string> sources;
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
  Print(stderr, "pelmora-convert: ");
  Print(stderr, problem);
  Print(stderr, "\n\n");
  Print(stderr, kUsage);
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
      } else if (const auto number = ParseInt(zone)) {
        options.zone = *number;
      } else {
        UsageError("座標系番号が整数ではありません: " + std::string(zone));
      }
    } else if (arg == "--datum") {
      const std::string_view datum = value();
      const auto number = ParseInt(datum);
      if (!number) UsageError("測地系番号が整数ではありません: " + std::string(datum));
      options.datum = *number;
    } else if (arg == "-o" || arg == "--output") {
      options.dest = std::string(value());
    } else if (arg == "--quiet" || arg == "-q") {
      options.quiet = true;
    } else {
      UsageError("不明なオプションです: " + std::string(arg));
    }
  }
  if (options.sources.empty()) UsageError("変換元のファイルを指定してください");
  if (options.dest && options.sources.size() > 1) {
    UsageError("-o は変換元のファイルが一つのときだけ使えます");
  }
  if (options.dest && TrimName(*options.dest).empty()) UsageError("出力ファイル名が空です");
  return options;
}

// The zone the window would show for a proposal: its low 16 bits read with sign, held to 1..19.
int ZoneAsTheWindowSetsIt(int proposal) {
  const int value = static_cast<std::int16_t>(static_cast<std::uint16_t>(proposal & 0xffff));
  return value < 1 ? 1 : value > 19 ? 19 : value;
}

void ReportFailure(const std::string& source, std::string_view message) {
  cli::WriteText(stderr, "pelmora-convert: " + source + ": " + ErrorReportText(message) + "\n");
}

bool ConvertOne(const TOptions& options, const std::string& source, bool showProgress) {
  try {
    const std::string dest = options.dest ? *options.dest : ReplaceExtension(source, ".mif");
    int zone = options.zone.value_or(kZoneDefault);
    if (options.mode == cmPlane && !options.zone) {
      zone = ZoneAsTheWindowSetsIt(ProposeZone(source, kZoneDefault));
      if (!options.quiet) {
        cli::WriteText(stdout, source + ": " + platform::PlatformText("座標系") + " " +
                                   std::to_string(zone) + "\n");
      }
    }
    cli::TConsoleWindow window(dest, showProgress, !options.quiet);
    TRunOptions run;
    run.datum = options.datum;
    RunConversion(source, dest, options.mode, zone, window, run);
    return true;
  } catch (const EPelmoraError& error) {
    ReportFailure(source, error.Message());
  } catch (const std::bad_alloc&) {
    ReportFailure(source, EOutOfMemory().Message());
  } catch (const std::exception& error) {
    ReportFailure(source, error.what());
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  const TOptions options = ParseArguments(argc, argv);
  const bool showProgress = !options.quiet && cli::IsTerminal(stderr);
  bool allConverted = true;
  for (const std::string& source : options.sources) {
    allConverted = ConvertOne(options, source, showProgress) && allConverted;
  }
  return allConverted ? kExitOk : kExitFailed;
}
