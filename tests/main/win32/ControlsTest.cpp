// The Win32 window's own parts on their own: the gauge, the message box
// styles and the text conversion.
#include <gtest/gtest.h>
#include <windows.h>

#include <ostream>
#include <string>

#include "funkce/SystemText_win32.h"
#include "main/win32/Gauge.h"
#include "main/win32/MessageBoxes.h"

namespace {

// Calls the parts directly, without the main form. Styles and texts are compared by return value;
// as whole styles must match, a plain message is proved to carry no icon. The gauge is wrapped
// around a bare popup that the test creates and destroys itself, then given a maximum and a
// progress to read back.
TEST(MessageBoxStyleTest, EachKindHasOneOkAndItsIcon) {
  EXPECT_EQ(MessageBoxStyle(TBoxKind::Error), static_cast<UINT>(MB_OK | MB_ICONERROR));
  EXPECT_EQ(MessageBoxStyle(TBoxKind::Warning), static_cast<UINT>(MB_OK | MB_ICONWARNING));
  EXPECT_EQ(MessageBoxStyle(TBoxKind::Message), static_cast<UINT>(MB_OK));
}

// The accented letters take several bytes in UTF-8 but one UTF-16 unit each, so a byte-by-byte
// conversion would fail.
TEST(TextTest, CzechTextsRoundTrip) {
  const std::string text = "Zrušit zápis: Přístup odepřen. ÚŮ";
  EXPECT_EQ(win32::Widen(text), L"Zrušit zápis: Přístup odepřen. ÚŮ");
  EXPECT_EQ(win32::Narrow(win32::Widen(text)), text);
  EXPECT_EQ(win32::Widen(""), L"");
}

struct GaugeRow {
  const char* Name;
  int MaxValue;
  int Progress;
  int ShownProgress;
  int Percent;
};

std::ostream& operator<<(std::ostream& os, const GaugeRow& row) {
  return os << row.Name;
}

class GaugeTest : public ::testing::TestWithParam<GaugeRow> {};

// The maximum is set first, since progress is held between 0 and it: 12 of 10 becomes 10.
// Percentages round down, 2 of 3 giving 66, and a maximum of 0 yields 0.
TEST_P(GaugeTest, KeepsItsProgressWithinItsMaximum) {
  const GaugeRow& row = GetParam();
  HWND window = CreateWindowExW(0, L"TGauge", L"", WS_POPUP, 0, 0, 145, 12, nullptr, nullptr,
                                GetModuleHandleW(nullptr), nullptr);
  ASSERT_NE(window, nullptr);
  TGauge gauge(window);
  gauge.SetMaxValue(row.MaxValue);
  gauge.SetProgress(row.Progress);
  EXPECT_EQ(gauge.Progress(), row.ShownProgress);
  EXPECT_EQ(gauge.PercentDone(), row.Percent);
  DestroyWindow(window);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, GaugeTest,
    ::testing::Values(GaugeRow{"Quarter", 44, 11, 11, 25}, GaugeRow{"RoundsDown", 3, 2, 2, 66},
                      GaugeRow{"AboveTheMaximum", 10, 12, 10, 100},
                      GaugeRow{"Negative", 10, -1, 0, 0}, GaugeRow{"NoMaximum", 0, 5, 0, 0},
                      GaugeRow{"WholeWrite", 1600, 1600, 1600, 100}),
    [](const ::testing::TestParamInfo<GaugeRow>& row) { return std::string(row.param.Name); });

}  // namespace
