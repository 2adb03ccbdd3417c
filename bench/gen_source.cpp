// Writes a synthetic block-level location reference source: a header line and N records of
// plausible names, zones and coordinates, as code page 932 bytes with CR LF, in today's
// 14-field layout or the original 13-field one. Deterministic for a given seed.
// Each record's X/Y is its latitude/longitude projected into its zone and rounded to 0.1 m,
// as the publisher writes it, except for one record in 20 (kFaultyShare), whose X/Y lie
// anywhere within 60 km of the origin: the share of faulty X/Y the check has to flag.
//
//   pelmora_gen_source --records N [--layout current|original] [--seed S] [-o FILE]

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "Projection.h"

namespace {

// Each entry holds a name, its plane zone, a centre latitude and longitude in degrees, and up to
// four city names, of which only the first cityCount are drawn.
struct TPrefecture { const char* name; int zone; double latitude; double longitude; const char* cities[4]; int cityCount; };
constexpr TPrefecture kPrefectures[] = {
    {"\x96\x6b\x8a\x43\x93\xb9", 12, 43.06, 141.35, {"\x8e\x44\x96\x79\x8e\x73\x92\x86\x89\x9b\x8b\xe6", "\x8f\xac\x92\x4d\x8e\x73", "\x88\xae\x90\xec\x8e\x73"}, 3},  // 北海道: 札幌市中央区、小樽市、旭川市
    {"\x8b\x7b\x8f\xe9\x8c\xa7", 10, 38.27, 140.87, {"\x90\xe5\x91\xe4\x8e\x73\x90\xc2\x97\x74\x8b\xe6", "\x90\xce\x8a\xaa\x8e\x73"}, 2},  // 宮城県: 仙台市青葉区、石巻市
    {"\x93\x8c\x8b\x9e\x93\x73", 9, 35.69, 139.69, {"\x90\xe7\x91\xe3\x93\x63\x8b\xe6", "\x90\x56\x8f\x68\x8b\xe6", "\x94\xaa\x89\xa4\x8e\x71\x8e\x73", "\x90\xa2\x93\x63\x92\x4a\x8b\xe6"}, 4},  // 東京都: 千代田区、新宿区、八王子市、世田谷区
    {"\x90\x5f\x93\xde\x90\xec\x8c\xa7", 9, 35.45, 139.64, {"\x89\xa1\x95\x6c\x8e\x73\x92\xdf\x8c\xa9\x8b\xe6", "\x90\xec\x8d\xe8\x8e\x73\x92\x86\x8c\xb4\x8b\xe6", "\x91\x8a\x96\xcd\x8c\xb4\x8e\x73\x97\xce\x8b\xe6"}, 3},  // 神奈川県: 横浜市鶴見区、川崎市中原区、相模原市緑区
    {"\x88\xa4\x92\x6d\x8c\xa7", 7, 35.18, 136.91, {"\x96\xbc\x8c\xc3\x89\xae\x8e\x73\x92\x86\x8b\xe6", "\x96\x4c\x93\x63\x8e\x73"}, 2},  // 愛知県: 名古屋市中区、豊田市
    {"\x8b\x9e\x93\x73\x95\x7b", 6, 35.02, 135.76, {"\x8b\x9e\x93\x73\x8e\x73\x8f\xe3\x8b\x9e\x8b\xe6", "\x89\x46\x8e\xa1\x8e\x73"}, 2},  // 京都府: 京都市上京区、宇治市
    {"\x91\xe5\x8d\xe3\x95\x7b", 6, 34.69, 135.52, {"\x91\xe5\x8d\xe3\x8e\x73\x96\x6b\x8b\xe6", "\x8d\xe4\x8e\x73\x8d\xe4\x8b\xe6"}, 2},  // 大阪府: 大阪市北区、堺市堺区
    {"\x8d\x4c\x93\x87\x8c\xa7", 3, 34.4, 132.46, {"\x8d\x4c\x93\x87\x8e\x73\x92\x86\x8b\xe6", "\x95\x9f\x8e\x52\x8e\x73"}, 2},  // 広島県: 広島市中区、福山市
    {"\x95\x9f\x89\xaa\x8c\xa7", 2, 33.61, 130.42, {"\x95\x9f\x89\xaa\x8e\x73\x94\x8e\x91\xbd\x8b\xe6", "\x96\x6b\x8b\xe3\x8f\x42\x8e\x73\x8f\xac\x91\x71\x96\x6b\x8b\xe6"}, 2},  // 福岡県: 福岡市博多区、北九州市小倉北区
    {"\x89\xab\x93\xea\x8c\xa7", 15, 26.21, 127.68, {"\x93\xdf\x94\x65\x8e\x73", "\x89\xab\x93\xea\x8e\x73"}, 2},  // 沖縄県: 那覇市、沖縄市
};
// Drawn one per record as the district field, which may get a suffix from kChome.
constexpr const char* kDistricts[] = {"\x96\x7b\x92\xac", "\x92\x86\x89\x9b", "\x97\xce\x92\xac", "\x89\x68\x92\xac", "\x88\xae\x92\xac", "\x8e\xe1\x97\x74", "\x8d\xf7\x96\xd8\x92\xac", "\x8f\xe3\x82\xcc\x8b\x7b", "\x93\x8c", "\x90\xbc"};  // 本町、中央、緑町、栄町、旭町、若葉、桜木町、上の宮、東、西
constexpr const char* kChome[] = {"\x88\xea\x92\x9a\x96\xda", "\x93\xf1\x92\x9a\x96\xda", "\x8e\x4f\x92\x9a\x96\xda", "\x8e\x6c\x92\x9a\x96\xda", "\x8c\xdc\x92\x9a\x96\xda", "\x98\x5a\x92\x9a\x96\xda", "\x8e\xb5\x92\x9a\x96\xda", "\x94\xaa\x92\x9a\x96\xda", "\x8b\xe3\x92\x9a\x96\xda"};  // 一丁目…九丁目
// Three of the five entries are empty, so about three records in five have an empty field here.
constexpr const char* kKoaza[] = {"", "", "", "\x8e\x9a\x8f\xe3", "\x8e\x9a\x89\xba"};  // (none), 字上, 字下
// The header of the 14-field layout; kOriginalHeader below is the header of the 13-field one, and
// main picks one by --layout.
constexpr const char* kCurrentHeader = "\x22\x93\x73\x93\xb9\x95\x7b\x8c\xa7\x96\xbc\x22\x2c\x22\x8e\x73\x8b\xe6\x92\xac\x91\xba\x96\xbc\x22\x2c\x22\x91\xe5\x8e\x9a\x81\x45\x92\x9a\x96\xda\x96\xbc\x22\x2c\x22\x8f\xac\x8e\x9a\x81\x45\x92\xca\x8f\xcc\x96\xbc\x22\x2c\x22\x8a\x58\x8b\xe6\x95\x84\x8d\x86\x81\x45\x92\x6e\x94\xd4\x22\x2c\x22\x8d\xc0\x95\x57\x8c\x6e\x94\xd4\x8d\x86\x22\x2c\x22\x82\x77\x8d\xc0\x95\x57\x22\x2c\x22\x82\x78\x8d\xc0\x95\x57\x22\x2c\x22\x88\xdc\x93\x78\x22\x2c\x22\x8c\x6f\x93\x78\x22\x2c\x22\x8f\x5a\x8b\x8f\x95\x5c\x8e\xa6\x83\x74\x83\x89\x83\x4f\x22\x2c\x22\x91\xe3\x95\x5c\x83\x74\x83\x89\x83\x4f\x22\x2c\x22\x8d\x58\x90\x56\x91\x4f\x97\x9a\x97\xf0\x83\x74\x83\x89\x83\x4f\x22\x2c\x22\x8d\x58\x90\x56\x8c\xe3\x97\x9a\x97\xf0\x83\x74\x83\x89\x83\x4f\x22";
constexpr const char* kOriginalHeader = "\x22\x93\x73\x93\xb9\x95\x7b\x8c\xa7\x96\xbc\x22\x2c\x22\x8e\x73\x8b\xe6\x92\xac\x91\xba\x96\xbc\x22\x2c\x22\x91\xe5\x8e\x9a\x81\x45\x92\x9a\x96\xda\x96\xbc\x22\x2c\x22\x8a\x58\x8b\xe6\x95\x84\x8d\x86\x81\x45\x92\x6e\x94\xd4\x22\x2c\x22\x8d\xc0\x95\x57\x8c\x6e\x94\xd4\x8d\x86\x22\x2c\x22\x82\x77\x8d\xc0\x95\x57\x22\x2c\x22\x82\x78\x8d\xc0\x95\x57\x22\x2c\x22\x88\xdc\x93\x78\x22\x2c\x22\x8c\x6f\x93\x78\x22\x2c\x22\x8f\x5a\x8b\x8f\x95\x5c\x8e\xa6\x83\x74\x83\x89\x83\x4f\x22\x2c\x22\x91\xe3\x95\x5c\x83\x74\x83\x89\x83\x4f\x22\x2c\x22\x8d\x58\x90\x56\x91\x4f\x97\x9a\x97\xf0\x83\x74\x83\x89\x83\x4f\x22\x2c\x22\x8d\x58\x90\x56\x8c\xe3\x97\x9a\x97\xf0\x83\x74\x83\x89\x83\x4f\x22";

// A 64-bit linear congruential generator: the same seed always gives the same sequence, and so the
// same file.
class TRandom {
public:
  // The seed is mixed into the starting state, so that seeds 0 and 1 do not start from small
  // states.
  explicit TRandom(std::uint64_t seed) : state_(seed * 2862933555777941757ULL + 3037000493ULL) {}
  std::uint32_t Next() {
    state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
    // Only the top bits of the state are returned, so Next stays below 2^31.
    return static_cast<std::uint32_t>(state_ >> 33);
  }
  // Returns 0 to n - 1 by remainder; n must be positive, since 0 would divide by zero.
  int Below(int n) { return static_cast<int>(Next() % static_cast<std::uint32_t>(n)); }

private:
  std::uint64_t state_;
};

// Every field ends with a comma, the last one too; the record loop turns that last comma into the
// CR of CR LF.
void AppendQuoted(std::string& line, std::string_view text) {
  line += '"';
  line += text;
  line += "\",";
}

// Appends scaled / 10^decimals with exactly `decimals` decimals, quoted.
void AppendFixed(std::string& line, std::int64_t scaled, int decimals) {
  char text[32];
  char* p = text;
  if (scaled < 0) {
    *p++ = '-';
    scaled = -scaled;
  }
  std::int64_t unit = 1;
  // unit is 10^decimals; 6 decimals give 1000000.
  for (int i = 0; i < decimals; ++i) unit *= 10;
  p = std::to_chars(p, text + sizeof text, scaled / unit).ptr;
  if (decimals > 0) {
    *p++ = '.';
    std::int64_t fraction = scaled % unit;
    // Writes one digit per decimal, leading zeros included: 5 with 6 decimals becomes "000005",
    // not "5".
    for (std::int64_t u = unit / 10; u > 0; u /= 10) {
      *p++ = static_cast<char>('0' + fraction / u);
      fraction %= u;
    }
  }
  AppendQuoted(line, std::string_view(text, static_cast<std::size_t>(p - text)));
}

// One record in this many has X/Y unrelated to its latitude/longitude.
constexpr std::uint32_t kFaultyShare = 20;

// Sixteen characters hold any int with its sign.
void AppendInt(std::string& line, int value) {
  char text[16];
  const auto end = std::to_chars(text, text + sizeof text, value).ptr;
  AppendQuoted(line, std::string_view(text, static_cast<std::size_t>(end - text)));
}

int Usage() {
  std::fputs("usage: pelmora_gen_source --records N [--layout current|original] [--seed S] [-o FILE]\n",
             stderr);
  // Exit status 2 marks a usage error, apart from 1 for an output error.
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  // -1 marks --records as not given; it is required, and 0 writes only the header.
  long long records = -1;
  bool current = true;
  std::uint64_t seed = 1;
  const char* output = nullptr;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // Every option takes a value, so a last argument without one is a usage error.
    if (i + 1 >= argc) return Usage();
    const char* value = argv[++i];
    if (arg == "--records") records = std::atoll(value);
    else if (arg == "--seed") seed = std::strtoull(value, nullptr, 10);
    else if (arg == "-o") output = value;
    else if (arg == "--layout" && std::strcmp(value, "current") == 0) current = true;
    else if (arg == "--layout" && std::strcmp(value, "original") == 0) current = false;
    else return Usage();
  }
  if (records < 0) return Usage();

  // Opened in binary mode, so the CR LF line ends are written as they are.
  std::FILE* out = output ? std::fopen(output, "wb") : stdout;
  if (out == nullptr) {
    std::perror(output);
    return 1;
  }
  // A static 1 MiB buffer with full buffering, so the many small fwrite calls reach the system in
  // large blocks.
  static char buffer[1 << 20];
  std::setvbuf(out, buffer, _IOFBF, sizeof buffer);

  TRandom random(seed);
  std::string line = current ? kCurrentHeader : kOriginalHeader;
  line += "\r\n";
  std::fwrite(line.data(), 1, line.size(), out);
  // Each record draws its values in one fixed order, so a given seed and layout always produce the
  // same records.
  for (long long r = 0; r < records; ++r) {
    const TPrefecture& prefecture = kPrefectures[random.Below(std::size(kPrefectures))];
    line.clear();
    AppendQuoted(line, prefecture.name);
    AppendQuoted(line, prefecture.cities[random.Below(prefecture.cityCount)]);
    std::string district = kDistricts[random.Below(std::size(kDistricts))];
    // Two districts in three get one of the nine chome suffixes.
    if (random.Below(3) != 0) district += kChome[random.Below(std::size(kChome))];
    AppendQuoted(line, district);
    // Only the current layout has this field: 14 fields against 13.
    if (current) AppendQuoted(line, kKoaza[random.Below(std::size(kKoaza))]);
    // A number from 1 to 60.
    AppendInt(line, 1 + random.Below(60));
    AppendInt(line, prefecture.zone);
    // Drawn in the order the fields were always drawn, so that the other fields stay as they were.
    const int faultyX = random.Below(1200000);
    // Below(1200000) - 600000 runs from -600000 to 599999 tenths of a metre, within 60 km of the
    // zone's origin either way.
    const int faultyY = random.Below(1200000);
    // In microdegrees, within 0.3 degrees of the prefecture's centre: the centre times 1e6,
    // truncated, plus a value from -300000 to 299999.
    const std::int64_t latitude = static_cast<std::int64_t>(prefecture.latitude * 1e6) + random.Below(600000) - 300000;
    const std::int64_t longitude = static_cast<std::int64_t>(prefecture.longitude * 1e6) + random.Below(600000) - 300000;
    // A record is faulty when its drawn X is a multiple of 20; for example faultyX 400000 gives X
    // "-20000.0".
    if (static_cast<std::uint32_t>(faultyX) % kFaultyShare == 0) {
      AppendFixed(line, faultyX - 600000, 1);
      AppendFixed(line, faultyY - 600000, 1);
    } else {
      // Projected into the prefecture's own zone; X and Y are in metres, and multiplying by 10
      // before rounding keeps one decimal, as AppendFixed writes it.
      const pelmora::TPlanePoint p = pelmora::ProjectToPlane(prefecture.zone, static_cast<double>(latitude) / 1e6,
                                                             static_cast<double>(longitude) / 1e6);
      AppendFixed(line, std::llround(p.X * 10), 1);
      AppendFixed(line, std::llround(p.Y * 10), 1);
    }
    // Six decimals: 35689000 microdegrees is written "35.689000".
    AppendFixed(line, latitude, 6);
    AppendFixed(line, longitude, 6);
    AppendInt(line, random.Below(2));
    // Zero for about one record in four, otherwise 1.
    AppendInt(line, random.Below(4) == 0 ? 0 : 1);
    // This field and the next are always 0.
    AppendInt(line, 0);
    AppendInt(line, 0);
    line.back() = '\r';  // the last field's comma
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), out);
  }
  // stdout is flushed but never closed; a named file is also closed, and either failure gives exit
  // status 1.
  if (std::fflush(out) != 0 || (output && std::fclose(out) != 0)) {
    std::perror(output ? output : "stdout");
    return 1;
  }
  return 0;
}
