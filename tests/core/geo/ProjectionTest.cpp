/*
 * Tests the projection of latitude and longitude into the 19 plane rectangular zones. Results are
 * checked against stored PROJ values and one survey-authority value to 0.1 mm, and a run of
 * generated points is reduced to a digest that pins the arithmetic. Other checks: exact zeros at
 * each origin and on its meridian, exact east-west mirroring, fallback for out-of-range zones, and
 * the extent test. EstimateToPlane must stay within a tenth of kPlaneEstimateMargin, and
 * PlaneDistanceAgainst must decide every comparison as PlaneDistance would. When PELMORA_CS2CS is
 * defined, PROJ's cs2cs program is run live on generated points.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "MifUtils.h"
#include "Projection.h"
#include "TestSupport.h"

namespace pelmora {
namespace {

using test::ReadBytes;
using test::TTempDir;
using test::WriteBytes;

// A tenth of a millimetre, in metres: the agreement every comparison with PROJ and the survey
// calculator must reach.
constexpr double kTenthMillimetre = 1e-4;

// One stored PROJ result, given the way ProjectToPlane returns it: X is the northing and Y the
// easting.
struct TProjRow {
  int zone;
  double latitude;
  double longitude;
  double x;  // northing, metres
  double y;  // easting, metres
};

// Four points a zone within 3 degrees of latitude and 4 of longitude of its origin,
// projected once by PROJ 9.1 (EPSG:4612 to EPSG:2443..2461) and kept here.
constexpr TProjRow kProjRows[] = {
      {1, 32.261774, 132.914308, -76738.412275, 321759.029641},
      {1, 35.060680, 127.212366, 230947.741416, -208677.779643},
      {1, 35.230249, 130.591694, 247910.711233, 99370.869382},
      {1, 30.254353, 133.123776, -298845.380206, 348830.002727},
      {2, 31.534102, 129.447208, -161494.191439, -147458.768482},
      {2, 32.544481, 131.708112, -50291.099775, 66507.363600},
      {2, 30.746350, 132.493418, -248917.329774, 142997.395623},
      {2, 34.993443, 131.098552, 221099.746974, 8996.451111},
      {3, 37.766765, 133.166506, 196518.742025, 88088.070296},
      {3, 37.948875, 129.614177, 219333.246636, -224342.823032},
      {3, 35.152064, 131.921822, -94042.638567, -22307.784659},
      {3, 33.623905, 135.951518, -257140.941529, 351260.535784},
      {4, 33.816177, 130.285806, 95163.257416, -297610.824768},
      {4, 33.496657, 132.815408, 55287.902670, -63610.709986},
      {4, 31.136378, 130.787460, -203464.684924, -258709.146675},
      {4, 32.764461, 130.062959, -20886.953285, -322101.677155},
      {5, 36.378467, 134.452756, 41998.073186, 10714.835049},
      {5, 33.762480, 137.334622, -244152.515570, 278063.938920},
      {5, 33.243159, 131.709910, -302726.254072, -244502.534204},
      {5, 37.903070, 132.099857, 213528.007409, -196422.324096},
      {6, 35.545302, 136.476661, -50341.364836, 43218.707620},
      {6, 35.613368, 135.953087, -42893.613840, -4249.974152},
      {6, 36.028388, 135.861909, 3158.417755, -12445.089097},
      {6, 33.345656, 138.530692, -291568.337797, 235581.802704},
      {7, 34.697095, 133.548585, -138575.371436, -331545.559554},
      {7, 35.449704, 139.682220, -58142.557151, 228378.182885},
      {7, 36.772957, 136.824541, 85818.099130, -30540.481135},
      {7, 35.867999, 134.923673, -12321.178335, -202569.168639},
      {8, 36.708372, 137.303654, 79264.125882, -106885.609256},
      {8, 33.385131, 135.540882, -286136.809168, -275352.511907},
      {8, 33.555742, 139.975995, -270154.558002, 137057.476799},
      {8, 38.293168, 140.543968, 256448.141185, 178800.700010},
      {9, 34.316870, 137.010037, -183102.310482, -259869.779572},
      {9, 38.703230, 138.825189, 300468.494880, -87687.786011},
      {9, 34.003265, 140.404846, -221349.666707, 52792.106231},
      {9, 36.712490, 140.159167, 79103.470060, 29108.967247},
      {10, 39.711658, 139.263523, -30833.632557, -134603.962919},
      {10, 39.968020, 140.493465, -3495.208498, -29033.329012},
      {10, 41.088017, 140.419426, 120889.436799, -34774.366995},
      {10, 39.129510, 144.722556, -89428.082799, 336313.730921},
      {11, 41.553624, 142.294921, -269717.075696, 170589.502384},
      {11, 43.086310, 142.693173, -98605.775484, 198923.849061},
      {11, 44.540969, 140.779140, 60241.317499, 42048.597884},
      {11, 44.050686, 138.086361, 7907.910651, -173373.535767},
      {12, 41.080273, 144.222364, -322427.069630, 165731.671910},
      {12, 42.294293, 139.138810, -184787.714117, -256559.789099},
      {12, 45.056895, 142.977794, 117690.830792, 57321.700291},
      {12, 41.161756, 142.405759, -315241.966824, 13071.416609},
      {13, 41.817839, 147.172044, -238264.599580, 242770.370072},
      {13, 42.354942, 147.768673, -176740.423010, 289887.132222},
      {13, 44.062707, 140.876651, 12502.965750, -270256.635501},
      {13, 43.044183, 147.981918, -99419.245988, 304070.615380},
      {14, 27.205858, 139.239194, 136607.206345, -273557.440128},
      {14, 25.207361, 140.189747, -86573.595572, -182438.535628},
      {14, 23.560366, 142.749344, -270010.624169, 76497.707598},
      {14, 27.169856, 139.734775, 131630.856897, -224507.753881},
      {15, 26.311178, 130.389370, 37698.862534, 288556.658994},
      {15, 28.354129, 124.870411, 263637.590279, -257825.037178},
      {15, 23.449468, 130.798935, -278625.753039, 337179.458265},
      {15, 24.958766, 124.828344, -112680.596531, -269830.275082},
      {16, 27.793115, 122.113585, 200088.099806, -185905.001959},
      {16, 27.308130, 125.527248, 145848.310156, 151166.805272},
      {16, 24.755905, 123.688297, -137769.377248, -31525.276522},
      {16, 24.736531, 126.451264, -137730.282235, 248005.105580},
      {17, 24.704008, 129.190516, -142344.630626, -183104.388556},
      {17, 28.144885, 129.210884, 238934.219811, -175743.243513},
      {17, 25.619638, 131.127288, -42128.084383, 12783.270172},
      {17, 23.012072, 129.294341, -329909.353411, -174853.503359},
      {18, 22.230758, 139.849688, 252013.666667, 397055.708965},
      {18, 21.025336, 135.815269, 113515.499952, -19201.417710},
      {18, 20.170904, 135.904470, 18920.966711, -9985.107690},
      {18, 21.079171, 136.016865, 119464.378608, 1752.359272},
      {19, 24.791686, 152.511580, -133022.389768, -150504.482627},
      {19, 28.479288, 156.217321, 276700.094825, 217135.273041},
      {19, 25.160361, 150.560977, -88578.556117, -346816.931702},
      {19, 23.312704, 150.772090, -293952.192445, -330254.087186},
};

// Each row is projected into its own zone, and both coordinates must match within 0.1 mm.
TEST(ProjectionTest, AgreesWithProjInEveryZone) {
  for (const TProjRow& row : kProjRows) {
    SCOPED_TRACE(testing::Message() << "zone " << row.zone << " at " << row.latitude << ", " << row.longitude);
    const TPlanePoint p = ProjectToPlane(row.zone, row.latitude, row.longitude);
    EXPECT_NEAR(p.X, row.x, kTenthMillimetre);
    EXPECT_NEAR(p.Y, row.y, kTenthMillimetre);
  }
}

// Like TProjRow, with a label that SCOPED_TRACE shows when a row fails.
struct TNamedRow {
  const char* name;
  int zone;
  double latitude;
  double longitude;
  double x;
  double y;
};

// Rows 4 degrees east and west on the origin's parallel share X and have opposite Y, so an error
// on one side shows. The last rows lie up to 32 degrees off the meridian, with coordinates in the
// thousands of kilometres.
TEST(ProjectionTest, AgreesWithProjAtTheEdges) {
  // The far islands in their zones, 4 degrees either side of the meridian and beyond (PROJ 9.1).
  constexpr TNamedRow kRows[] = {
      {"沖ノ鳥島", 18, 20.42, 136.07, 46493.815468, 7304.942349},
      {"南鳥島", 19, 24.28, 153.98, -190513.850559, -2030.405177},
      {"父島", 14, 27.09, 142.19, 120770.252450, 18841.528708},
      {"zone 1, 4 degrees east on the origin's parallel", 1, 33, 133.5, 7115.417801, 373899.894027},
      {"zone 1, 4 degrees west on the origin's parallel", 1, 33, 125.5, 7115.417801, -373899.894027},
      {"zone 1, 4 degrees east and 3 north", 1, 36, 133.5, 340169.250011, 360709.921789},
      {"zone 9, 4 degrees east on the origin's parallel", 9, 36, 139.0 + 50.0 / 60 + 4, 7407.902253, 360709.921789},
      {"zone 9, 4 degrees west on the origin's parallel", 9, 36, 139.0 + 50.0 / 60 - 4, 7407.902253, -360709.921789},
      {"zone 9, 4 degrees east and 3 north", 9, 39, 139.0 + 50.0 / 60 + 4, 340547.277024, 346530.010013},
      {"zone 12, 4 degrees east on the origin's parallel", 12, 44, 146.25, 7785.331635, 320802.066185},
      {"zone 12, 4 degrees west on the origin's parallel", 12, 44, 138.25, 7785.331635, -320802.066185},
      {"zone 12, 4 degrees east and 3 north", 12, 47, 146.25, 341162.761846, 304176.504592},
      {"zone 18, 4 degrees east on the origin's parallel", 18, 20, 140, 5005.757576, 418808.893655},
      {"zone 18, 4 degrees west on the origin's parallel", 18, 20, 132, 5005.757576, -418808.893655},
      {"zone 18, 4 degrees east and 3 north", 18, 23, 140, 337740.193808, 410282.233967},
      // Either side of where the shorter series give way, and far from the meridian, as a
      // merge into one zone puts Japan's far ends.
      {"zone 9, 6 degrees east less a thousandth", 9, 36.5, 139.0 + 50.0 / 60 + 5.999, 72255.269936, 537692.058396},
      {"zone 9, 6 degrees east and a thousandth", 9, 36.5, 139.0 + 50.0 / 60 + 6.001, 72266.489368, 537871.510913},
      {"zone 9 at Japan's western end", 9, 24.5, 122.0, -1154224.870471, -1826713.379297},
      {"zone 9 at Japan's eastern end", 9, 24.3, 154.0, -1222212.553980, 1447777.478723},
      {"zone 19, 32 degrees west", 19, 24.0, 122.0, 191003.756169, -3372105.371451},
      {"zone 16, 30 degrees east and 46 north", 16, 46.0, 154.0, 2675638.029402, 2315350.052961},
  };
  for (const TNamedRow& row : kRows) {
    SCOPED_TRACE(row.name);
    const TPlanePoint p = ProjectToPlane(row.zone, row.latitude, row.longitude);
    EXPECT_NEAR(p.X, row.x, kTenthMillimetre);
    EXPECT_NEAR(p.Y, row.y, kTenthMillimetre);
  }
}

TEST(ProjectionTest, AgreesWithTheSurveyAuthoritysCalculator) {
  // The survey authority's own calculator, to the 0.1 mm it prints.
  constexpr TNamedRow kRows[] = {
      {"Tokyo, zone 9", 9, 35.699202942274219, 139.75777911599519, -33369.3352, -6837.3391},
  };
  for (const TNamedRow& row : kRows) {
    SCOPED_TRACE(row.name);
    const TPlanePoint p = ProjectToPlane(row.zone, row.latitude, row.longitude);
    EXPECT_NEAR(p.X, row.x, kTenthMillimetre);
    EXPECT_NEAR(p.Y, row.y, kTenthMillimetre);
  }
}

TEST(ProjectionTest, TheOriginAndTheMeridianAreExact) {
  // Each zone's origin as latitude and longitude in degrees, with minutes as fractions: 132 + 10.0
  // / 60 is 132 degrees 10 minutes.
  constexpr double kOrigins[19][2] = {
      {33, 129.5}, {33, 131}, {36, 132 + 10.0 / 60}, {33, 133.5}, {36, 134 + 20.0 / 60},
      {36, 136}, {36, 137 + 10.0 / 60}, {36, 138.5}, {36, 139 + 50.0 / 60}, {40, 140 + 50.0 / 60},
      {44, 140.25}, {44, 142.25}, {44, 144.25}, {26, 142}, {26, 127.5},
      {26, 124}, {26, 131}, {20, 136}, {26, 154},
  };
  for (int zone = 1; zone <= 19; ++zone) {
    SCOPED_TRACE(testing::Message() << "zone " << zone);
    const double latitude = kOrigins[zone - 1][0];
    const double longitude = kOrigins[zone - 1][1];
    // An exact 0.0 is required, not merely a tiny residue.
    const TPlanePoint origin = ProjectToPlane(zone, latitude, longitude);
    EXPECT_EQ(origin.X, 0.0);
    EXPECT_EQ(origin.Y, 0.0);
    // North of the origin on its meridian: no easting at all, and northing grows.
    const TPlanePoint north = ProjectToPlane(zone, latitude + 1, longitude);
    EXPECT_EQ(north.Y, 0.0);
    EXPECT_FALSE(std::signbit(north.Y));  // never written as "-0.00000000"
    EXPECT_FALSE(std::signbit(origin.Y));
    // A degree of latitude is about 111 km, so one degree north must give more than 110000 m.
    EXPECT_GT(north.X, 110000.0);
    // East and west mirror each other to the bit.
    const TPlanePoint east = ProjectToPlane(zone, latitude + 0.5, longitude + 2.25);
    const TPlanePoint west = ProjectToPlane(zone, latitude + 0.5, longitude - 2.25);
    EXPECT_EQ(east.X, west.X);
    EXPECT_EQ(east.Y, -west.Y);
  }
}

TEST(ProjectionTest, TheSeparateFormsAgree) {
  const TPlaneProjection zone12(12);
  EXPECT_EQ(zone12.Zone(), 12);
  // The object form and the free function must agree bit for bit for the same zone and point.
  const TPlanePoint a = zone12.Project(43.062, 141.354);
  const TPlanePoint b = ProjectToPlane(12, 43.062, 141.354);
  EXPECT_EQ(a.X, b.X);
  EXPECT_EQ(a.Y, b.Y);
  EXPECT_EQ(PlaneDistance(12, 43.062, 141.354, b.X, b.Y), 0.0);
  // An offset of 3 in X and -4 in Y from the projected point gives the 3-4-5 distance of 5 m.
  EXPECT_DOUBLE_EQ(PlaneDistance(12, 43.062, 141.354, b.X + 3, b.Y - 4), 5.0);
  // A number that is no zone is taken as zone 1, never read outside the table.
  EXPECT_EQ(TPlaneProjection(0).Zone(), 1);
  EXPECT_EQ(TPlaneProjection(20).Zone(), 1);
  // -3 falls back to zone 1 as well, so its X at the same point matches zone 1's.
  EXPECT_EQ(ProjectToPlane(-3, 33, 130).X, ProjectToPlane(1, 33, 130).X);
}

TEST(ProjectionTest, JapansExtent) {
  struct TRow {
    const char* name;
    double latitude;
    double longitude;
    bool inside;
  };
  // Bounds are inclusive: latitude 20 to 46 and longitude 122 to 154, corners included. One
  // millionth of a degree beyond any side is outside, and so are NaN and infinity.
  constexpr TRow kRows[] = {
      {"Tokyo", 35.68, 139.77, true},
      {"the south-west corner", 20, 122, true},
      {"the north-east corner", 46, 154, true},
      {"south of it", 19.999999, 136, false},
      {"north of it", 46.000001, 142, false},
      {"west of it", 30, 121.999999, false},
      {"east of it", 30, 154.000001, false},
      {"longitude and latitude swapped", 139.77, 35.68, false},
      {"zero", 0, 0, false},
      {"not a number", std::nan(""), 139, false},
      {"infinite", 35, HUGE_VAL, false},
  };
  for (const TRow& row : kRows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(IsInJapanExtent(row.latitude, row.longitude), row.inside);
  }
}

// The eight-decimal text of generated points all over the extent in all zones: the bytes a
// projected run writes. Its digest is the same on every build, since the projection uses
// the module's own functions only; a change of the projection's arithmetic changes it.
TEST(ProjectionTest, TheEightDecimalFormIsTheSameOnEveryBuild) {
  // A fixed seed, so the 4000 points, and therefore the text and the digest, are the same on every
  // run; zones cycle 1 to 19 through i % 19 + 1.
  std::uint64_t state = 20261217;
  auto next = [&state] {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<double>(state >> 11) * 0x1p-53;
  };
  std::string text;
  char number[kMifFloatMaxSize];
  for (int i = 0; i < 4000; ++i) {
    const int zone = i % 19 + 1;
    // Latitude falls in [20, 46) and longitude in [122, 154), the same ranges IsInJapanExtent
    // accepts.
    const double latitude = 20 + 26 * next();
    const double longitude = 122 + 32 * next();
    const TPlanePoint p = ProjectToPlane(zone, latitude, longitude);
    // FormatMifFloat returns the count of characters it wrote, and append takes only that many.
    // Each line holds Y before X.
    text.append(number, FormatMifFloat(p.Y, number));
    text += ' ';
    text.append(number, FormatMifFloat(p.X, number));
    text += '\n';
  }
  std::uint64_t digest = 14695981039346656037ULL;  // FNV-1a
  // Each byte goes through unsigned char so that bytes above 127 are not sign-extended before the
  // XOR.
  for (const char c : text) digest = (digest ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
  // On a mismatch, the first 200 characters of the text are printed to show which output changed.
  EXPECT_EQ(digest, 0x94792497cb181493ULL) << text.substr(0, 200);
}

// Each zone's central meridian, the same longitudes as the origins in kOrigins.
constexpr double kZoneMeridians[19] = {129.5, 131, 132 + 10.0 / 60, 133.5, 134 + 20.0 / 60, 136, 137 + 10.0 / 60,
                                       138.5, 139 + 50.0 / 60, 140 + 50.0 / 60, 140.25, 142.25, 144.25, 142,
                                       127.5, 124, 131, 136, 154};

// The quick estimate behind the X/Y check stays within a tenth of its margin of the exact
// projection over its whole range, edges included, in every zone; outside it, it declines.
TEST(ProjectionTest, TheEstimateStaysWellWithinItsMargin) {
  double largest = 0;
  for (int zone = 1; zone <= 19; ++zone) {
    SCOPED_TRACE(testing::Message() << "zone " << zone);
    // The grid has 261 latitudes from 20 to 46 in 0.1-degree steps, and 181 longitudes within 4.5
    // degrees of the meridian in 0.05-degree steps: 47,241 points per zone.
    for (int i = 0; i <= 260; ++i) {
      const double latitude = 20 + i * 0.1;
      for (int j = -90; j <= 90; ++j) {
        const double longitude = kZoneMeridians[zone - 1] + j * 0.05;
        TPlanePoint estimate;
        // Every grid point must be accepted; the first point declined ends the whole test.
        ASSERT_TRUE(EstimateToPlane(zone, latitude, longitude, estimate)) << latitude << " " << longitude;
        const TPlanePoint exact = ProjectToPlane(zone, latitude, longitude);
        // The error is the plane distance in metres between the estimate and the exact point.
        largest = std::max(largest, std::hypot(estimate.X - exact.X, estimate.Y - exact.Y));
      }
    }
  }
  EXPECT_LE(largest, kPlaneEstimateMargin / 10);
  // Printed in millimetres, for information only.
  std::printf("largest distance of the estimate: %.6f mm\n", largest * 1000);

  struct TRow {
    const char* name;
    int zone;
    double latitude;
    double longitude;
  };
  // 4.6 degrees off the meridian lies past the 4.5 covered by the grid. Zones 0 and 20 are
  // declined here, although ProjectToPlane takes an unknown zone as zone 1.
  const TRow kOutside[] = {
      {"south of the range", 9, 19.999, 139.8}, {"north of it", 12, 46.001, 142.25},
      {"4.6 degrees east", 9, 36, 139 + 50.0 / 60 + 4.6}, {"4.6 degrees west", 1, 33, 124.9},
      {"latitude and longitude swapped", 9, 139.8, 35.7}, {"no number", 9, std::nan(""), 139.8},
      {"no number of longitude", 9, 35.7, std::nan("")}, {"no zone", 0, 35.7, 139.8},
      {"zone 20", 20, 35.7, 139.8},
  };
  for (const TRow& row : kOutside) {
    SCOPED_TRACE(row.name);
    TPlanePoint estimate;
    EXPECT_FALSE(EstimateToPlane(row.zone, row.latitude, row.longitude, estimate));
  }
}

// What the check learns from PlaneDistanceAgainst is what it would learn from the exact
// distance: the same side of the tolerance, the same side of the largest so far, and the
// exact distance wherever it beats the largest.
void ExpectComparesAsExact(double tolerance, double largest, int zone, double latitude, double longitude, double x,
                           double y) {
  // Below the largest so far, got may differ from exact, but it must fall on the same side of both
  // the tolerance and the largest. Above the largest it must equal exact, so the recorded maximum
  // is a true distance.
  const double exact = PlaneDistance(zone, latitude, longitude, x, y);
  const double got = PlaneDistanceAgainst(tolerance, largest, zone, latitude, longitude, x, y);
  EXPECT_EQ(got < tolerance, exact < tolerance) << got << " " << exact;
  // A separate check for equality catches a value that lands exactly on the tolerance on one side
  // only.
  EXPECT_EQ(got == tolerance, exact == tolerance) << got << " " << exact;
  EXPECT_EQ(got > tolerance, exact > tolerance) << got << " " << exact;
  EXPECT_EQ(got > largest, exact > largest) << got << " " << exact;
  if (exact > largest) {
    EXPECT_EQ(got, exact);
  }
}

TEST(ProjectionTest, TheCheckedDistanceComparesAsTheExactOne) {
  struct TPlace {
    int zone;
    double latitude;
    double longitude;
  };
  // In range, at its edges, and beyond it, where only the exact projection answers.
  constexpr TPlace kPlaces[] = {
      {9, 35.689123, 139.691234}, {12, 43.062096, 141.354376}, {15, 26.212401, 127.680932},
      {1, 33.249368, 130.298822}, {18, 20.425, 136.07},         {19, 24.28, 153.98},
      {9, 35.6, 139 + 50.0 / 60 + 4.5}, {9, 35.6, 139 + 50.0 / 60 + 6}, {2, 33.249368, 130.298822},
      {19, 35.689123, 139.691234}, {9, 139.691234, 35.689123},
  };
  // The offsets of the publisher's point: around the tolerance, far, and the Saga case.
  constexpr double kOffsets[] = {0, 0.05, 0.5, 0.99, 0.999, 0.9995, 0.9999, 0.99997, 0.99999, 1.0, 1.00001, 1.00003, 1.0001, 1.0005, 1.001,
                                 1.01, 1.5, 300, 300000};
  // Largest-so-far values below, at and just above the tolerance, just below the 300000 offset,
  // and far beyond every offset.
  constexpr double kLargest[] = {0, 0.5, 1, 1.0004, 2, 299999.9995, 1e9};
  for (const TPlace& place : kPlaces) {
    const TPlanePoint p = ProjectToPlane(place.zone, place.latitude, place.longitude);
    for (const double offset : kOffsets) {
      for (const double largest : kLargest) {
        for (int direction = 0; direction < 3; ++direction) {
          SCOPED_TRACE(testing::Message() << "zone " << place.zone << " at " << place.latitude << " "
                                          << place.longitude << ", offset " << offset << " in direction "
                                          << direction << ", largest " << largest);
          // Direction 0 moves only X, direction 1 only Y, and direction 2 moves by 0.6 and -0.8 of
          // the offset; 0.36 + 0.64 = 1, so the distance stays equal to the offset.
          const double x = p.X + (direction == 0 ? offset : direction == 1 ? 0 : offset * 0.6);
          const double y = p.Y + (direction == 1 ? offset : direction == 0 ? 0 : -offset * 0.8);
          // First with largest raised to at least the tolerance, as the formatter calls it, then
          // with largest as given, as the survey does.
          ExpectComparesAsExact(1.0, std::max(largest, 1.0), place.zone, place.latitude, place.longitude, x, y);
          ExpectComparesAsExact(1.0, largest, place.zone, place.latitude, place.longitude, x, y);
        }
      }
    }
    // The easting's sign swapped, as west of Saga's meridian with a positive Y.
    SCOPED_TRACE("sign swapped");
    ExpectComparesAsExact(1.0, 1.0, place.zone, place.latitude, place.longitude, p.X, -p.Y);
  }
  // The exact distance itself at the tolerance: the stand-in cannot be taken there.
  const TPlanePoint p = ProjectToPlane(9, 35.7, 139.8);
  // The point is exactly 1.0 m off in X, so the result must equal the exact distance even with a
  // largest of 5.0.
  EXPECT_EQ(PlaneDistanceAgainst(1.0, 5.0, 9, 35.7, 139.8, p.X + 1.0, p.Y), PlaneDistance(9, 35.7, 139.8, p.X + 1.0, p.Y));
}

// The check as the formatter and the survey run it, over many generated records, most of them
// published right, some near the tolerance and some far: the counts, the largest distance
// and its record are those the exact distance gives.
TEST(ProjectionTest, TheCheckOverManyRecordsGivesTheExactResults) {
  // 200000 generated records from a fixed seed, compared through two tallies: one fed by the exact
  // distance and one by PlaneDistanceAgainst.
  std::uint64_t state = 2025;
  auto next = [&state] {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<double>(state >> 11) * 0x1p-53;
  };
  struct TTally {
    int flagged = 0;
    long long flaggedSum = 0;  // of the records' numbers, so that a wrong record shows
    double largest = 0;
    int largestRecord = -1;
    double farthest = 0;
    int farthestRecord = -1;
  };
  TTally exact;
  TTally quick;
  for (int i = 0; i < 200000; ++i) {
    // next() * 19 truncates to 0 to 18, so zones run from 1 to 19.
    const int zone = static_cast<int>(next() * 19) + 1;
    const double latitude = std::round((20 + 26 * next()) * 1e6) / 1e6;
    // Longitudes lie within 5 degrees of the meridian, so some fall beyond the 4.5 degrees the
    // estimate covers.
    const double longitude = std::round((kZoneMeridians[zone - 1] - 5 + 10 * next()) * 1e6) / 1e6;
    const TPlanePoint p = ProjectToPlane(zone, latitude, longitude);
    const double kind = next();
    // About 90% of records sit on their point, 7% are 0.98 to 1.02 m off and straddle the
    // tolerance, and 3% are up to 1e6 m off.
    const double offset = kind < 0.9 ? 0 : kind < 0.97 ? 0.98 + 0.04 * next() : 1e6 * next();
    const double angle = 6.283 * next();
    // Rounded to 0.1 m as the publisher writes it.
    const double x = std::round((p.X + offset * (1 - angle * angle / 20)) * 10) / 10;
    const double y = std::round((p.Y + offset * angle / 6.283) * 10) / 10;
    const double d = PlaneDistance(zone, latitude, longitude, x, y);
    // The formatter's way: at or beyond the tolerance, the largest of those.
    const double f = PlaneDistanceAgainst(1.0, std::max(quick.largest, 1.0), zone, latitude, longitude, x, y);
    // The survey's way: beyond the tolerance, and the farthest of all records.
    const double s = PlaneDistanceAgainst(1.0, quick.farthest, zone, latitude, longitude, x, y);
    for (auto [tally, distance] : {std::pair<TTally*, double>{&exact, d}, {&quick, f}}) {
      // A distance of exactly 1.0 is flagged; only values below the tolerance are skipped.
      if (distance < 1.0) continue;
      ++tally->flagged;
      // Summing the record numbers catches a different set of records flagged with the same count.
      tally->flaggedSum += i;
      if (distance > tally->largest) {
        tally->largest = distance;
        tally->largestRecord = i;
      }
    }
    // Farthest is tracked over all records, whatever their distance, as the survey reports it.
    if (d > exact.farthest) {
      exact.farthest = d;
      exact.farthestRecord = i;
    }
    if (s > quick.farthest) {
      quick.farthest = s;
      quick.farthestRecord = i;
    }
    // The survey flags only distances strictly greater than 1.0, so each record must fall on the
    // same side by both measures.
    if ((d > 1.0) != (s > 1.0)) ADD_FAILURE() << "record " << i << ": " << s << " for " << d;
  }
  // Requiring more than 5000 flagged records makes sure the equalities below are not met
  // trivially.
  EXPECT_GT(exact.flagged, 5000);
  EXPECT_EQ(quick.flagged, exact.flagged);
  EXPECT_EQ(quick.flaggedSum, exact.flaggedSum);
  EXPECT_EQ(quick.largest, exact.largest);
  EXPECT_EQ(quick.largestRecord, exact.largestRecord);
  EXPECT_EQ(quick.farthest, exact.farthest);
  EXPECT_EQ(quick.farthestRecord, exact.farthestRecord);
}

#ifdef PELMORA_CS2CS
// PROJ's own program on a few thousand points, 4 degrees either side of each meridian.
TEST(ProjectionTest, AgreesWithCs2csLive) {
  TTempDir dir;
  std::uint64_t state = 25;
  auto next = [&state] {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<double>(state >> 11) * 0x1p-53;
  };
  double largest = 0;
  for (int zone = 1; zone <= 19; ++zone) {
    SCOPED_TRACE(testing::Message() << "zone " << zone);
    std::vector<std::pair<double, double>> points;
    std::string input;
    // The same central meridians as kZoneMeridians.
    const double centre[19] = {129.5, 131, 132 + 10.0 / 60, 133.5, 134 + 20.0 / 60, 136, 137 + 10.0 / 60,
                               138.5, 139 + 50.0 / 60, 140 + 50.0 / 60, 140.25, 142.25, 144.25, 142,
                               127.5, 124, 131, 136, 154};
    for (int i = 0; i < 160; ++i) {
      const double latitude = 20 + 26 * next();
      const double longitude = centre[zone - 1] - 4 + 8 * next();
      char line[64];
      // Points are printed to nine decimals and read back with strtod, so ProjectToPlane receives
      // exactly the values cs2cs reads.
      std::snprintf(line, sizeof line, "%.9f %.9f\n", latitude, longitude);
      input += line;
      points.emplace_back(std::strtod(line, nullptr), std::strtod(std::strchr(line, ' ') + 1, nullptr));
    }
    WriteBytes(dir.File("in.txt"), input);
    // The source is EPSG:4612 and the target EPSG code is 2442 + zone, so zone 1 is 2443 and zone
    // 19 is 2461; -f %.6f prints to the micrometre.
    const std::string command = std::string(PELMORA_CS2CS) + " -f %.6f EPSG:4612 EPSG:" +
                                std::to_string(2442 + zone) + " < " + dir.File("in.txt") + " > " +
                                dir.File("out.txt");
    // A nonzero status ends the test and shows the command that ran.
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    std::istringstream output(ReadBytes(dir.File("out.txt")));
    for (const auto& [latitude, longitude] : points) {
      double x = 0;
      double y = 0;
      double z = 0;
      // Each output line holds three numbers; the third, z, is read and dropped.
      ASSERT_TRUE(output >> x >> y >> z);
      const TPlanePoint p = ProjectToPlane(zone, latitude, longitude);
      largest = std::max(largest, std::hypot(p.X - x, p.Y - y));
    }
  }
  // The largest distance over all zones must be within 0.1 mm.
  EXPECT_LE(largest, kTenthMillimetre);
  std::printf("largest distance from cs2cs: %.6f mm\n", largest * 1000);
}
#endif

}  // namespace
}  // namespace pelmora
