#include "ZoneTable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Encoding.h"

namespace pelmora {
namespace {

// The 2002 notice, read from its text: zone I is Nagasaki and Kagoshima's southern islands,
// XI to XIII divide Hokkaido, XIV, XVIII and XIX are Tokyo's islands south of 28 degrees,
// XV to XVII divide Okinawa.
struct TRow {
  int code;
  const char* name;  // UTF-8
  std::vector<int> zones;
};

const TRow kRows[] = {
    {1, "北海道", {11, 12, 13}}, {2, "青森県", {10}}, {3, "岩手県", {10}}, {4, "宮城県", {10}},
    {5, "秋田県", {10}}, {6, "山形県", {10}}, {7, "福島県", {9}}, {8, "茨城県", {9}}, {9, "栃木県", {9}},
    {10, "群馬県", {9}}, {11, "埼玉県", {9}}, {12, "千葉県", {9}}, {13, "東京都", {9, 14, 18, 19}},
    {14, "神奈川県", {9}}, {15, "新潟県", {8}}, {16, "富山県", {7}}, {17, "石川県", {7}}, {18, "福井県", {6}},
    {19, "山梨県", {8}}, {20, "長野県", {8}}, {21, "岐阜県", {7}}, {22, "静岡県", {8}}, {23, "愛知県", {7}},
    {24, "三重県", {6}}, {25, "滋賀県", {6}}, {26, "京都府", {6}}, {27, "大阪府", {6}}, {28, "兵庫県", {5}},
    {29, "奈良県", {6}}, {30, "和歌山県", {6}}, {31, "鳥取県", {5}}, {32, "島根県", {3}}, {33, "岡山県", {5}},
    {34, "広島県", {3}}, {35, "山口県", {3}}, {36, "徳島県", {4}}, {37, "香川県", {4}}, {38, "愛媛県", {4}},
    {39, "高知県", {4}}, {40, "福岡県", {2}}, {41, "佐賀県", {2}}, {42, "長崎県", {1}}, {43, "熊本県", {2}},
    {44, "大分県", {2}}, {45, "宮崎県", {2}}, {46, "鹿児島県", {1, 2}}, {47, "沖縄県", {15, 16, 17}},
};

TEST(ZoneTableTest, EachPrefectureHasTheZonesOfTheNotice) {
  ASSERT_EQ(PrefectureZoneTable().size(), std::size(kRows));
  for (const TRow& row : kRows) {
    SCOPED_TRACE(row.name);
    std::string name;
    ASSERT_TRUE(Utf8NameToCp932(row.name, name));
    const TPrefectureZones* prefecture = FindPrefecture(name);
    ASSERT_NE(prefecture, nullptr);
    EXPECT_EQ(prefecture->code, row.code);
    EXPECT_EQ(FindPrefectureByCode(row.code), prefecture);
    for (int zone = 0; zone <= 20; ++zone) {
      const bool listed = std::find(row.zones.begin(), row.zones.end(), zone) != row.zones.end();
      EXPECT_EQ(prefecture->HasZone(zone), listed) << "zone " << zone;
    }
  }
}

TEST(ZoneTableTest, NamesAndCodesOfNoPrefectureFindNone) {
  std::string tokyoWard;
  ASSERT_TRUE(Utf8NameToCp932("東京都千代田区", tokyoWard));
  // A prefecture's bytes with a NUL or another byte after them, or cut short, are no name of one.
  std::string hokkaido;
  std::string kanagawa;
  ASSERT_TRUE(Utf8NameToCp932("北海道", hokkaido));
  ASSERT_TRUE(Utf8NameToCp932("神奈川県", kanagawa));
  for (const std::string& name : {std::string(), std::string("\x93\x8c\x8b\x9e"), tokyoWard, std::string("Tokyo"),
                                  hokkaido + std::string(2, '\0'), kanagawa + "A", kanagawa.substr(0, 7),
                                  hokkaido.substr(1)}) {
    EXPECT_EQ(FindPrefecture(name), nullptr) << name;
  }
  EXPECT_EQ(FindPrefectureByCode(0), nullptr);
  EXPECT_EQ(FindPrefectureByCode(48), nullptr);
}

}  // namespace
}  // namespace pelmora
