/*
 * Drives the converter's main window through the Win32 API much as a user would: typing into its
 * boxes, clicking, pressing keys and answering its modal dialogs. Each test gets a freshly shown
 * and idled TfrmMain, a temporary folder for its source and destination files, and a TScreen that
 * answers modal boxes with the answers armed, in the order they were armed, and records what each
 * box showed. The tests cover the layout at several DPIs, the rule that enables the convert
 * command, how browsing proposes a zone, what a run writes, how often the progress bar is set, and
 * how failures reach a single error box. TearDown fails a test if any armed answer went unused.
 */
#include <windows.h>
#include <commctrl.h>
#include <commdlg.h>
#include <dlgs.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Application.h"
#include "Errors.h"
#include "ZipWriter.h"
#include "MainFrm.h"
#include "MifUtils.h"
#include "TestSupport.h"
#include "UpDown.h"
#include "Win32TestSupport.h"
#include "conversion.h"

using namespace pelmora;
using namespace pelmora::test;

namespace {

// These byte strings are compared as the ANSI (A) calls return them; the comment beside each one
// gives its text.
constexpr char kConvertText[] = "\x95\xcf\x8a\xb7";                 // 変換
constexpr char kInformationCaption[] = "\x8f\xee\x95\xf1";         // 情報
constexpr char kConverted[] = "\x95\xcf\x8a\xb7\x82\xb5\x82\xdc\x82\xb5\x82\xbd\x81\x42";  // 変換しました。
constexpr char kBrowseText[] = "\x8e\x51\x8f\xc6...";             // 参照...
constexpr char kLocationFilter[] =
    "\x88\xca\x92\x75\x8e\x51\x8f\xc6\x8f\xee\x95\xf1 (*.csv;*.zip)";  // 位置参照情報 (*.csv;*.zip)

// Builds a source made of the header and one record that carries zoneField, with CRLF after the
// record.
std::string OneRecordSource(const std::string& zoneField) { return SourceHeader() + SourceRecord(zoneField) + "\r\n"; }

// A district-level source whose fifth field would read as zone 7 if it were taken for a
// block-level one.
std::string DistrictSource() {
  return kDistrictHeader + "\r\n\"01\",\"a\",\"01101\",\"b\",\"7\",\"c\",\"43.04\",\"141.31\",\"3\",\"2\"\r\n";
}

// GetWindowRect gives screen coordinates. MapWindowPoints from the desktop (nullptr) converts both
// corners, which a RECT holds as two POINTs in a row, into the parent's client coordinates.
RECT PlaceIn(HWND parent, HWND control) {
  RECT rect{};
  GetWindowRect(control, &rect);
  MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&rect), 2);
  return rect;
}

// Lists the words tab, checked, disabled and hidden, always in that order and separated by single
// spaces, so a table can compare one string; a plain control gives an empty string. Only
// Button-class controls are asked about checked, because BM_GETCHECK means nothing to the other
// classes.
std::string StateOf(HWND control) {
  std::string state;
  auto add = [&state](const char* word) { state += state.empty() ? word : std::string(" ") + word; };
  const LONG_PTR style = GetWindowLongPtrA(control, GWL_STYLE);
  if ((style & WS_TABSTOP) != 0) add("tab");
  if (ClassOf(control) == "Button" && SendMessageA(control, BM_GETCHECK, 0, 0) == BST_CHECKED) add("checked");
  if (!IsWindowEnabled(control)) add("disabled");
  if (!IsWindowVisible(control)) add("hidden");
  return state;
}

// The entries of a dialog filter: texts that each end in a NUL, up to an empty one.
std::vector<std::string> FilterEntries(const char* filter) {
  std::vector<std::string> entries;
  // Each step moves past the entry just added and its NUL. The loop stops at the empty entry that
  // closes the filter, so "a\0b\0\0" gives {"a", "b"}, and a filter that starts with a NUL gives
  // no entries.
  for (const char* entry = filter; *entry != '\0'; entry += entries.back().size() + 1) entries.emplace_back(entry);
  return entries;
}

// Turns the focused window into the member name used in TabOrder's expected walks, so a failed
// comparison prints names rather than handles. nullptr and unlisted windows get fixed markers.
const char* NameOf(const TfrmMain& frm, HWND control) {
  const struct {
    HWND control;
    const char* name;
  } names[] = {
      {frm.edtSrcFilename, "edtSrcFilename"}, {frm.btnSrcBrowse, "btnSrcBrowse"}, {frm.edtDstFilename, "edtDstFilename"},
      {frm.btnDstBrowse, "btnDstBrowse"},     {frm.rdoIdoKeido, "rdoIdoKeido"},   {frm.rdoHeimen, "rdoHeimen"},
      {frm.edtZahyoKei, "edtZahyoKei"},       {frm.Button3, "Button3"},           {frm.updZahyoKei, "updZahyoKei"},
  };
  for (const auto& entry : names) {
    if (entry.control == control) return entry.name;
  }
  return control == nullptr ? "(none)" : "(other)";
}

class MainFrmTest : public testing::Test {
protected:
  void SetUp() override {
    frm_ = std::make_unique<TfrmMain>(GetModuleHandleA(nullptr));
    frm_->Show();
    // Bringing the window to the foreground lets SetFocus and the synthesized keys reach it. The
    // TScreen is made only once the window is up and idle.
    SetForegroundWindow(frm_->Handle);
    LetLoopIdle(*frm_);
    screen_ = std::make_unique<TScreen>();
  }

  void TearDown() override {
    // The answer check is read before the screen goes. It is reported only after the window is
    // destroyed and the queue drained, so even a failing test leaves no window and no quit request
    // behind.
    const bool allAnswered = screen_->AllAnswered();
    screen_.reset();
    frm_.reset();
    // The window's end posted the quit request that would end the program.
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
    }
    EXPECT_TRUE(allAnswered) << "an expected window never appeared";
  }

  // Every file lives in the fixture's temporary folder. WriteSource returns the full path, ready
  // to be typed into a name box.
  std::string Path(const char* name) const { return dir_.File(name); }
  std::string WriteSource(const char* name, const std::string& bytes) const {
    WriteBytes(Path(name), bytes);
    return Path(name);
  }
  // Focuses the box first, as typing would. It then asserts that the text reads back byte for
  // byte, so a row whose text the box alters fails at once rather than further down.
  void Enter(HWND box, const std::string& text) {
    SetFocus(box);
    SetWindowTextBytes(box, text);
    ASSERT_EQ(WindowText(box), text);
  }
  void Click(HWND button) {
    // BM_CLICK handles the click before it returns. Idling afterwards runs the window's idle step,
    // which is where the convert command's enabled state is updated.
    SendMessageA(button, BM_CLICK, 0, 0);
    LetLoopIdle(*frm_);
  }
  void ChoosePlane() { Click(frm_->rdoHeimen); }
  // Asserts there was exactly one modal box, that it has the system dialog class #32770, and that
  // it carries the information caption, the completion text and the information icon.
  void ExpectOneInformationBox() {
    ASSERT_EQ(screen_->Seen().size(), 1u);
    const TSeenModal& box = screen_->Seen().front();
    EXPECT_EQ(box.className, "#32770");
    EXPECT_EQ(box.title, kInformationCaption);
    EXPECT_EQ(box.text, kConverted);
    EXPECT_EQ(box.icon, IDI_INFORMATION);
    EXPECT_FALSE(box.stuck);
  }

  TTempDir dir_;
  std::unique_ptr<TfrmMain> frm_;
  std::unique_ptr<TScreen> screen_;
};

// The window as the first idle step after showing leaves it. The coordinate frame's
// controls sit in the window, moved by the frame's place (8, 112).
TEST_F(MainFrmTest, ControlTable) {
  struct Row {
    const char* name;
    HWND control;
    const char* className;
    RECT place;
    std::string text;
    const char* state;
  };
  // Edit boxes start with empty text, except the zone box, which starts at 1. The convert button
  // starts disabled and the progress bar starts hidden.
  const Row rows[] = {
      {"edtSrcFilename", frm_->edtSrcFilename, "Edit", {8, 24, 393, 44}, "", "tab"},
      {"btnSrcBrowse", frm_->btnSrcBrowse, "Button", {400, 24, 489, 45}, kBrowseText, "tab"},
      {"edtDstFilename", frm_->edtDstFilename, "Edit", {8, 80, 393, 100}, "", "tab"},
      {"btnDstBrowse", frm_->btnDstBrowse, "Button", {400, 80, 489, 101}, kBrowseText, "tab"},
      {"gbxZahyo", frm_->gbxZahyo, "Button", {8, 112, 393, 217},
       "\x8f\x6f\x97\xcd\x8d\xc0\x95\x57\x82\xcc\x90\xdd\x92\xe8", ""},  // 出力座標の設定
      {"rdoIdoKeido", frm_->rdoIdoKeido, "Button", {24, 136, 385, 153},
       "\x88\xdc\x93\x78\x8c\x6f\x93\x78\x82\xc5\x8f\x6f\x97\xcd\x82\xb7\x82\xe9\x81\x42", "tab checked"},  // 緯度経度で出力する。
      {"rdoHeimen", frm_->rdoHeimen, "Button", {24, 160, 385, 177},
       "\x95\xbd\x96\xca\x92\xbc\x8a\x70\x8d\xc0\x95\x57\x8c\x6e\x82\xc5\x8f\x6f\x97\xcd\x82\xb7\x82\xe9\x81\x42",
       ""},  // 平面直角座標系で出力する。
      {"Label3", frm_->Label3, "Static", {48, 184, 86, 204}, "\x8d\xc0\x95\x57\x8c\x6e:", ""},  // 座標系:
      {"edtZahyoKei", frm_->edtZahyoKei, "Edit", {96, 184, 129, 204}, "1", "tab"},
      {"updZahyoKei", frm_->updZahyoKei, "msctls_updown32", {129, 184, 145, 204}, "", ""},
      {"Button3", frm_->Button3, "Button", {400, 120, 489, 141}, kConvertText, "tab disabled"},
      {"Image1", frm_->Image1, "Static", {400, 185, 488, 216}, "", ""},
      {"ProgressBar1", frm_->ProgressBar1, "msctls_progress32", {8, 224, 489, 241}, "", "hidden"},
  };
  LOGFONTA face{};
  // A negative lfHeight is the character height rather than the cell height, so -12 means 12-pixel
  // characters at 96 DPI.
  ASSERT_NE(GetObjectA(reinterpret_cast<HFONT>(SendMessageA(frm_->Button3, WM_GETFONT, 0, 0)), sizeof face, &face), 0);
  EXPECT_EQ(face.lfHeight, -12);
  EXPECT_EQ(face.lfCharSet, SHIFTJIS_CHARSET);
  EXPECT_EQ(face.lfWeight, FW_NORMAL);
  EXPECT_FALSE(face.lfItalic || face.lfUnderline || face.lfStrikeOut);
  EXPECT_STREQ(face.lfFaceName, "\x82\x6c\x82\x72\x20\x82\x6f\x83\x53\x83\x56\x83\x62\x83\x4e");  // ＭＳ Ｐゴシック
  // Font handles are compared by value, so every text control must hold this very font object, not
  // an equal copy of it.
  const auto font = SendMessageA(frm_->Button3, WM_GETFONT, 0, 0);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_NE(row.control, nullptr);
    EXPECT_EQ(GetParent(row.control), frm_->Handle);
    EXPECT_EQ(ClassOf(row.control), row.className);
    const RECT place = PlaceIn(frm_->Handle, row.control);
    EXPECT_EQ(place.left, row.place.left);
    EXPECT_EQ(place.top, row.place.top);
    EXPECT_EQ(place.right, row.place.right);
    EXPECT_EQ(place.bottom, row.place.bottom);
    EXPECT_EQ(WindowText(row.control), row.text);
    EXPECT_EQ(StateOf(row.control), row.state);
    // The arrows and the picture draw no text, and keep no font.
    if (row.control != frm_->updZahyoKei && row.control != frm_->Image1) {
      EXPECT_EQ(SendMessageA(row.control, WM_GETFONT, 0, 0), font);
    }
  }
}

// The two captions above the name boxes take the size of their text, as auto-sized labels
// do; in the layout's own face that is 232 x 12 and 122 x 12 at 96 DPI.
TEST_F(MainFrmTest, CaptionLabelsFitTheirText) {
  struct Row {
    const char* name;
    HWND control;
    POINT place;
    std::string text;
  };
  const Row rows[] = {
      {"lblSrcFilename", frm_->lblSrcFilename, {8, 8},
       "\x95\xcf\x8a\xb7\x8c\xb3\x82\xcc\x8a\x58\x8b\xe6\x83\x8c\x83\x78\x83\x8b\x88\xca\x92\x75\x8e\x51\x8f\xc6"
       "\x8f\xee\x95\xf1\x83\x74\x83\x40\x83\x43\x83\x8b\x96\xbc:"},  // 変換元の街区レベル位置参照情報ファイル名:
      {"lblDstFilename", frm_->lblDstFilename, {8, 64},
       "\x95\xcf\x8a\xb7\x8c\xe3\x82\xcc" "MIF" "\x83\x74\x83\x40\x83\x43\x83\x8b\x96\xbc:"},  // 変換後のMIFファイル名:
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(GetParent(row.control), frm_->Handle);
    EXPECT_EQ(ClassOf(row.control), "Static");
    EXPECT_EQ(WindowText(row.control), row.text);
    const RECT place = PlaceIn(frm_->Handle, row.control);
    // Positions scale from 96 DPI through MulDiv. At 144 DPI the left edge 8 becomes 12 and the
    // top 64 becomes 96.
    EXPECT_EQ(place.left, MulDiv(row.place.x, static_cast<int>(frm_->Dpi()), 96));
    EXPECT_EQ(place.top, MulDiv(row.place.y, static_cast<int>(frm_->Dpi()), 96));
    // The text is measured with the label's own font selected into its DC. The previous object is
    // put back before the DC is released, so the DC is returned as it was found.
    const HDC context = GetDC(row.control);
    const HGDIOBJ previous = SelectObject(context, reinterpret_cast<HFONT>(SendMessageA(row.control, WM_GETFONT, 0, 0)));
    SIZE extent{};
    GetTextExtentPoint32A(context, row.text.c_str(), static_cast<int>(row.text.size()), &extent);
    SelectObject(context, previous);
    ReleaseDC(row.control, context);
    // Width and height must equal the text extent exactly: the label neither clips its text nor
    // pads it.
    EXPECT_EQ(place.right - place.left, extent.cx);
    EXPECT_EQ(place.bottom - place.top, extent.cy);
    // Prints the measured size, so a run on a system with a different face shows what that face
    // gave.
    std::printf("  %s: %ld x %ld in this system's face\n", row.name, extent.cx, extent.cy);
  }
}

// How wide the text of `control` is in its own font, and how much of it the control shows:
// its client width less what a radio button's circle or a group box's caption indent
// takes, and its client height.
struct TTextRoom {
  // Width and height of the text drawn on one line in the control's font.
  SIZE text{};
  // Width the control leaves for its text, and its client height.
  SIZE room{};
};
TTextRoom TextRoomOf(HWND control, UINT dpi) {
  TTextRoom result;
  const std::string text = WindowText(control);
  const HDC context = GetDC(control);
  const HGDIOBJ previous = SelectObject(context, reinterpret_cast<HFONT>(SendMessageA(control, WM_GETFONT, 0, 0)));
  RECT extent{};
  // DT_CALCRECT measures without drawing. DT_NOPREFIX keeps an ampersand from being read as a
  // mnemonic marker, which would leave it out of the width.
  DrawTextA(context, text.c_str(), static_cast<int>(text.size()), &extent, DT_CALCRECT | DT_SINGLELINE | DT_NOPREFIX);
  SelectObject(context, previous);
  ReleaseDC(control, context);
  result.text = {extent.right - extent.left, extent.bottom - extent.top};
  RECT client{};
  GetClientRect(control, &client);
  // BS_TYPEMASK separates the button kind from the other style bits. A control has one kind, so at
  // most one of the three tests below applies.
  const LONG_PTR kind = GetWindowLongPtrA(control, GWL_STYLE) & BS_TYPEMASK;
  LONG taken = 0;
  // At 96 DPI a radio button's circle and a group box's caption indent each take 16 pixels and a
  // push button's edge takes 4. At 144 DPI MulDiv makes these 24 and 6. Every other class loses
  // nothing.
  if (ClassOf(control) == "Button" && kind == BS_AUTORADIOBUTTON) taken = MulDiv(16, static_cast<int>(dpi), 96);
  if (ClassOf(control) == "Button" && kind == BS_GROUPBOX) taken = MulDiv(16, static_cast<int>(dpi), 96);
  if (ClassOf(control) == "Button" && kind == BS_PUSHBUTTON) taken = MulDiv(4, static_cast<int>(dpi), 96);
  // A client rectangle starts at 0, so its right and bottom are its width and height.
  result.room = {client.right - taken, client.bottom};
  return result;
}

// The table's pixels are at 96 DPI; at any other the window is the same one scaled, and a
// move to a monitor of another DPI (WM_DPICHANGED) lays it out anew. This suite starts at
// the system's DPI: 96, and 144 in the driven test's prefix of its own.
TEST_F(MainFrmTest, ScalesWithItsDpi) {
  struct Row {
    const char* name;
    HWND control;
    RECT place;  // at 96 DPI
  };
  const Row rows[] = {
      {"edtSrcFilename", frm_->edtSrcFilename, {8, 24, 393, 44}},
      {"btnSrcBrowse", frm_->btnSrcBrowse, {400, 24, 489, 45}},
      {"edtDstFilename", frm_->edtDstFilename, {8, 80, 393, 100}},
      {"btnDstBrowse", frm_->btnDstBrowse, {400, 80, 489, 101}},
      {"gbxZahyo", frm_->gbxZahyo, {8, 112, 393, 217}},
      {"rdoIdoKeido", frm_->rdoIdoKeido, {24, 136, 385, 153}},
      {"rdoHeimen", frm_->rdoHeimen, {24, 160, 385, 177}},
      {"Label3", frm_->Label3, {48, 184, 86, 204}},
      {"edtZahyoKei", frm_->edtZahyoKei, {96, 184, 129, 204}},
      {"updZahyoKei", frm_->updZahyoKei, {129, 184, 145, 204}},
      {"Button3", frm_->Button3, {400, 120, 489, 141}},
      {"Image1", frm_->Image1, {400, 185, 488, 216}},
      {"ProgressBar1", frm_->ProgressBar1, {8, 224, 489, 241}},
  };
  // Every control that shows text, including both labels, is checked for room at every DPI.
  const HWND texts[] = {frm_->lblSrcFilename, frm_->lblDstFilename, frm_->btnSrcBrowse, frm_->btnDstBrowse,
                        frm_->gbxZahyo,       frm_->rdoIdoKeido,    frm_->rdoHeimen,    frm_->Label3,
                        frm_->Button3};
  // What does not fit at 96 DPI is the table's, not the scaling's: each text keeps the room
  // it has there, in proportion.
  std::vector<double> spareAt96;
  // Room to spare at the start DPI, converted back to 96 DPI pixels. At 144 DPI, 9 spare pixels
  // become 6.
  for (const HWND control : texts) {
    const TTextRoom at = TextRoomOf(control, frm_->Dpi());
    spareAt96.push_back(static_cast<double>(at.room.cx - at.text.cx) * 96 / frm_->Dpi());
  }
  const auto expectLaidOutFor = [&](UINT dpi) {
    SCOPED_TRACE(dpi);
    // MulDiv rounds to nearest, so the client width 497 at 144 DPI gives 745.5, which rounds to
    // 746.
    const auto scaled = [dpi](LONG pixels) { return MulDiv(pixels, static_cast<int>(dpi), 96); };
    EXPECT_EQ(frm_->Dpi(), dpi);
    RECT client{};
    GetClientRect(frm_->Handle, &client);
    EXPECT_EQ(client.right, scaled(497));
    EXPECT_EQ(client.bottom, scaled(245));
    LOGFONTA face{};
    ASSERT_NE(GetObjectA(reinterpret_cast<HFONT>(SendMessageA(frm_->Button3, WM_GETFONT, 0, 0)), sizeof face, &face), 0);
    // lfHeight stays negative as it scales: -12 at 96 DPI, -18 at 144 and -24 at 192.
    EXPECT_EQ(face.lfHeight, -scaled(12));
    for (const Row& row : rows) {
      SCOPED_TRACE(row.name);
      const RECT place = PlaceIn(frm_->Handle, row.control);
      EXPECT_EQ(place.left, scaled(row.place.left));
      EXPECT_EQ(place.top, scaled(row.place.top));
      EXPECT_EQ(place.right, scaled(row.place.right));
      EXPECT_EQ(place.bottom, scaled(row.place.bottom));
    }
    // The logo is rebuilt for the new DPI, so its mask must be 88 pixels scaled: 132 at 144 DPI.
    // GetIconInfo hands back bitmaps the caller must delete, and a monochrome icon has no colour
    // bitmap.
    const auto logo = reinterpret_cast<HICON>(SendMessageA(frm_->Image1, STM_GETICON, 0, 0));
    ICONINFO info{};
    ASSERT_TRUE(GetIconInfo(logo, &info));
    BITMAP mask{};
    GetObjectA(info.hbmMask, sizeof mask, &mask);
    EXPECT_EQ(mask.bmWidth, scaled(88));
    if (info.hbmColor != nullptr) DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);
    for (std::size_t i = 0; i < std::size(texts); ++i) {
      SCOPED_TRACE(WindowText(texts[i]));
      const TTextRoom at = TextRoomOf(texts[i], dpi);
      // The text must fit in height. In width it may fall short only by what it lacked at 96 DPI,
      // scaled, plus two pixels. A control that had room to spare may not fall short by more than
      // the two pixels; one 3 short at 96 DPI may be 8 short at 192.
      EXPECT_LE(at.text.cy, at.room.cy);
      // Glyphs are not drawn exactly in proportion: a pixel or two of slack either way.
      EXPECT_GE(at.room.cx - at.text.cx, std::min(0.0, spareAt96[i] * dpi / 96) - 2) << at.text.cx << " in " << at.room.cx;
      if (dpi != 96 && i == 0) std::printf("  at %u DPI: lblSrcFilename %ld x %ld\n", dpi, at.text.cx, at.text.cy);
    }
  };
  // The DPIs visited are 144, 192 and 96, ending back at the start, so the window is left as it
  // began. The suggested rectangle passed is the current frame; both DPI halves of the WPARAM
  // carry the same value.
  const UINT start = frm_->Dpi();
  expectLaidOutFor(start);
  for (const UINT dpi : {144u, 192u, 96u, start}) {
    RECT frame{};
    GetWindowRect(frm_->Handle, &frame);
    SendMessageA(frm_->Handle, WM_DPICHANGED, MAKEWPARAM(dpi, dpi), reinterpret_cast<LPARAM>(&frame));
    expectLaidOutFor(dpi);
  }
}

TEST_F(MainFrmTest, WindowSettings) {
  EXPECT_EQ(WindowText(frm_->Handle), "Pelmora Converter");
  EXPECT_EQ(ClassOf(frm_->Handle), "TfrmMain");
  RECT client{};
  GetClientRect(frm_->Handle, &client);
  EXPECT_EQ(client.right, 497);
  EXPECT_EQ(client.bottom, 245);
  const LONG_PTR style = GetWindowLongPtrA(frm_->Handle, GWL_STYLE);
  // Only the masked bits are compared: a caption, a system menu and a minimize box, with no
  // maximize box or sizing frame, and a top-level window that is neither a popup nor a child.
  EXPECT_EQ(style & (WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX | WS_THICKFRAME | WS_POPUP | WS_CHILD),
            WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX);
  EXPECT_EQ(GetMenu(frm_->Handle), nullptr);
  // The class background is the button-face system colour, given as the colour index plus one, as
  // window classes require.
  EXPECT_EQ(GetClassLongPtrA(frm_->Handle, GCLP_HBRBACKGROUND), COLOR_BTNFACE + 1);
  EXPECT_NE(GetClassLongPtrA(frm_->Handle, GCLP_HICON), 0);
  EXPECT_NE(GetClassLongPtrA(frm_->Handle, GCLP_HICONSM), 0);

  RECT frame{};
  GetWindowRect(frm_->Handle, &frame);
  // The window is centred on the primary screen. Integer division rounds the offset down, and
  // std::max holds it at 0 when the window is larger than the screen.
  EXPECT_EQ(frame.left, std::max(0L, (GetSystemMetrics(SM_CXSCREEN) - (frame.right - frame.left)) / 2));
  EXPECT_EQ(frame.top, std::max(0L, (GetSystemMetrics(SM_CYSCREEN) - (frame.bottom - frame.top)) / 2));

  EXPECT_NE(GetWindowLongPtrA(frm_->Label3, GWL_STYLE) & SS_CENTERIMAGE, 0);
  EXPECT_NE(GetWindowLongPtrA(frm_->Image1, GWL_STYLE) & SS_NOTIFY, 0);
  const auto logo = reinterpret_cast<HICON>(SendMessageA(frm_->Image1, STM_GETICON, 0, 0));
  ICONINFO info{};
  ASSERT_TRUE(GetIconInfo(logo, &info));
  BITMAP mask{};
  GetObjectA(info.hbmMask, sizeof mask, &mask);
  EXPECT_EQ(mask.bmWidth, 88);
  // A monochrome icon keeps its AND and XOR masks stacked in one bitmap, so its height is halved.
  // Either way the logo is 88 by 31.
  EXPECT_EQ(info.hbmColor != nullptr ? mask.bmHeight : mask.bmHeight / 2, 31);
  if (info.hbmColor != nullptr) DeleteObject(info.hbmColor);
  DeleteObject(info.hbmMask);

  // PBM_GETRANGE returns the low limit when WPARAM is TRUE and the high limit when it is FALSE: a
  // range of 0 to 100 with the position at 0.
  EXPECT_EQ(SendMessageA(frm_->ProgressBar1, PBM_GETRANGE, TRUE, 0), 0);
  EXPECT_EQ(SendMessageA(frm_->ProgressBar1, PBM_GETRANGE, FALSE, 0), 100);
  EXPECT_EQ(SendMessageA(frm_->ProgressBar1, PBM_GETPOS, 0, 0), 0);
  EXPECT_EQ(GetWindowLongPtrA(frm_->ProgressBar1, GWL_STYLE) & PBS_VERTICAL, 0);

  const LONG_PTR arrows = GetWindowLongPtrA(frm_->updZahyoKei, GWL_STYLE);
  // Of the masked bits, only arrow keys and no thousands separators may be set. Without
  // UDS_SETBUDDYINT the control does not write the box's text itself, and without UDS_HORZ its
  // arrows are vertical.
  EXPECT_EQ(arrows & (UDS_ARROWKEYS | UDS_NOTHOUSANDS | UDS_WRAP | UDS_SETBUDDYINT | UDS_HORZ),
            UDS_ARROWKEYS | UDS_NOTHOUSANDS);
  EXPECT_EQ(reinterpret_cast<HWND>(SendMessageA(frm_->updZahyoKei, UDM_GETBUDDY, 0, 0)), frm_->edtZahyoKei);
  int min = 0;
  int max = 0;
  SendMessageA(frm_->updZahyoKei, UDM_GETRANGE32, reinterpret_cast<WPARAM>(&min), reinterpret_cast<LPARAM>(&max));
  EXPECT_EQ(min, 1);
  EXPECT_EQ(max, 19);
  // The position starts at 1, the bottom of the 1 to 19 range.
  EXPECT_EQ(UpDownReadPosition(frm_->updZahyoKei), 1);

  EXPECT_STREQ(frm_->actTrans.Caption, kConvertText);
  EXPECT_FALSE(frm_->actTrans.Enabled);
  EXPECT_EQ(frm_->actTrans.Control, frm_->Button3);
  const std::string allFiles = "\x82\xb7\x82\xd7\x82\xc4\x82\xcc\x83\x74\x83\x40\x83\x43\x83\x8b";  // すべてのファイル
  // A filter lists description and pattern in pairs, so six entries make three choices.
  // FilterIndex counts from 1, so 1 selects the first pair.
  EXPECT_EQ(FilterEntries(frm_->OpenDialog1.Filter),
            (std::vector<std::string>{kLocationFilter, "*.csv;*.zip", "CSV\x83\x74\x83\x40\x83\x43\x83\x8b (*.csv)",
                                      "*.csv", allFiles, "*.*"}));
  // With no default extension, the open dialog appends nothing to a name typed without one.
  EXPECT_EQ(frm_->OpenDialog1.DefaultExt, nullptr);
  EXPECT_FALSE(frm_->OpenDialog1.Save);
  EXPECT_EQ(frm_->OpenDialog1.FilterIndex, 1u);
  EXPECT_EQ(FilterEntries(frm_->SaveDialog1.Filter),
            (std::vector<std::string>{"MIF\x83\x74\x83\x40\x83\x43\x83\x8b (*.mif)", "*.mif", allFiles, "*.*"}));
  EXPECT_TRUE(frm_->SaveDialog1.Save);
  EXPECT_STREQ(frm_->SaveDialog1.DefaultExt, "mif");
  EXPECT_EQ(frm_->SaveDialog1.FilterIndex, 1u);
  EXPECT_EQ(GetFocus(), frm_->edtSrcFilename);
}

TEST_F(MainFrmTest, TabOrder) {
  struct Row {
    const char* name;
    bool plane;
    bool runnable;
    std::vector<std::string> walk;
  };
  // Each walk ends on the control it began with, which proves the tab cycle closes. Only the
  // checked radio button is a tab stop, and Button3 joins the walk only once it is enabled.
  const Row rows[] = {
      {"at start", false, false,
       {"edtSrcFilename", "btnSrcBrowse", "edtDstFilename", "btnDstBrowse", "rdoIdoKeido", "edtZahyoKei",
        "edtSrcFilename"}},
      {"plane chosen, convert enabled", true, true,
       {"edtSrcFilename", "btnSrcBrowse", "edtDstFilename", "btnDstBrowse", "rdoHeimen", "edtZahyoKei", "Button3",
        "edtSrcFilename"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The rows run in order on the same window, so the second row builds on the first row's state.
    if (row.plane) ChoosePlane();
    if (row.runnable) {
      Enter(frm_->edtSrcFilename, WriteSource("source.csv", OneRecordSource("9")));
      Enter(frm_->edtDstFilename, Path("out.mif"));
    }
    LetLoopIdle(*frm_);
    SetFocus(frm_->edtSrcFilename);
    std::vector<std::string> walked{NameOf(*frm_, GetFocus())};
    // Tab is pressed until the walk holds as many names as expected, so a cycle that is too short
    // or too long shows up as a wrong name rather than a hang.
    while (walked.size() < row.walk.size()) {
      PressKeyIn(*frm_, VK_TAB);
      walked.emplace_back(NameOf(*frm_, GetFocus()));
    }
    EXPECT_EQ(walked, row.walk);
  }
}

// The arrow keys move between the two radio buttons and select the one they reach.
TEST_F(MainFrmTest, ArrowKeysChooseTheRadioButton) {
  SetFocus(frm_->rdoIdoKeido);
  PressKeyIn(*frm_, VK_DOWN);
  EXPECT_EQ(GetFocus(), frm_->rdoHeimen);
  // The selection moves with the focus, and the tab stop follows the checked button.
  EXPECT_EQ(StateOf(frm_->rdoHeimen), "tab checked");
  EXPECT_EQ(StateOf(frm_->rdoIdoKeido), "");
  PressKeyIn(*frm_, VK_UP);
  EXPECT_EQ(GetFocus(), frm_->rdoIdoKeido);
  EXPECT_EQ(StateOf(frm_->rdoIdoKeido), "tab checked");
}

TEST_F(MainFrmTest, EnablingRule) {
  const std::string file = WriteSource("source.csv", OneRecordSource("9"));
  struct Row {
    const char* name;
    std::string source;
    std::string dest;
    bool enabled;
  };
  // Blanks and tabs around a name are trimmed before the checks. A folder, a missing file or an
  // empty name disables the command, and a destination of blanks only counts as empty. The
  // double-byte full-width space is not trimmed, so it makes a name.
  const Row rows[] = {
      {"existing file", file, "out.mif", true},
      {"blanks and tabs around the names", " \t" + file + "\t ", "\t out.mif ", true},
      {"folder", dir_.Path().string(), "out.mif", false},
      {"missing file", Path("missing.csv"), "out.mif", false},
      {"empty source", "", "out.mif", false},
      {"blanks-only destination", file, "   ", false},
      {"empty destination", file, "", false},
      {"full-width space is a name", file, "\x81\x40", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Enter(frm_->edtSrcFilename, row.source);
    Enter(frm_->edtDstFilename, row.dest);
    // The enabled state changes only in the idle step, so the window is idled before each row is
    // read.
    LetLoopIdle(*frm_);
    EXPECT_EQ(frm_->actTrans.Enabled, row.enabled);
    EXPECT_EQ(IsWindowEnabled(frm_->Button3) != FALSE, row.enabled);
  }
}

TEST_F(MainFrmTest, FileDeletedWhileEnabledStartsNoRun) {
  const std::string source = WriteSource("source.csv", OneRecordSource("9"));
  Enter(frm_->edtSrcFilename, source);
  Enter(frm_->edtDstFilename, Path("out.mif"));
  LetLoopIdle(*frm_);
  ASSERT_TRUE(IsWindowEnabled(frm_->Button3));

  ASSERT_TRUE(std::filesystem::remove(source));
  SendMessageA(frm_->Button3, BM_CLICK, 0, 0);  // before the next idle step
  // The click finds the file gone and starts no run: no box, no output. The button is disabled at
  // once, without waiting for an idle step.
  EXPECT_TRUE(screen_->Seen().empty());
  EXPECT_FALSE(std::filesystem::exists(Path("out.mif")));
  EXPECT_FALSE(IsWindowEnabled(frm_->Button3));

  Enter(frm_->edtSrcFilename, WriteSource("other.csv", OneRecordSource("9")));
  // A valid source typed in does not enable the button straight away; the next idle step does.
  EXPECT_FALSE(IsWindowEnabled(frm_->Button3));
  LetLoopIdle(*frm_);
  EXPECT_TRUE(IsWindowEnabled(frm_->Button3));
}

TEST_F(MainFrmTest, SourceBrowseProposesZone) {
  struct Row {
    const char* name;
    std::string source;
    std::string zoneBefore;
    int zone;
    std::string zoneText;
  };
  // The zone field is taken as a 16-bit value and then held within 1 to 19. 65537 is 65536 + 1, so
  // it reads as 1, and 65553 reads as 17. Letters, an empty field, a file with no records and a
  // district-level file all leave the box as it was, and a field equal to the current zone keeps
  // the box text "05".
  const Row rows[] = {
      {"7 gives 7", OneRecordSource("7"), "5", 7, "7"},
      {"0 gives 1", OneRecordSource("0"), "5", 1, "1"},
      {"25 gives 19", OneRecordSource("25"), "5", 19, "19"},
      {"65537 reads as 1 in 16 bits", OneRecordSource("65537"), "5", 1, "1"},
      {"65553 reads as 17 in 16 bits", OneRecordSource("65553"), "5", 17, "17"},
      {"letters leave the zone", OneRecordSource("abc"), "5", 5, "5"},
      {"empty field leaves the zone", OneRecordSource(""), "5", 5, "5"},
      {"no record leaves the zone", SourceHeader(), "5", 5, "5"},
      {"same zone leaves the box text", OneRecordSource("5"), "05", 5, "05"},
      {"a district-level file leaves the zone", DistrictSource(), "5", 5, "5"},
  };
  // Counts the open dialogs across rows, one per browse.
  std::size_t seen = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string path = WriteSource("source.csv", row.source);
    Enter(frm_->edtZahyoKei, row.zoneBefore);
    // A different destination is entered first, so the test can see browsing replace it with the
    // source's name ending in .mif.
    Enter(frm_->edtDstFilename, Path("earlier.mif"));
    screen_->Answer(TypeFileName(path));
    Click(frm_->btnSrcBrowse);

    ASSERT_EQ(screen_->Seen().size(), ++seen);
    EXPECT_EQ(screen_->Seen().back().className, "#32770");
    EXPECT_FALSE(screen_->Seen().back().stuck);
    EXPECT_EQ(WindowText(frm_->edtSrcFilename), path);
    EXPECT_EQ(WindowText(frm_->edtDstFilename), Path("source.mif"));
    EXPECT_EQ(WindowText(frm_->edtZahyoKei), row.zoneText);
    EXPECT_EQ(UpDownReadPosition(frm_->updZahyoKei), row.zone);
    // Proposing a zone leaves latitude and longitude as the chosen output.
    EXPECT_EQ(StateOf(frm_->rdoIdoKeido), "tab checked");
  }
}

TEST_F(MainFrmTest, SourceBrowseOfArchiveProposesItsCsvZone) {
  // A publisher's download: the CSV in a folder of the archive, beside its format sheet.
  const std::string path = WriteSource("13000-22.0a.zip", test::MakeZip({{"13000-22.0a/13_2023.CSV", OneRecordSource("7")},
                                                                         {"13000-22.0a/format.html", "<html/>"}}));
  Enter(frm_->edtZahyoKei, "5");
  screen_->Answer(TypeFileName(path));
  Click(frm_->btnSrcBrowse);

  EXPECT_EQ(WindowText(frm_->edtSrcFilename), path);
  // The destination takes the archive's name, not the name of the CSV inside it.
  EXPECT_EQ(WindowText(frm_->edtDstFilename), Path("13000-22.0a.mif"));
  EXPECT_EQ(UpDownReadPosition(frm_->updZahyoKei), 7);
  LetLoopIdle(*frm_);
  EXPECT_TRUE(IsWindowEnabled(frm_->Button3));
}

TEST_F(MainFrmTest, SourceBrowseOfMissingFileReportsIt) {
  const std::string missing = Path("missing.csv");
  std::string expected;
  // The expected report is built from what ProposeZone throws for this path, passed through the
  // same text builder the error box uses, so the test need not spell the message out.
  try {
    ProposeZone(missing, 1);
  } catch (const EPelmoraError& error) {
    expected = ErrorReportText(error.Message());
  }
  // rfind at position 0 tests for a prefix: a fixed leading word, then the quoted path and ". ".
  // The last character must also be a full stop.
  ASSERT_EQ(expected.rfind("\x83\x74\x83\x40\x83\x43\x83\x8b \"" + missing + "\". ", 0), 0u) << expected;
  ASSERT_EQ(expected.back(), '.');

  Enter(frm_->edtZahyoKei, "5");
  screen_->Answer(TypeFileName(missing));
  // Two answers: one types the name into the open dialog, the other closes the error box that
  // follows.
  screen_->Answer(PressKey(VK_RETURN));
  Click(frm_->btnSrcBrowse);

  ASSERT_EQ(screen_->Seen().size(), 2u);
  const TSeenModal& report = screen_->Seen().at(1);
  EXPECT_EQ(report.className, "#32770");
  EXPECT_EQ(report.title, "Pelmora Converter");
  EXPECT_EQ(report.icon, IDI_ERROR);
  EXPECT_EQ(report.text, expected);
  EXPECT_FALSE(report.stuck);
  // Both names stay in their boxes although reading failed; only the zone box and the arrows are
  // left untouched.
  EXPECT_EQ(WindowText(frm_->edtSrcFilename), missing);
  EXPECT_EQ(WindowText(frm_->edtDstFilename), Path("missing.mif"));
  EXPECT_EQ(WindowText(frm_->edtZahyoKei), "5");
  EXPECT_EQ(UpDownReadPosition(frm_->updZahyoKei), 5);
}

TEST_F(MainFrmTest, DestinationBrowse) {
  Enter(frm_->edtSrcFilename, "keep.csv");
  Enter(frm_->edtZahyoKei, "5");

  // A name typed without extension comes back with ".mif".
  screen_->Answer(TypeFileName(Path("out")));
  Click(frm_->btnDstBrowse);
  EXPECT_EQ(WindowText(frm_->edtDstFilename), Path("out.mif"));

  // An existing file is taken without a question.
  const std::string existing = WriteSource("old.mif", "kept");
  std::string shownFirst;
  screen_->Answer(TypeFileName(existing, &shownFirst));
  Click(frm_->btnDstBrowse);
  EXPECT_EQ(WindowText(frm_->edtDstFilename), existing);
  // Two boxes means the second save dialog asked nothing about replacing the file, and choosing
  // the name did not write to it.
  ASSERT_EQ(screen_->Seen().size(), 2u);
  EXPECT_EQ(ReadBytes(existing), "kept");

  // The dialog opens with its last name, not the box text; cancelling it changes nothing.
  Enter(frm_->edtDstFilename, "typed.mif");
  std::string shown;
  screen_->Answer(Cancel(&shown));
  Click(frm_->btnDstBrowse);
  // The cancelled dialog showed old.mif, the last name confirmed, although the box said typed.mif.
  // The second dialog likewise showed out.mif from the first. SaveDialog1.FileName keeps the last
  // confirmed name.
  EXPECT_NE(shown.find("old.mif"), std::string::npos) << shown;
  EXPECT_NE(shownFirst.find("out.mif"), std::string::npos) << shownFirst;
  EXPECT_EQ(WindowText(frm_->edtDstFilename), "typed.mif");
  EXPECT_EQ(frm_->SaveDialog1.FileName, existing);

  ASSERT_EQ(screen_->Seen().size(), 3u);
  for (const TSeenModal& seen : screen_->Seen()) {
    EXPECT_EQ(seen.className, "#32770");
    EXPECT_FALSE(seen.stuck);
  }
  EXPECT_EQ(WindowText(frm_->edtSrcFilename), "keep.csv");
  EXPECT_EQ(WindowText(frm_->edtZahyoKei), "5");
}

TEST_F(MainFrmTest, ZoneBoxGivesRunItsZone) {
  struct Row {
    const char* typed;
    int zone;  // 0: no run, the box names no zone
    bool plane;
  };
  // A zone of 0 expects a refusal: 20 is out of range, and "x", the empty text and the full-width
  // digit are not numbers, while "012" reads as 12. With latitude and longitude the typed text is
  // ignored, and the arrows' 5 reaches the clause.
  const Row rows[] = {
      {"12", 12, true},   {"012", 12, true}, {"20", 0, true},        {"x", 0, true}, {"", 0, true},
      {"\x82\x58", 0, true},  // ９ in full width
      {"20", 5, false},   {"\x82\x58", 5, false},  // latitude/longitude ignores the box
  };
  // 座標系番号には 1 から 19 までの整数を指定してください.
  const std::string refusal =
      "\x8d\xc0\x95\x57\x8c\x6e\x94\xd4\x8d\x86\x82\xc9\x82\xcd 1 \x82\xa9\x82\xe7 19 "
      "\x82\xdc\x82\xc5\x82\xcc\x90\xae\x90\x94\x82\xf0\x8e\x77\x92\xe8\x82\xb5\x82\xc4\x82\xad\x82\xbe\x82\xb3\x82\xa2.";
  std::size_t seen = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.typed);
    // Both output files are removed first, so the checks that follow see only what this row wrote.
    std::filesystem::remove(Path("out.mif"));
    std::filesystem::remove(Path("out.mid"));
    Enter(frm_->edtZahyoKei, "1");
    UpDownReadPosition(frm_->updZahyoKei);
    // Four Up presses from 1 leave the box and the arrows at 5, the zone that a refusal must not
    // fall back to.
    for (int i = 0; i < 4; ++i) PressKeyIn(*frm_, VK_UP);
    ASSERT_EQ(WindowText(frm_->edtZahyoKei), "5");

    Click(row.plane ? frm_->rdoHeimen : frm_->rdoIdoKeido);
    Enter(frm_->edtSrcFilename, WriteSource("source.csv", OneRecordSource("9")));
    Enter(frm_->edtDstFilename, Path("out.mif"));
    Enter(frm_->edtZahyoKei, row.typed);
    LetLoopIdle(*frm_);
    screen_->Answer(PressKey(VK_RETURN));
    Click(frm_->Button3);

    ASSERT_EQ(screen_->Seen().size(), ++seen);
    // The box keeps the typed text whether or not the run went ahead.
    EXPECT_EQ(WindowText(frm_->edtZahyoKei), row.typed);
    if (row.zone == 0) {
      // Not the previous zone, nor anything else: the error report, and no file at all.
      const TSeenModal& report = screen_->Seen().back();
      EXPECT_EQ(report.title, "Pelmora Converter");
      EXPECT_EQ(report.icon, IDI_ERROR);
      EXPECT_EQ(report.text, refusal);
      EXPECT_FALSE(report.waitCursor);
      EXPECT_FALSE(std::filesystem::exists(Path("out.mif")));
      EXPECT_FALSE(std::filesystem::exists(Path("out.mid")));
      EXPECT_FALSE(IsWindowVisible(frm_->ProgressBar1));
      EXPECT_EQ(UpDownReadPosition(frm_->updZahyoKei), 5);
      continue;
    }
    EXPECT_EQ(screen_->Seen().back().title, kInformationCaption);
    // MifCoordSysClause takes true for latitude and longitude, hence !row.plane.
    const std::string clause = "CoordSys " + MifCoordSysClause(!row.plane, row.zone) + "\r\n";
    EXPECT_NE(ReadBytes(Path("out.mif")).find(clause), std::string::npos) << clause;
  }
}

TEST_F(MainFrmTest, OpenDialogShowsDownloads) {
  const std::string download = WriteSource("13000-22.0a.zip", test::MakeZip({{"13000-22.0a/13_2023.CSV", OneRecordSource("7")}}));
  WriteSource("notes.txt", "x");
  std::string filterShown;
  std::vector<std::string> listed;
  screen_->Answer([&](HWND modal) {
    // cmb1 is the common file dialog's file-type combo box. Its selected text shows which filter
    // the dialog opened with.
    if (const HWND types = GetDlgItem(modal, cmb1)) {
      const auto index = static_cast<WPARAM>(SendMessageA(types, CB_GETCURSEL, 0, 0));
      // CB_GETLBTEXTLEN can return the negative CB_ERR, which is held at 0. c_str then keeps the
      // text only up to the first NUL.
      std::string text(static_cast<std::size_t>(std::max<LRESULT>(SendMessageA(types, CB_GETLBTEXTLEN, index, 0), 0)), '\0');
      SendMessageA(types, CB_GETLBTEXT, index, reinterpret_cast<LPARAM>(text.data()));
      filterShown = text.c_str();
    }
    // After its reading, the answer carries on as a plain typed file name would.
    TypeFileName(download)(modal);
  });
  Click(frm_->btnSrcBrowse);
  EXPECT_EQ(filterShown, kLocationFilter);
  EXPECT_EQ(frm_->OpenDialog1.FilterIndex, 1u);
  EXPECT_EQ(WindowText(frm_->edtSrcFilename), download);
  EXPECT_EQ(UpDownReadPosition(frm_->updZahyoKei), 7);
}

TEST_F(MainFrmTest, DialogsStartInTypedFolder) {
  std::filesystem::create_directories(std::filesystem::path(Path("typed")) / "deeper");
  const std::string typed = Path("typed");
  const std::string deeper = typed + "\\deeper";
  for (const bool save : {false, true}) {
    SCOPED_TRACE(save ? "save dialog" : "open dialog");
    const HWND box = save ? frm_->edtDstFilename : frm_->edtSrcFilename;
    const HWND browse = save ? frm_->btnDstBrowse : frm_->btnSrcBrowse;
    struct Step {
      std::string boxText;
      std::string folder;  // where the dialog opens
    };
    // Before the first OK, the typed name's folder (the name itself when it is a folder).
    const Step steps[] = {
        {" " + typed + "\\13000.csv ", typed},
        {deeper, deeper},
    };
    for (const Step& step : steps) {
      SCOPED_TRACE(step.boxText);
      SetWindowTextBytes(box, step.boxText);
      std::string shown;
      screen_->Answer([&shown](HWND modal) {
        char folder[MAX_PATH] = {};
        // CDM_GETFOLDERPATH asks the open dialog which folder it is showing.
        SendMessageA(modal, CDM_GETFOLDERPATH, sizeof folder, reinterpret_cast<LPARAM>(folder));
        shown = folder;
        Cancel()(modal);
      });
      Click(browse);
      // Windows paths ignore case, so the folder is compared without it.
      EXPECT_EQ(_stricmp(shown.c_str(), step.folder.c_str()), 0) << shown;
    }
    // After an OK, the dialog opens with its last name, wherever the box points.
    const std::string chosen = WriteSource(save ? "chosen.mif" : "chosen.csv", OneRecordSource("9"));
    screen_->Answer(TypeFileName(chosen));
    Click(browse);
    SetWindowTextBytes(box, deeper + "\\x.csv");
    std::string shownName;
    screen_->Answer(Cancel(&shownName));
    Click(browse);
    EXPECT_NE(shownName.find(save ? "chosen.mif" : "chosen.csv"), std::string::npos) << shownName;
  }
}

TEST_F(MainFrmTest, ZoneArrows) {
  struct Row {
    const char* name;
    const char* typed;
    std::vector<const char*> presses;
    const char* shown;
  };
  const Row rows[] = {
      {"Up from the start", "", {"up"}, "2"},
      {"Down at 1 stays", "", {"down"}, "1"},
      {"Up at 19 stays", "19", {"up"}, "19"},
      {"Up twice from 18 stops at 19", "18", {"up", "up"}, "19"},
      {"Down from 19", "19", {"down"}, "18"},
      {"Up key in the box", "5", {"key-up"}, "6"},
      {"Down key in the box", "5", {"key-down"}, "4"},
      {"Down key at 1 stays", "1", {"key-down"}, "1"},
      {"a number outside the range steps from the last", "25", {"up"}, "2"},
      {"twenty-five presses stop at 19", "1", std::vector<const char*>(25, "up"), "19"},
      {"twenty-five presses stop at 1", "19", std::vector<const char*>(25, "down"), "1"},
  };
  RECT arrows{};
  // Clicks go to the upper or lower quarter of the vertical arrows' client area, to hit the up or
  // down half.
  GetClientRect(frm_->updZahyoKei, &arrows);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row starts from position 1, as the window does.
    Enter(frm_->edtZahyoKei, "1");
    UpDownReadPosition(frm_->updZahyoKei);
    // An empty typed text leaves the box at 1. With 25 typed, Up gives 2, because the arrows step
    // from their last position, 1.
    if (*row.typed != '\0') Enter(frm_->edtZahyoKei, row.typed);
    SetFocus(frm_->edtZahyoKei);
    // The step is copied into a std::string so that == compares text rather than pointers.
    for (const std::string step : row.presses) {
      if (step == "up") ClickAt(frm_->updZahyoKei, arrows.right / 2, arrows.bottom / 4);
      if (step == "down") ClickAt(frm_->updZahyoKei, arrows.right / 2, arrows.bottom * 3 / 4);
      if (step == "key-up") PressKeyIn(*frm_, VK_UP);
      if (step == "key-down") PressKeyIn(*frm_, VK_DOWN);
      LetLoopIdle(*frm_);
    }
    EXPECT_EQ(WindowText(frm_->edtZahyoKei), row.shown);
  }
}

TEST_F(MainFrmTest, RunThroughButton) {
  const std::string record = SourceRecord("9");
  const std::string source = WriteSource("source.csv", SourceHeader() + record + "\r\n");
  // Blanks around the names are trimmed for the run too, not only for the enabling rule.
  Enter(frm_->edtSrcFilename, "  " + source + " ");
  Enter(frm_->edtDstFilename, Path("out.mif") + "  ");
  LetLoopIdle(*frm_);
  screen_->Answer(PressKey(VK_RETURN));
  Click(frm_->Button3);

  ExpectOneInformationBox();
  EXPECT_FALSE(screen_->Seen().front().waitCursor);
  // The .mid file gets the source record unchanged, followed by CRLF.
  EXPECT_EQ(ReadBytes(Path("out.mid")), record + "\r\n");
  const std::string mif = ReadBytes(Path("out.mif"));
  // With latitude and longitude chosen, the clause is built with the arrows' starting zone, 1.
  EXPECT_NE(mif.find("CoordSys " + MifCoordSysClause(true, 1) + "\r\n"), std::string::npos);
  EXPECT_TRUE(mif.ends_with("Point 139.50000000 35.50000000\r\n"));
  EXPECT_FALSE(IsWindowVisible(frm_->ProgressBar1));
  // A range of 2 with the position at 1: one record counted against a maximum one larger, as a run
  // ends one short of its maximum.
  EXPECT_EQ(SendMessageA(frm_->ProgressBar1, PBM_GETRANGE, FALSE, 0), 2);
  EXPECT_EQ(SendMessageA(frm_->ProgressBar1, PBM_GETPOS, 0, 0), 1);
  // The run's wait cursor is gone once it ends.
  EXPECT_NE(GetCursor(), LoadCursorA(nullptr, IDC_WAIT));
}

TEST_F(MainFrmTest, KeyOnFocusedButtonRuns) {
  for (const WPARAM key : {WPARAM{VK_SPACE}, WPARAM{VK_RETURN}}) {
    SCOPED_TRACE(key == VK_SPACE ? "Space" : "Enter");
    // Deleting out.mid first means its existence afterwards proves this key made a run.
    std::filesystem::remove(Path("out.mid"));
    const std::size_t before = screen_->Seen().size();
    Enter(frm_->edtSrcFilename, WriteSource("source.csv", OneRecordSource("9")));
    Enter(frm_->edtDstFilename, Path("out.mif"));
    LetLoopIdle(*frm_);
    SetFocus(frm_->Button3);
    ASSERT_EQ(GetFocus(), frm_->Button3);
    screen_->Answer(PressKey(VK_RETURN));
    PressKeyIn(*frm_, key);
    ASSERT_EQ(screen_->Seen().size(), before + 1);
    EXPECT_EQ(screen_->Seen().back().title, kInformationCaption);
    EXPECT_TRUE(std::filesystem::exists(Path("out.mid")));
    // The box gives the focus back to the button.
    EXPECT_EQ(GetFocus(), frm_->Button3);
  }
}

// Enter and Esc elsewhere do nothing: there is no default or cancel button.
TEST_F(MainFrmTest, EnterInABoxStartsNoRun) {
  Enter(frm_->edtSrcFilename, WriteSource("source.csv", OneRecordSource("9")));
  Enter(frm_->edtDstFilename, Path("out.mif"));
  LetLoopIdle(*frm_);
  SetFocus(frm_->edtDstFilename);
  PressKeyIn(*frm_, VK_RETURN);
  PressKeyIn(*frm_, VK_ESCAPE);
  EXPECT_TRUE(screen_->Seen().empty());
  EXPECT_FALSE(std::filesystem::exists(Path("out.mif")));
  // Esc does not close the window either.
  EXPECT_TRUE(IsWindowVisible(frm_->Handle));
}

TEST_F(MainFrmTest, FailingRunIsReported) {
  Enter(frm_->edtSrcFilename, WriteSource("source.csv", OneRecordSource("9")));
  // The destination lies in a folder that does not exist, so the run fails, although the command
  // stays enabled.
  Enter(frm_->edtDstFilename, Path("no-such-folder\\out.mif"));
  LetLoopIdle(*frm_);
  screen_->Answer(PressKey(VK_RETURN));
  Click(frm_->Button3);

  ASSERT_EQ(screen_->Seen().size(), 1u);
  const TSeenModal& report = screen_->Seen().front();
  EXPECT_EQ(report.className, "#32770");
  EXPECT_EQ(report.title, "Pelmora Converter");
  EXPECT_EQ(report.icon, IDI_ERROR);
  // ファイル名の指定が間違っています.
  EXPECT_EQ(report.text,
            "\x83\x74\x83\x40\x83\x43\x83\x8b\x96\xbc\x82\xcc\x8e\x77\x92\xe8\x82\xaa\x8a\xd4\x88\xe1\x82\xc1\x82\xc4"
            "\x82\xa2\x82\xdc\x82\xb7.");
  EXPECT_FALSE(report.waitCursor);
  EXPECT_FALSE(report.stuck);
  EXPECT_FALSE(IsWindowVisible(frm_->ProgressBar1));

  // The program goes on: the command follows the rule again.
  LetLoopIdle(*frm_);
  EXPECT_TRUE(IsWindowVisible(frm_->Handle));
  EXPECT_TRUE(IsWindowEnabled(frm_->Handle));
  // Both names still pass the enabling rule, so the idle step enables the button again.
  EXPECT_TRUE(IsWindowEnabled(frm_->Button3));
}

TEST_F(MainFrmTest, InformationBoxCloses) {
  const struct {
    const char* name;
    TAnswer answer;
  } rows[] = {{"OK", ClickOk()}, {"Enter", PressKey(VK_RETURN)}, {"Esc", PressKey(VK_ESCAPE)}, {"close box", CloseBox()}};
  std::size_t seen = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    screen_->Answer(row.answer);
    // ShowCompletion is called directly, and each row's answer closes the box a different way.
    frm_->ShowCompletion(kConverted);
    ASSERT_EQ(screen_->Seen().size(), ++seen);
    const TSeenModal& box = screen_->Seen().back();
    EXPECT_EQ(box.title, kInformationCaption);
    EXPECT_EQ(box.text, kConverted);
    EXPECT_EQ(box.icon, IDI_INFORMATION);
    EXPECT_FALSE(box.stuck);
  }
}

TEST_F(MainFrmTest, ProgressBeyondSixteenAndTwentyFourBits) {
  // 2^17, 2^25 and 2^40 pass the 16-, 24- and 32-bit limits. The bar's range is capped at INT_MAX,
  // so 2^40 shows 2147483647.
  for (const std::int64_t maximum : {std::int64_t{1} << 17, std::int64_t{1} << 25, std::int64_t{1} << 40}) {
    SCOPED_TRACE(maximum);
    IConversionWindow& window = *frm_;
    window.ShowProgress(maximum);
    EXPECT_TRUE(IsWindowVisible(frm_->ProgressBar1));
    for (int i = 0; i < 3; ++i) window.StepProgress();
    EXPECT_EQ(SendMessageA(frm_->ProgressBar1, PBM_GETRANGE, FALSE, 0),
              static_cast<LRESULT>(std::min<std::int64_t>(maximum, INT_MAX)));
    // Three steps are less than a pixel here: the bar takes them at the repaint.
    window.RepaintWindow();
    // Even with the capped range, the position is the raw count 3, not scaled to the range.
    EXPECT_EQ(SendMessageA(frm_->ProgressBar1, PBM_GETPOS, 0, 0), 3);
    window.HideProgress();
    EXPECT_FALSE(IsWindowVisible(frm_->ProgressBar1));
    // Hiding the bar keeps its last position.
    EXPECT_EQ(SendMessageA(frm_->ProgressBar1, PBM_GETPOS, 0, 0), 3);
  }
}

// The bar draws itself at every new position, at a cost Wine makes high: it is set only when
// the steps reach a new half pixel of its width, at most once a frame (15 ms), and exactly at
// every repaint and at the end.
TEST_F(MainFrmTest, BarIsSetOnlyWhenItsDrawingMoves) {
  struct TSets {
    int count = 0;
    // Counts PBM_SETPOS through the subclass's reference data and passes every message on
    // unchanged.
    static LRESULT CALLBACK Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR self) {
      if (message == PBM_SETPOS) ++reinterpret_cast<TSets*>(self)->count;
      return DefSubclassProc(window, message, wParam, lParam);
    }
  } sets;
  // The subclass has id 1, and its reference data is the address of sets, so it must be removed
  // before sets goes out of scope.
  ASSERT_TRUE(SetWindowSubclass(frm_->ProgressBar1, &TSets::Proc, 1, reinterpret_cast<DWORD_PTR>(&sets)));
  RECT area{};
  GetClientRect(frm_->ProgressBar1, &area);
  const std::int64_t width = area.right - area.left;
  IConversionWindow& window = *frm_;
  struct Row {
    int maximum;
    int steps;  // as a run makes them: one a record, a repaint after every 3000th
    int pause;  // milliseconds between the steps
  };
  // A slow run on a bar wider than its steps, a bar narrower than them, a run that ends
  // short of its maximum by one record as every run does, and steps that would pass the
  // maximum.
  for (const Row row : {Row{10, 10, 20}, Row{5000, 4999, 0}, Row{100000, 99999, 0}, Row{1000, 1200, 0}}) {
    SCOPED_TRACE(row.maximum);
    window.ShowProgress(row.maximum);
    sets.count = 0;
    int repaints = 0;
    for (int step = 1; step <= row.steps; ++step) {
      if (row.pause != 0) Sleep(static_cast<DWORD>(row.pause));
      window.StepProgress();
      // Steps beyond the maximum count as the maximum, so the fourth row's last 200 steps add
      // nothing.
      const int counted = std::min(step, row.maximum);
      const auto shown = static_cast<int>(SendMessageA(frm_->ProgressBar1, PBM_GETPOS, 0, 0));
      // Never ahead; in a run slower than a frame, never half a pixel behind.
      ASSERT_LE(shown, counted);
      if (row.pause != 0) {
        // Half a pixel is maximum / (2 * width) steps, so the lag times 2 * width must stay below
        // maximum. With a maximum of 10, any bar 5 pixels or wider allows no lag at all.
        ASSERT_LT((counted - shown) * 2 * width, row.maximum) << "step " << step;
      }
      // One repaint every 3000 steps, after which the bar must be exact.
      if (step % 3000 == 0) {
        window.RepaintWindow();
        ++repaints;
        ASSERT_EQ(SendMessageA(frm_->ProgressBar1, PBM_GETPOS, 0, 0), counted);
      }
    }
    window.HideProgress();
    EXPECT_EQ(SendMessageA(frm_->ProgressBar1, PBM_GETPOS, 0, 0), std::min(row.steps, row.maximum));
    // At most one set per step, and at most one per half pixel (2 * width), plus one per repaint
    // and one at the end.
    EXPECT_LE(sets.count, std::min<std::int64_t>(row.steps, 2 * width + repaints + 1));
  }
  RemoveWindowSubclass(frm_->ProgressBar1, &TSets::Proc, 1);
}

// A repaint in a run takes no input, but shows the window alive: what another thread sends
// it is answered, as the system's check for a hung window does.
TEST_F(MainFrmTest, RepaintTakesNoInputButAnswersSentMessages) {
  IConversionWindow& window = *frm_;
  window.ShowProgress(10);
  SetFocus(frm_->edtZahyoKei);
  // A posted character is queued input, which the repaint must leave in the queue.
  PostMessageA(frm_->edtZahyoKei, WM_CHAR, '7', 1);
  std::atomic<bool> answered = false;
  // SendMessageTimeoutA from another thread is answered only when this thread takes sent messages,
  // which the repaint must do within the 3000 ms.
  std::thread sender([&] {
    DWORD_PTR result = 0;
    answered = SendMessageTimeoutA(frm_->Handle, WM_NULL, 0, 0, SMTO_NORMAL, 3000, &result) != 0;
  });
  // The other thread waits in its send until this one looks at its queue.
  Sleep(300);
  window.RepaintWindow();
  sender.join();
  EXPECT_TRUE(answered);
  // The zone box still shows 1, and the '7' is still waiting in the queue.
  EXPECT_EQ(WindowText(frm_->edtZahyoKei), "1");
  MSG queued{};
  EXPECT_TRUE(PeekMessageA(&queued, frm_->edtZahyoKei, WM_CHAR, WM_CHAR, PM_NOREMOVE));
  window.HideProgress();
}

TEST_F(MainFrmTest, WaitCursorDuringARun) {
  IConversionWindow& window = *frm_;
  window.BeginWait();
  EXPECT_EQ(GetCursor(), LoadCursorA(nullptr, IDC_WAIT));
  window.EndWait();
  EXPECT_NE(GetCursor(), LoadCursorA(nullptr, IDC_WAIT));
}

TEST_F(MainFrmTest, LogoShowsTheHand) {
  // This is the WM_SETCURSOR the system sends on a mouse move over the client area.
  SendMessageA(frm_->Image1, WM_SETCURSOR, reinterpret_cast<WPARAM>(frm_->Image1), MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
  EXPECT_EQ(GetCursor(), LoadCursorA(nullptr, IDC_HAND));
  // A static control answers HTCLIENT rather than HTTRANSPARENT only with SS_NOTIFY, which lets it
  // receive the mouse.
  EXPECT_EQ(SendMessageA(frm_->Image1, WM_NCHITTEST, 0, 0), HTCLIENT);
}

// Makes `command` the shell's opener of https addresses while it lives, and puts the one
// that was there back afterwards.
class TWebOpener {
public:
  // The previous command is read as a REG_SZ of up to 1024 bytes. If it is absent or larger,
  // previous_ stays empty, and the destructor writes an empty command.
  explicit TWebOpener(const std::string& command) {
    char previous[1024] = {};
    DWORD size = sizeof previous;
    if (RegGetValueA(HKEY_CLASSES_ROOT, kKey, nullptr, RRF_RT_REG_SZ, nullptr, previous, &size) == ERROR_SUCCESS) {
      previous_ = previous;
    }
    Set(command);
  }
  // Restores the command that was read, so the system's opener outlives the test.
  ~TWebOpener() { Set(previous_); }
  TWebOpener(const TWebOpener&) = delete;
  TWebOpener& operator=(const TWebOpener&) = delete;

  void Set(const std::string& command) {
    // The size counts the terminating NUL, as REG_SZ data needs.
    ASSERT_EQ(RegSetKeyValueA(HKEY_CLASSES_ROOT, kKey, nullptr, REG_SZ, command.c_str(),
                              static_cast<DWORD>(command.size() + 1)),
              ERROR_SUCCESS);
  }

private:
  // The default value of this key is the command the shell runs to open an https address.
  static constexpr const char* kKey = "https\\shell\\open\\command";
  std::string previous_;
};

// For the test the shell's opener of web addresses is the probe, which writes down the
// address it was given.
TEST_F(MainFrmTest, LogoOpensMakersPage) {
  EXPECT_EQ(std::string(MakerHomepage()).rfind("https://", 0), 0u);
  const std::string opened = Path("opened.txt");
  char self[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, self, MAX_PATH);
  std::string probe(self);
  // The probe is expected in the folder of the running test executable.
  probe.resize(probe.find_last_of('\\') + 1);
  probe += "pelmora_win32_probe.exe";
  // The shell puts the address in place of %1, and the probe writes it into opened.txt.
  TWebOpener opener('"' + probe + "\" record \"" + opened + "\" \"%1\"");

  // A press and a release over the picture; a press alone is no click.
  SendMessageA(frm_->Image1, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(10, 10));
  LetLoopIdle(*frm_);
  // The pause gives a wrongly started probe time to write its file before the check.
  Sleep(300);
  EXPECT_FALSE(std::filesystem::exists(opened));
  SendMessageA(frm_->Image1, WM_LBUTTONUP, 0, MAKELPARAM(10, 10));
  // Polls for up to 10 seconds, since the probe runs as a separate process.
  for (int i = 0; i < 100 && ReadBytes(opened).empty(); ++i) Sleep(100);
  EXPECT_EQ(ReadBytes(opened), MakerHomepage());

  // With nothing on the system able to open it, nothing is shown.
  opener.Set('"' + Path("no-such-browser.exe") + "\" \"%1\"");
  ClickAt(frm_->Image1, 10, 10);
  LetLoopIdle(*frm_);
  EXPECT_TRUE(screen_->Seen().empty());
  EXPECT_TRUE(IsWindowVisible(frm_->Handle));
}

TEST_F(MainFrmTest, ClosingEndsTheLoopWithExitCodeZero) {
  PostMessageA(frm_->Handle, WM_CLOSE, 0, 0);
  // WM_CLOSE destroys the window, and the loop must end with exit code 0 and clear the form's
  // Handle.
  const int exitCode = RunMessageLoop(frm_->Handle, [this] { frm_->IdleStep(); });
  EXPECT_EQ(exitCode, 0);
  EXPECT_EQ(frm_->Handle, nullptr);
}

}  // namespace
