#include "ZoneTable.h"

#include <array>
#include <cstring>
#include <initializer_list>

namespace pelmora {

namespace {

constexpr std::uint32_t Zones(std::initializer_list<int> zones) {
  std::uint32_t bits = 0;
  for (const int zone : zones) bits |= 1u << zone;
  return bits;
}

// Zone I holds the islands of Nagasaki and of Kagoshima's south; zones XI to XIII divide
// Hokkaido; XIV, XVIII and XIX are Tokyo's islands south of 28°; XV to XVII divide Okinawa.
constexpr std::array<TPrefectureZones, 47> kTable{{
    {1, "\x96\x6b\x8a\x43\x93\xb9", Zones({11, 12, 13})},  // 北海道
    {2, "\x90\xc2\x90\x58\x8c\xa7", Zones({10})},  // 青森県
    {3, "\x8a\xe2\x8e\xe8\x8c\xa7", Zones({10})},  // 岩手県
    {4, "\x8b\x7b\x8f\xe9\x8c\xa7", Zones({10})},  // 宮城県
    {5, "\x8f\x48\x93\x63\x8c\xa7", Zones({10})},  // 秋田県
    {6, "\x8e\x52\x8c\x60\x8c\xa7", Zones({10})},  // 山形県
    {7, "\x95\x9f\x93\x87\x8c\xa7", Zones({9})},  // 福島県
    {8, "\x88\xef\x8f\xe9\x8c\xa7", Zones({9})},  // 茨城県
    {9, "\x93\xc8\x96\xd8\x8c\xa7", Zones({9})},  // 栃木県
    {10, "\x8c\x51\x94\x6e\x8c\xa7", Zones({9})},  // 群馬県
    {11, "\x8d\xe9\x8b\xca\x8c\xa7", Zones({9})},  // 埼玉県
    {12, "\x90\xe7\x97\x74\x8c\xa7", Zones({9})},  // 千葉県
    {13, "\x93\x8c\x8b\x9e\x93\x73", Zones({9, 14, 18, 19})},  // 東京都
    {14, "\x90\x5f\x93\xde\x90\xec\x8c\xa7", Zones({9})},  // 神奈川県
    {15, "\x90\x56\x8a\x83\x8c\xa7", Zones({8})},  // 新潟県
    {16, "\x95\x78\x8e\x52\x8c\xa7", Zones({7})},  // 富山県
    {17, "\x90\xce\x90\xec\x8c\xa7", Zones({7})},  // 石川県
    {18, "\x95\x9f\x88\xe4\x8c\xa7", Zones({6})},  // 福井県
    {19, "\x8e\x52\x97\x9c\x8c\xa7", Zones({8})},  // 山梨県
    {20, "\x92\xb7\x96\xec\x8c\xa7", Zones({8})},  // 長野県
    {21, "\x8a\xf2\x95\x8c\x8c\xa7", Zones({7})},  // 岐阜県
    {22, "\x90\xc3\x89\xaa\x8c\xa7", Zones({8})},  // 静岡県
    {23, "\x88\xa4\x92\x6d\x8c\xa7", Zones({7})},  // 愛知県
    {24, "\x8e\x4f\x8f\x64\x8c\xa7", Zones({6})},  // 三重県
    {25, "\x8e\xa0\x89\xea\x8c\xa7", Zones({6})},  // 滋賀県
    {26, "\x8b\x9e\x93\x73\x95\x7b", Zones({6})},  // 京都府
    {27, "\x91\xe5\x8d\xe3\x95\x7b", Zones({6})},  // 大阪府
    {28, "\x95\xba\x8c\xc9\x8c\xa7", Zones({5})},  // 兵庫県
    {29, "\x93\xde\x97\xc7\x8c\xa7", Zones({6})},  // 奈良県
    {30, "\x98\x61\x89\xcc\x8e\x52\x8c\xa7", Zones({6})},  // 和歌山県
    {31, "\x92\xb9\x8e\xe6\x8c\xa7", Zones({5})},  // 鳥取県
    {32, "\x93\x87\x8d\xaa\x8c\xa7", Zones({3})},  // 島根県
    {33, "\x89\xaa\x8e\x52\x8c\xa7", Zones({5})},  // 岡山県
    {34, "\x8d\x4c\x93\x87\x8c\xa7", Zones({3})},  // 広島県
    {35, "\x8e\x52\x8c\xfb\x8c\xa7", Zones({3})},  // 山口県
    {36, "\x93\xbf\x93\x87\x8c\xa7", Zones({4})},  // 徳島県
    {37, "\x8d\x81\x90\xec\x8c\xa7", Zones({4})},  // 香川県
    {38, "\x88\xa4\x95\x51\x8c\xa7", Zones({4})},  // 愛媛県
    {39, "\x8d\x82\x92\x6d\x8c\xa7", Zones({4})},  // 高知県
    {40, "\x95\x9f\x89\xaa\x8c\xa7", Zones({2})},  // 福岡県
    {41, "\x8d\xb2\x89\xea\x8c\xa7", Zones({2})},  // 佐賀県
    {42, "\x92\xb7\x8d\xe8\x8c\xa7", Zones({1})},  // 長崎県
    {43, "\x8c\x46\x96\x7b\x8c\xa7", Zones({2})},  // 熊本県
    {44, "\x91\xe5\x95\xaa\x8c\xa7", Zones({2})},  // 大分県
    {45, "\x8b\x7b\x8d\xe8\x8c\xa7", Zones({2})},  // 宮崎県
    {46, "\x8e\xad\x8e\x99\x93\x87\x8c\xa7", Zones({1, 2})},  // 鹿児島県
    {47, "\x89\xab\x93\xea\x8c\xa7", Zones({15, 16, 17})},  // 沖縄県
}};

}  // namespace

std::span<const TPrefectureZones> PrefectureZoneTable() noexcept { return kTable; }

namespace {

// The longest name, 神奈川県, 和歌山県 and 鹿児島県, is eight bytes: a name of at most eight
// bytes packed into one integer, with its length beside it, is the name.
constexpr std::size_t kLongestName = 8;

// A name of at most kLongestName bytes, packed, its first byte lowest.
constexpr std::uint64_t NameKey(std::string_view name) noexcept {
  std::uint64_t key = 0;
  for (std::size_t i = 0; i < name.size() && i < kLongestName; ++i) {
    key |= static_cast<std::uint64_t>(static_cast<unsigned char>(name[i])) << (8 * i);
  }
  return key;
}

// NameKey by two loads that may overlap, not byte by byte: the records of a merged layer
// name prefectures in no order, so that most of them look one up.
std::uint64_t RecordNameKey(std::string_view name) noexcept {
  const std::size_t size = name.size();
  if (size < 4) return NameKey(name);
  std::uint32_t low;
  std::uint32_t high;
  std::memcpy(&low, name.data(), 4);
  std::memcpy(&high, name.data() + size - 4, 4);
  return low | static_cast<std::uint64_t>(high) << (8 * (size - 4));
}

// The keys in a table of 128 slots, each the index of its prefecture or kNoSlot, found from
// the key's hash by linear probing: a record's prefecture in a probe or two, where a walk over
// the 47 keys took some 25 comparisons for records of prefectures in no order.
constexpr std::size_t kSlots = 128;
constexpr std::uint8_t kNoSlot = 0xFF;

constexpr std::size_t SlotOfKey(std::uint64_t key) noexcept {
  return static_cast<std::size_t>((key * 0x9e3779b97f4a7c15ULL) >> 57);
}

static_assert([] {
  for (const TPrefectureZones& prefecture : kTable) {
    if (prefecture.name.empty() || prefecture.name.size() > kLongestName) return false;
    for (const char c : prefecture.name) {
      if (c == '\0') return false;
    }
  }
  return true;
}());

constexpr std::array<std::uint64_t, kSlots> kSlotKeys = [] {
  std::array<std::uint64_t, kSlots> keys{};
  for (const TPrefectureZones& prefecture : kTable) {
    std::size_t i = SlotOfKey(NameKey(prefecture.name));
    while (keys[i] != 0) i = (i + 1) % kSlots;
    keys[i] = NameKey(prefecture.name);
  }
  return keys;
}();

constexpr std::array<std::uint8_t, kSlots> kSlotIndexes = [] {
  std::array<std::uint8_t, kSlots> indexes{};
  for (std::uint8_t& index : indexes) index = kNoSlot;
  for (std::size_t p = 0; p < kTable.size(); ++p) {
    std::size_t i = SlotOfKey(NameKey(kTable[p].name));
    while (indexes[i] != kNoSlot) i = (i + 1) % kSlots;
    indexes[i] = static_cast<std::uint8_t>(p);
  }
  return indexes;
}();

}  // namespace

const TPrefectureZones* FindPrefecture(std::string_view name) noexcept {
  // A key is never 0 for a name of the table: no name of it is empty or holds a NUL.
  if (name.empty() || name.size() > kLongestName) return nullptr;
  const std::uint64_t key = RecordNameKey(name);
  for (std::size_t i = SlotOfKey(key); kSlotIndexes[i] != kNoSlot; i = (i + 1) % kSlots) {
    if (kSlotKeys[i] == key && kTable[kSlotIndexes[i]].name.size() == name.size()) return &kTable[kSlotIndexes[i]];
  }
  return nullptr;
}

const TPrefectureZones* FindPrefectureByCode(int code) noexcept {
  return code >= 1 && code <= 47 ? &kTable[static_cast<std::size_t>(code - 1)] : nullptr;
}

}  // namespace pelmora
