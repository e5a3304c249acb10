// The Win32 window as it opens, its keyboard, its settings round trip and
// what it does with the driver's reports, under Wine or on Windows.
#include <gtest/gtest.h>
#include <windows.h>

#include <commctrl.h>
#include <shellapi.h>
#include <shlobj.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

#include "funkce/funkce.h"
#include "main/WindowDescription.h"
#include "main/win32/MainForm.h"
#include "tests/main/WindowCases.h"
#include "tests/main/win32/WindowFixture.h"

// Opens the real window and works it with messages, key strokes and direct calls to the IWriteView
// methods through which a write reports, then reads the result back from the controls and the
// files. OpenForm creates the window without showing it; tests that depend on focus, keys or boxes
// use OpenShownForm. Boxes run their own modal loop, so a TBoxCloser must be in place before one
// is provoked. The parameterised tests take their rows partly from here and partly from the shared
// window cases.
const int kDeviceGoneError = ERROR_DEVICE_NOT_CONNECTED;

namespace {

// GetWindowRect gives screen coordinates, which change with the window's position. MapWindowPoints
// turns them into the parent's client coordinates, taking the RECT as two points, which its four
// consecutive LONGs allow.
RECT ClientRectOf(HWND control) {
  RECT r;
  GetWindowRect(control, &r);
  MapWindowPoints(nullptr, GetParent(control), reinterpret_cast<POINT*>(&r), 2);
  return r;
}

// What one control must look like before the window is first shown. A null FontFace ends the check
// before the font is queried.
struct ControlRow {
  TControl Control;
  const wchar_t* ClassName;
  RECT Bounds;       // left, top, right, bottom in the client area
  const char* Text;  // a drop-down list's: its selection
  bool Visible;
  bool Enabled;
  const char* FontFace;  // none: the control draws no text
  int FontHeight;        // as the font was asked for: negative, the character height
};

std::ostream& operator<<(std::ostream& os, const ControlRow& row) {
  return os << Describe(row.Control).Name;
}

class ControlTest : public WindowFixture, public ::testing::WithParamInterface<ControlRow> {};

TEST_P(ControlTest, OpensAsDescribed) {
  const ControlRow& row = GetParam();
  TMainForm& form = OpenForm();
  // The handle comes from the form, and the parent check confirms that the control sits directly
  // on the window, which the client coordinates of the row rely on.
  HWND control = form.ControlHandle(row.Control);
  ASSERT_NE(control, nullptr);
  EXPECT_EQ(GetParent(control), form.Handle());
  wchar_t className[64] = {};
  GetClassNameW(control, className, 64);
  EXPECT_STREQ(className, row.ClassName);
  // A drop-down list's window is as high as the closed box; its list is a window of its own.
  const RECT bounds = ClientRectOf(control);
  EXPECT_EQ(bounds.left, row.Bounds.left);
  EXPECT_EQ(bounds.top, row.Bounds.top);
  EXPECT_EQ(bounds.right, row.Bounds.right);
  EXPECT_EQ(bounds.bottom, row.Bounds.bottom);
  EXPECT_EQ(TextOf(control), row.Text);
  // Reads the control's own style bit, because IsWindowVisible also asks the parents and would be
  // false for every control while the window is not shown.
  EXPECT_EQ((GetWindowLongW(control, GWL_STYLE) & WS_VISIBLE) != 0, row.Visible);
  EXPECT_EQ(IsWindowEnabled(control) != FALSE, row.Enabled);
  if (!row.FontFace) return;  // draws no text
  LOGFONTW font{};
  // A control that was given no font answers WM_GETFONT with null. GetObjectW then fails and the
  // assertion stops the test before an empty LOGFONTW is compared.
  ASSERT_TRUE(GetObjectW(reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0)),
                         sizeof font, &font));
  EXPECT_EQ(win32::Narrow(font.lfFaceName), row.FontFace);
  // Negative heights measure the characters without the internal leading. At 96 dots per inch, -12
  // is 9 points and -11 is 8 points rounded.
  EXPECT_EQ(font.lfHeight, row.FontHeight);
  EXPECT_EQ(font.lfCharSet, EASTEUROPE_CHARSET);
}

// The bounds hold edges, not sizes: the write button from 176 to 273 is 97 wide. Two rows differ
// from the rest in state, as the cancel button starts disabled and the gauge starts hidden. The
// status bar ends at 275 and 111, the client area's own corner.
INSTANTIATE_TEST_SUITE_P(
    Window, ControlTest,
    ::testing::Values(
        ControlRow{TControl::Label1,
                   L"Static",
                   {8, 12, 74, 27},
                   "Sériový port:",
                   true,
                   true,
                   "Arial",
                   -12},
        ControlRow{TControl::Cmb_ComPort,
                   L"ComboBox",
                   {80, 10, 153, 31},
                   "Com 1",
                   true,
                   true,
                   "MS Sans Serif",
                   -11},
        ControlRow{TControl::Btn_ZapsatProgram,
                   L"Button",
                   {176, 8, 273, 33},
                   "Zapsat &program",
                   true,
                   true,
                   "Arial",
                   -12},
        ControlRow{TControl::Btn_Prerusit,
                   L"Button",
                   {176, 40, 273, 65},
                   "Z&rušit zápis",
                   true,
                   false,
                   "Arial",
                   -12},
        ControlRow{TControl::Gau_Prubeh,
                   L"TGauge",
                   {8, 48, 153, 60},
                   "",
                   false,
                   true,
                   "MS Sans Serif",
                   -11},
        ControlRow{TControl::Lbl_VyrobniCislo,
                   L"Static",
                   {48, 72, 125, 85},
                   "",
                   true,
                   true,
                   "MS Sans Serif",
                   -11},
        ControlRow{TControl::Lbl_DatumVyroby,
                   L"Static",
                   {152, 72, 235, 85},
                   "",
                   true,
                   true,
                   "MS Sans Serif",
                   -11},
        ControlRow{TControl::hhALed1, L"TALed", {256, 72, 272, 88}, "", true, true, nullptr, 0},
        ControlRow{TControl::StatusBar,
                   STATUSCLASSNAMEW,
                   {0, 92, 275, 111},
                   "",
                   true,
                   true,
                   "MS Sans Serif",
                   -11}),
    [](const ::testing::TestParamInfo<ControlRow>& row) {
      return std::string(Describe(row.param.Control).Name);
    });

using MainFormTest = WindowFixture;

TEST_F(MainFormTest, CaptionCarriesTheVersionWithoutABlank) {
  EXPECT_EQ(TextOf(OpenForm().Handle()), "DORU - update programu v1.2");
}

// Checks the client size and frame style before showing, then the position afterwards, when the
// window stands where the user sees it.
TEST_F(MainFormTest, WindowHasAFixedClientAreaNoMaximiseAndOpensCentred) {
  TMainForm& form = OpenForm();
  RECT client;
  GetClientRect(form.Handle(), &client);
  EXPECT_EQ(client.right, 275);
  EXPECT_EQ(client.bottom, 111);
  const LONG style = GetWindowLongW(form.Handle(), GWL_STYLE);
  EXPECT_TRUE(style & WS_MINIMIZEBOX);
  EXPECT_TRUE(style & WS_SYSMENU);
  EXPECT_FALSE(style & WS_MAXIMIZEBOX);
  EXPECT_FALSE(style & WS_THICKFRAME);

  form.Show(SW_SHOWNORMAL);
  MONITORINFO monitor{};
  // GetMonitorInfoW fails unless the size is filled in first.
  monitor.cbSize = sizeof monitor;
  GetMonitorInfoW(MonitorFromWindow(form.Handle(), MONITOR_DEFAULTTOPRIMARY), &monitor);
  RECT r;
  GetWindowRect(form.Handle(), &r);
  // Left plus right is twice the centre, so a tolerance of 2 allows one pixel. With a work area
  // from 0 to 1920, a window from 819 to 1100 gives 1919 against 1920 and passes. The work area is
  // used, so the taskbar does not count.
  EXPECT_LE(std::abs((r.left + r.right) - (monitor.rcWork.left + monitor.rcWork.right)), 2);
  EXPECT_LE(std::abs((r.top + r.bottom) - (monitor.rcWork.top + monitor.rcWork.bottom)), 2);
}

TEST_F(MainFormTest, PortListHoldsNinePortsAndAllowsNoTyping) {
  TMainForm& form = OpenForm();
  // The list kinds are values in the two lowest bits, not separate flags: 1 is simple, 2 is
  // drop-down and 3 is the drop-down list. Masking with 3 and comparing is what rules out the two
  // kinds with an edit field.
  EXPECT_EQ(GetWindowLongW(form.Cmb_ComPort, GWL_STYLE) & 3, CBS_DROPDOWNLIST);
  ASSERT_EQ(SendMessageW(form.Cmb_ComPort, CB_GETCOUNT, 0, 0), 9);
  for (int i = 0; i < 9; ++i) {
    wchar_t item[16] = {};
    SendMessageW(form.Cmb_ComPort, CB_GETLBTEXT, static_cast<WPARAM>(i),
                 reinterpret_cast<LPARAM>(item));
    // The list counts from zero and the ports from one, so index 0 must read "Com 1".
    EXPECT_EQ(win32::Narrow(item), "Com " + std::to_string(i + 1));
  }
}

TEST_F(MainFormTest, StatusBarHasThreeEmptyPanelsReachingTheRightEdge) {
  TMainForm& form = OpenForm();
  int edges[4] = {};
  // Room is given for four edges, although three are expected. The return value is the number of
  // parts, and an edge of -1 means that the part reaches the right border.
  ASSERT_EQ(SendMessageW(form.StatusBar, SB_GETPARTS, 4, reinterpret_cast<LPARAM>(edges)), 3);
  EXPECT_EQ(edges[0], 80);
  EXPECT_EQ(edges[1], 180);
  EXPECT_EQ(edges[2], -1);
  // The low word holds the text length and the high word the drawing style, so only the low word
  // may be compared with 0.
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(LOWORD(SendMessageW(form.StatusBar, SB_GETTEXTLENGTHW, static_cast<WPARAM>(i), 0)),
              0);
}

// Blink is already on while the value is off: the LED is prepared to blink but stays dark until a
// confirmation switches it on.
TEST_F(MainFormTest, OpensIdle) {
  TMainForm& form = OpenForm();
  ASSERT_NE(form.Driver(), nullptr);
  EXPECT_FALSE(form.Driver()->Running());
  EXPECT_EQ(form.Gau_Prubeh.Progress(), 0);
  EXPECT_FALSE(form.hhALed1.Value());
  EXPECT_FALSE(form.hhALed1.Lit());
  EXPECT_TRUE(form.hhALed1.Blink());
  EXPECT_EQ(form.hhALed1.BlinkInterval(), 75);
  EXPECT_EQ(form.Driver()->Files().LogFile, Folder() + "DazeDuzaro.log");
}

TEST_F(MainFormTest, FocusStartsOnTheWriteButtonAndTabsThroughCancelAndPort) {
  TMainForm& form = OpenShownForm();
  EXPECT_EQ(GetFocus(), form.Btn_ZapsatProgram);
  // Cancel is enabled only during a write; enabled here so it can take focus.
  EnableWindow(form.Btn_Prerusit, TRUE);
  HWND at = form.Btn_ZapsatProgram;
  // GetNextDlgTabItem passes over disabled controls, which is why cancel was enabled above. The
  // third step must return to the write button, proving that no further control takes part in the
  // tab order.
  for (HWND next : {form.Btn_Prerusit, form.Cmb_ComPort, form.Btn_ZapsatProgram}) {
    at = GetNextDlgTabItem(form.Handle(), at, FALSE);
    EXPECT_EQ(at, next);
  }
}

// Alt+P presses the write button: with no image the write is refused.
TEST_F(MainFormTest, AltPStartsAWrite) {
  TMainForm& form = OpenShownForm();
  TBoxCloser closer;
  // Bit 29 of the last parameter says that Alt is held, as in a real key message. PreTranslate
  // must report the message as handled, or it would be dispatched a second time.
  MSG altP{form.Btn_ZapsatProgram, WM_SYSCHAR, 'p', 0x20000000, 0, {}};
  ASSERT_TRUE(form.PreTranslate(altP));
  ASSERT_TRUE(PumpUntil([&] { return !closer.Seen.empty(); }, 5000, &form));
  EXPECT_EQ(closer.Seen[0].Title, "Chyba");
  EXPECT_EQ(closer.Seen[0].Text, "Zdrojový soubor neexistuje!");
}

// Drops files on the window as Explorer does: a DROPFILES block of wide,
// null-terminated paths, the window owning it from then on.
void DropFiles(HWND window, const std::vector<std::wstring>& paths) {
  // Every path ends with a null and one more null ends the list. A single path "a" gives three
  // characters, or six bytes, behind the DROPFILES header.
  std::wstring list;
  for (const std::wstring& path : paths) list += path + L'\0';
  list += L'\0';
  const std::size_t bytes = sizeof(DROPFILES) + list.size() * sizeof(wchar_t);
  // GHND gives movable memory filled with zeros, so the fields of the header not set below, the
  // drop point among them, are zero.
  HGLOBAL memory = GlobalAlloc(GHND, bytes);
  ASSERT_NE(memory, nullptr);
  auto* drop = static_cast<DROPFILES*>(GlobalLock(memory));
  // The offset of the list counted from the start of the block, hence the size of the header. With
  // fWide set, the list is read as UTF-16.
  drop->pFiles = sizeof(DROPFILES);
  drop->fWide = TRUE;
  std::memcpy(reinterpret_cast<char*>(drop) + sizeof(DROPFILES), list.data(),
              list.size() * sizeof(wchar_t));
  GlobalUnlock(memory);
  // The memory is not freed here, since the receiving window owns it after the message. Sending
  // instead of posting means the drop has been handled on return.
  SendMessageW(window, WM_DROPFILES, reinterpret_cast<WPARAM>(memory), 0);
}

// A file dropped on the window is the image the next write takes: with none
// in the program folder, the write now gets past the image to the port.
TEST_F(MainFormTest, ADroppedFileIsTheImageOfTheNextWrite) {
  TMainForm& form = OpenShownForm();
  EXPECT_TRUE(GetWindowLongW(form.Handle(), GWL_EXSTYLE) & WS_EX_ACCEPTFILES);
  // Named in UTF-16: a narrow name would go through the system's code page.
  const std::filesystem::path image = folder_ / L"nový obraz.enc";
  std::ofstream(image, std::ios::binary) << std::string(256, '\x5a');
  // The folder's path may contain forward slashes, whereas a real drop brings backslashes. Two
  // files are dropped next, and the first must win although the second does not exist.
  std::wstring dropped = image.wstring();
  std::replace(dropped.begin(), dropped.end(), L'/', L'\\');
  DropFiles(form.Handle(), {dropped, (folder_ / L"druhý.enc").wstring()});
  EXPECT_EQ(form.Driver()->ImagePath(), Folder() + "nový obraz.enc");

  // Clears the selection so that the write has to stop at the port. The port warning, instead of
  // the missing image box, is the evidence that the dropped file was accepted.
  SendMessageW(form.Cmb_ComPort, CB_SETCURSEL, static_cast<WPARAM>(-1), 0);
  TBoxCloser closer;
  form.Btn_ZapsatProgramClick();
  ASSERT_TRUE(PumpUntil([&] { return !closer.Seen.empty(); }, 5000, &form));
  EXPECT_EQ(closer.Seen[0].Text, "Daný sériový port neexistuje nebo se právě používá !");
}

// A disabled button cannot act on the keyboard, so focus has to move to the button that is now
// usable, in both directions.
TEST_F(MainFormTest, RunStateSwitchesTheButtonsAndTheFocusFollows) {
  TMainForm& form = OpenShownForm();
  IWriteView& view = form;
  view.RunStateChanged(true);
  EXPECT_FALSE(IsWindowEnabled(form.Btn_ZapsatProgram));
  EXPECT_TRUE(IsWindowEnabled(form.Btn_Prerusit));
  EXPECT_EQ(GetFocus(), form.Btn_Prerusit);
  view.RunStateChanged(false);
  EXPECT_TRUE(IsWindowEnabled(form.Btn_ZapsatProgram));
  EXPECT_FALSE(IsWindowEnabled(form.Btn_Prerusit));
  EXPECT_EQ(GetFocus(), form.Btn_ZapsatProgram);
}

// The window is not shown, so visibility is read from the style bit. Starting must show the gauge
// at 0 of 44, and progress 11 then makes 25 percent.
TEST_F(MainFormTest, GaugeFollowsTheDriver) {
  TMainForm& form = OpenForm();
  IWriteView& view = form;
  view.GaugeStarted(44, 4);
  EXPECT_TRUE(GetWindowLongW(form.Gau_Prubeh.Handle(), GWL_STYLE) & WS_VISIBLE);
  EXPECT_EQ(form.Gau_Prubeh.MaxValue(), 44);
  EXPECT_EQ(form.Gau_Prubeh.Progress(), 0);
  view.GaugeProgress(11);
  EXPECT_EQ(form.Gau_Prubeh.PercentDone(), 25);
  view.GaugeHidden();
  EXPECT_FALSE(GetWindowLongW(form.Gau_Prubeh.Handle(), GWL_STYLE) & WS_VISIBLE);
}

// A tab aligns text in a status bar and an ampersand marks a mnemonic in other controls. Both must
// come back unchanged, and panel 0 must stay empty.
TEST_F(MainFormTest, IdentificationTextIsShownAsItCame) {
  TMainForm& form = OpenForm();
  IWriteView& view = form;
  view.StatusText(1, "Výr.č.\t12&3");
  view.StatusText(2, "Datum");
  wchar_t text[64] = {};
  SendMessageW(form.StatusBar, SB_GETTEXTW, 1, reinterpret_cast<LPARAM>(text));
  EXPECT_EQ(win32::Narrow(text), "Výr.č.\t12&3");
  SendMessageW(form.StatusBar, SB_GETTEXTW, 2, reinterpret_cast<LPARAM>(text));
  EXPECT_EQ(win32::Narrow(text), "Datum");
  EXPECT_EQ(LOWORD(SendMessageW(form.StatusBar, SB_GETTEXTLENGTHW, 0, 0)), 0);
}

// The first confirmation lights the LED and the second finds it still on, so together they give
// one timer tick. Once the LED has gone off, a third confirmation must light it again.
TEST_F(MainFormTest, TwoConfirmationsWhileLitGiveOneFlash) {
  TMainForm& form = OpenForm();
  IWriteView& view = form;
  int ticks = 0;
  // Counts the ticks and then calls the form's own handler, without which the LED would stay on
  // and the wait below would fail.
  form.hhALed1.SetOnTimer([&] {
    ++ticks;
    form.hhALed1Timer();
  });
  view.SubpageConfirmed(0, 0, 2);
  EXPECT_TRUE(IsWindowEnabled(form.hhALed1.Handle()));
  EXPECT_TRUE(form.hhALed1.Lit());
  view.SubpageConfirmed(0, 1, 2);
  EXPECT_TRUE(form.hhALed1.Value());

  ASSERT_TRUE(PumpUntil([&] { return !form.hhALed1.Value(); }, 2000));
  EXPECT_FALSE(IsWindowEnabled(form.hhALed1.Handle()));
  EXPECT_FALSE(form.hhALed1.Lit());
  EXPECT_FALSE(form.hhALed1.BlinkTimerActive());
  // Longer than two blink intervals of 75, so a timer left running would raise the count above
  // one.
  Pump(200);
  EXPECT_EQ(ticks, 1);

  view.SubpageConfirmed(0, 2, 2);
  EXPECT_TRUE(IsWindowEnabled(form.hhALed1.Handle()));
  EXPECT_TRUE(form.hhALed1.Lit());
}

// --- message boxes ----------------------------------------------------------

class BoxTest : public WindowFixture, public ::testing::WithParamInterface<TBoxCase> {};

// Report returns only after the closer has dismissed the box, so Seen can be read at once. A modal
// box disables its owner while it is open; the last check makes sure the window is usable again.
TEST_P(BoxTest, IsModalToTheWindowWithOneOkCentredOnTheScreen) {
  const TBoxCase& row = GetParam();
  TMainForm& form = OpenShownForm();
  TBoxCloser closer;
  row.Report(form);
  ASSERT_EQ(closer.Seen.size(), 1u);
  EXPECT_EQ(closer.Seen[0].Title, row.Title);
  EXPECT_EQ(closer.Seen[0].Text, row.Text);
  EXPECT_TRUE(closer.Seen[0].Centred);
  EXPECT_TRUE(IsWindowEnabled(form.Handle()));
}

INSTANTIATE_TEST_SUITE_P(Kinds, BoxTest, ::testing::ValuesIn(kBoxCases), CaseName<TBoxCase>);

// A box's modal loop runs the write on: a report that comes while the
// log-failure box is open (the write's end) waits until that box is closed,
// so no box opens over another and hides it.
TEST_F(MainFormTest, ABoxReportedWhileOneIsOpenWaitsForIt) {
  TMainForm& form = OpenShownForm();
  IWriteView& view = form;
  TBoxCloser closer;
  int mostOpen = 0;
  bool reported = false;
  // Called for each box while it is still open. The boxes are counted before the write's end is
  // reported, so a box opened on top of the first would show up as two in the next call.
  closer.BeforeClosing = [&] {
    int open = 0;
    // The callback is a plain function without captures, so the counter travels through the LPARAM
    // as a pointer.
    EnumThreadWindows(
        GetCurrentThreadId(),
        [](HWND window, LPARAM count) -> BOOL {
          if (IsOpenBox(window)) ++*reinterpret_cast<int*>(count);
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&open));
    if (open > mostOpen) mostOpen = open;
    // Only the first box reports the end of the write. Without the flag the success box would
    // report it again and boxes would keep coming.
    if (!reported) {
      reported = true;
      view.WriteEnded(TWriteEnd::Completed, "", 0);
    }
  };
  view.LogWriteFailed("No space left on device");
  // Both boxes have been handled by the time LogWriteFailed returns, as nothing is pumped in
  // between.
  ASSERT_EQ(closer.Seen.size(), 2u);
  EXPECT_EQ(closer.Seen[0].Text, "Chyba při zápisu do logovacího souboru!");
  EXPECT_EQ(closer.Seen[1].Text, "Program byl úpěšně nahrán do regulátoru!");
  EXPECT_EQ(mostOpen, 1);
  EXPECT_TRUE(IsWindowEnabled(form.Handle()));
}

// --- the saved port ---------------------------------------------------------

class SettingsTest : public WindowFixture, public ::testing::WithParamInterface<TSettingsCase> {};

// Covers the whole round trip: the selection at opening comes from the file, the row may change
// it, and closing writes it back. A row without a file starts from an empty setting.
TEST_P(SettingsTest, PortIsRestoredAtOpenAndSavedAtClose) {
  const TSettingsCase& row = GetParam();
  if (row.Ini) WriteFile("DazeDuzaro.ini", *row.Ini);
  TMainForm& form = OpenForm();
  EXPECT_EQ(SendMessageW(form.Cmb_ComPort, CB_GETCURSEL, 0, 0), row.SelectedAtOpen);
  // -2 means that the row leaves the selection alone. It cannot be -1, because that is a choice of
  // its own and clears the list.
  if (row.Choose != -2)
    SendMessageW(form.Cmb_ComPort, CB_SETCURSEL, static_cast<WPARAM>(row.Choose), 0);
  form.Show(SW_SHOWNORMAL);
  EXPECT_TRUE(Close(form));

  const TSettingValue saved =
      ReadSetting(Folder() + "DazeDuzaro.ini", "ComPort", "Cislo", std::int32_t{-100}, skInteger);
  EXPECT_EQ(std::get<std::int32_t>(saved), row.Saved);
  if (row.Ini) {
    // The line belonging to another setting must survive, so saving the port may not replace the
    // file as a whole with its own entry.
    EXPECT_NE(ReadFile("DazeDuzaro.ini").find(kOtherSettingLine), std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, SettingsTest, ::testing::ValuesIn(kSettingsCases),
                         CaseName<TSettingsCase>);

TEST_F(MainFormTest, ClosingWhileIdleLogsNothingAndLeavesNothingToClick) {
  TMainForm& form = OpenForm();
  form.Show(SW_SHOWNORMAL);
  // The handle is copied first, so that after closing the test can ask the system whether that
  // very button still exists.
  HWND write = form.Btn_ZapsatProgram;
  EXPECT_TRUE(Close(form));
  EXPECT_FALSE(IsWindow(write));
  EXPECT_FALSE(Exists("DazeDuzaro.log"));
  EXPECT_TRUE(Exists("DazeDuzaro.ini"));
  // The lock that guarded the settings' rewrite goes with it.
  EXPECT_FALSE(Exists(".DazeDuzaro.ini.lock"));
}

TEST_F(MainFormTest, EndOfSessionClosesTheWindowAndSavesThePort) {
  WriteFile("DazeDuzaro.ini", "[ComPort]\r\nCislo=3\r\n");
  TMainForm& form = OpenForm();
  form.Show(SW_SHOWNORMAL);
  SendMessageW(form.Cmb_ComPort, CB_SETCURSEL, 4, 0);
  // Once WM_ENDSESSION has been handled the process may be ended at any time. The port must
  // therefore be saved within the message, and the checks follow without pumping. Index 4 is
  // stored as 5 in place of the 3 in the file.
  SendMessageW(form.Handle(), WM_ENDSESSION, TRUE, 0);
  EXPECT_FALSE(form.Open());
  EXPECT_NE(ReadFile("DazeDuzaro.ini").find("Cislo=5"), std::string::npos);
}

// Alt+F4 as the system delivers it: the close command that the key posts, with
// the keys let go while the settings box is open.
TEST_F(MainFormTest, AltF4WithASettingsBoxClosesTheWindow) {
  TMainForm& form = OpenShownForm();
  std::filesystem::create_directory(Path("DazeDuzaro.ini"));
  TBoxCloser closer;
  constexpr LPARAM kAltDown = 0x20000000;
  // The last parameter is built like a real one: repeat count 1, scan code 0x3E for F4 or 0x38 for
  // Alt from bit 16, bit 29 for Alt held, and the two top bits on release. All three messages are
  // queued before any is handled, so the releases are still waiting when the box opens.
  PostMessageW(form.Btn_ZapsatProgram, WM_SYSKEYDOWN, VK_F4, kAltDown | (0x3E << 16) | 1);
  PostMessageW(form.Btn_ZapsatProgram, WM_SYSKEYUP, VK_F4,
               kAltDown | 0xC0000000 | (0x3E << 16) | 1);
  PostMessageW(form.Btn_ZapsatProgram, WM_KEYUP, VK_MENU, 0xC0000000 | (0x38 << 16) | 1);
  EXPECT_TRUE(PumpUntil([&] { return !form.Open(); }, 5000, &form));
  ASSERT_EQ(closer.Seen.size(), 1u);
  EXPECT_EQ(closer.Seen[0].Title, "Chyba");
}

// A failed save may be reported but must not keep the window open. The message has to name the
// file, so that the user knows which one could not be written.
TEST_F(MainFormTest, UnwritableSettingsAreReportedAndTheWindowStillCloses) {
  TMainForm& form = OpenShownForm();
  // A folder where the settings file should be cannot be written as a file.
  std::filesystem::create_directory(Path("DazeDuzaro.ini"));
  TBoxCloser closer;
  EXPECT_TRUE(Close(form));
  ASSERT_EQ(closer.Seen.size(), 1u);
  EXPECT_EQ(closer.Seen[0].Title, "Chyba");
  EXPECT_NE(closer.Seen[0].Text.find("DazeDuzaro.ini"), std::string::npos) << closer.Seen[0].Text;
}

}  // namespace
