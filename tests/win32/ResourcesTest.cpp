/*
 * Checks the resources built into pelmora.exe, which sits beside the test program, by loading it
 * as a data file so none of its code runs. Each test fixture opens the module in SetUp and frees
 * it in TearDown, and Resource copies one resource's bytes into a string. The tests read the main
 * icon group and each of its images, the logo icon, the manifest text and the version block, all
 * under the Japanese default language. The version block is read through the file version API
 * instead of the module handle.
 */
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

using namespace std::string_literals;

namespace {

// The program file beside this test program, as the test scripts lay them out.
std::string ProgramFile() {
  char self[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, self, MAX_PATH);
  std::string path(self);
  // With no backslash, npos + 1 wraps to 0, so the result is just the bare file name.
  return path.substr(0, path.find_last_of('\\') + 1) + "pelmora.exe";
}

#pragma pack(push, 2)
// Packed to 2 so each entry takes 14 bytes, matching the group icon resource layout; a width or
// height of 0 means 256.
struct TGroupIconEntry {
  BYTE width;
  BYTE height;
  BYTE colorCount;
  BYTE reserved;
  WORD planes;
  WORD bitCount;
  DWORD bytesInRes;
  WORD id;
};
struct TGroupIconDir {
  WORD reserved;
  WORD type;
  WORD count;
  // Declared with one entry, but the tests index up to count entries straight from the resource
  // bytes.
  TGroupIconEntry entries[1];
};
#pragma pack(pop)

class ResourcesTest : public testing::Test {
protected:
  void SetUp() override {
    // Both flags map only the resources, so the program's imports and entry code are never loaded
    // or run.
    module_ = LoadLibraryExA(ProgramFile().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(module_, nullptr) << ProgramFile();
  }
  void TearDown() override {
    if (module_ != nullptr) FreeLibrary(module_);
  }

  std::string Resource(LPCSTR type, LPCSTR name, WORD language) const {
    const HRSRC found = FindResourceExA(module_, type, name, language);
    if (found == nullptr) return {};
    const HGLOBAL loaded = LoadResource(module_, found);
    // The bytes are copied into the string, so they stay readable after the module is freed.
    return std::string(static_cast<const char*>(LockResource(loaded)), SizeofResource(module_, found));
  }

  HMODULE module_ = nullptr;
};

TEST_F(ResourcesTest, MainIconHasItsSevenImagesInJapanese) {
  const std::string group = Resource(RT_GROUP_ICON, "MAINICON", MAKELANGID(LANG_JAPANESE, SUBLANG_DEFAULT));
  ASSERT_FALSE(group.empty());
  const auto* dir = reinterpret_cast<const TGroupIconDir*>(group.data());
  ASSERT_EQ(dir->type, 1);
  ASSERT_EQ(dir->count, 7);
  std::vector<std::string> images;
  for (int i = 0; i < dir->count; ++i) {
    const TGroupIconEntry& entry = dir->entries[i];
    images.push_back(std::to_string(entry.width) + "x" + std::to_string(entry.height) + " " +
                     std::to_string(entry.bitCount) + " bits " + std::to_string(entry.colorCount) + " colours");
    // Each directory entry names its image by the numeric id of a separate RT_ICON resource in the
    // same language.
    const std::string image = Resource(RT_ICON, MAKEINTRESOURCEA(entry.id), MAKELANGID(LANG_JAPANESE, SUBLANG_DEFAULT));
    ASSERT_EQ(image.size(), entry.bytesInRes);
    if (entry.width == 0) {
      // 256 pixels are a PNG, as Windows Vista and later read them.
      ASSERT_GE(image.size(), 24u);
      EXPECT_EQ(image.substr(0, 8), "\x89PNG\r\n\x1a\n"s);
      // Bytes 16 to 23 are the big-endian IHDR width and height, each 0x00000100.
      EXPECT_EQ(image.substr(16, 8), "\0\0\x01\0\0\0\x01\0"s);  // 256 x 256
      continue;
    }
    // Each palette image is there, and its mask follows the colour bits.
    const auto* header = reinterpret_cast<const BITMAPINFOHEADER*>(image.data());
    ASSERT_GE(image.size(), sizeof(BITMAPINFOHEADER));
    EXPECT_EQ(header->biWidth, entry.width);
    // The height is doubled because the colour bitmap and the one-bit mask are stacked in one
    // image.
    EXPECT_EQ(header->biHeight, 2 * entry.height);
    EXPECT_EQ(header->biBitCount, entry.bitCount);
    // Rows are padded to 4 bytes: a 32-pixel, 4-bit row is (128 + 31) / 32 * 4 = 16 bytes, and its
    // mask row is (32 + 31) / 32 * 4 = 4 bytes.
    const std::size_t rowBits = (static_cast<std::size_t>(entry.width) * entry.bitCount + 31) / 32 * 4;
    const std::size_t maskRow = (static_cast<std::size_t>(entry.width) + 31) / 32 * 4;
    // The palette holds 2^bitCount four-byte entries, so 32x32 at 4 bits gives 40 + 64 + (16 + 4)
    // * 32 = 744 bytes.
    EXPECT_EQ(image.size(), sizeof(BITMAPINFOHEADER) + (std::size_t{4} << entry.bitCount) +
                                (rowBits + maskRow) * entry.height);
  }
  // The order must match the group directory, with palette images first and the 256-pixel PNG
  // last.
  EXPECT_EQ(images, (std::vector<std::string>{"16x16 4 bits 16 colours", "32x32 4 bits 16 colours",
                                              "48x48 4 bits 16 colours", "16x16 8 bits 0 colours",
                                              "32x32 8 bits 0 colours", "48x48 8 bits 0 colours",
                                              "0x0 32 bits 0 colours"}));
}

TEST_F(ResourcesTest, LogoIsAn88By31IconIn256Colours) {
  const std::string group = Resource(RT_GROUP_ICON, "LOGO", MAKELANGID(LANG_JAPANESE, SUBLANG_DEFAULT));
  ASSERT_FALSE(group.empty());
  const auto* dir = reinterpret_cast<const TGroupIconDir*>(group.data());
  ASSERT_EQ(dir->count, 1);
  EXPECT_EQ(dir->entries[0].width, 88);
  EXPECT_EQ(dir->entries[0].height, 31);
  EXPECT_EQ(dir->entries[0].bitCount, 8);
}

TEST_F(ResourcesTest, ManifestAsksForCommonControls6AndScalesPerMonitor) {
  const std::string manifest =
      Resource(RT_MANIFEST, CREATEPROCESS_MANIFEST_RESOURCE_ID, MAKELANGID(LANG_JAPANESE, SUBLANG_DEFAULT));
  ASSERT_FALSE(manifest.empty());
  EXPECT_NE(manifest.find(R"(name="Microsoft.Windows.Common-Controls" version="6.0.0.0")"), std::string::npos);
  // Both attributes are matched in one string, so their order and spacing in the manifest matter.
  EXPECT_NE(manifest.find(R"(processorArchitecture="*" publicKeyToken="6595b64144ccf1df")"), std::string::npos);
  // The window scales itself by its monitor's DPI, so the system must not stretch it.
  EXPECT_NE(manifest.find("<dpiAware xmlns=\"http://schemas.microsoft.com/SMI/2005/WindowsSettings\">true/pm</dpiAware>"),
            std::string::npos);
  // This newer element is checked alongside dpiAware so the manifest covers both forms.
  EXPECT_NE(manifest.find("<dpiAwareness xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">"
                          "PerMonitorV2, PerMonitor</dpiAwareness>"),
            std::string::npos);
}

TEST_F(ResourcesTest, VersionResource) {
  const std::string file = ProgramFile();
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeA(file.c_str(), &ignored);
  ASSERT_NE(size, 0u);
  std::vector<char> info(size);
  ASSERT_TRUE(GetFileVersionInfoA(file.c_str(), 0, size, info.data()));

  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueA(info.data(), "\\", reinterpret_cast<void**>(&fixed), &length));
  EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
  // The high word holds the major number and the low word the minor, giving 0.3.
  EXPECT_EQ(fixed->dwFileVersionMS, 0x00000003u);  // 0.3
  EXPECT_EQ(fixed->dwFileVersionLS, 0x00000000u);  // .0.0
  EXPECT_EQ(fixed->dwProductVersionMS, 0x00000003u);
  EXPECT_EQ(fixed->dwProductVersionLS, 0x00000000u);
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));

  WORD* translation = nullptr;
  ASSERT_TRUE(VerQueryValueA(info.data(), "\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation), &length));
  // Four bytes is exactly one pair of WORDs: language, then code page.
  ASSERT_EQ(length, 4u);
  EXPECT_EQ(translation[0], 0x0411);
  EXPECT_EQ(translation[1], 932);

  const struct {
    const char* name;
    std::string value;
  } strings[] = {
      {"FileVersion", "0.3.0.0"},  {"ProductVersion", "0.3.0.0"}, {"CompanyName", ""},
      {"FileDescription", ""},     {"InternalName", ""},          {"LegalCopyright", ""},
      {"LegalTrademarks", ""},     {"OriginalFilename", ""},      {"ProductName", ""},
      {"Comments", ""},
  };
  for (const auto& entry : strings) {
    SCOPED_TRACE(entry.name);
    char* value = nullptr;
    // The block name is the language 0411 and the code page 932 (0x03A4) in hex.
    const std::string key = "\\StringFileInfo\\041103A4\\"s + entry.name;
    ASSERT_TRUE(VerQueryValueA(info.data(), key.c_str(), reinterpret_cast<void**>(&value), &length));
    // An empty value may come back with length 0, so strlen is only called when there is text to
    // measure.
    EXPECT_EQ(std::string(value, length > 0 ? std::strlen(value) : 0), entry.value);
  }
}

}  // namespace
