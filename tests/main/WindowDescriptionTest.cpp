// The window description and its boxes on their own, as both windows show
// them: no toolkit, no window.
#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#endif

#include <cerrno>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "main/WindowBoxes.h"
#include "main/WindowDescription.h"
#include "platform/Cp1250.h"

namespace {

// One report and the box it must give. Report is called inside the test, not when the table is
// built, and as a plain function pointer it takes only lambdas that capture nothing.
struct BoxRow {
  const char* Name;
  std::optional<TBox> (*Report)();
  // With no kind, Text is not compared either.
  std::optional<TBoxKind> Kind;  // none: no box
  const char* Text;
};

// GoogleTest finds this by argument lookup and prints the case's name in a failure instead of the
// row's raw bytes.
std::ostream& operator<<(std::ostream& os, const BoxRow& row) {
  return os << row.Name;
}

// Builds a refusal with the device before the reason, whereas the struct takes the reason second
// and the device last. The port error is Busy for all of them, so differences between the boxes
// come from the kind, the device, the reason and the error number passed beside the refusal.
TWriteRefusal Refusal(TRefusalKind kind, std::string device = "", std::string reason = "") {
  return {kind, std::move(reason), TPortError::Busy, std::move(device)};
}

// The fixture holds no state, since the boxes are made by free functions.
class BoxTest : public ::testing::TestWithParam<BoxRow> {};

// Compares kind and text only; the title follows from the kind and has its own test below.
TEST_P(BoxTest, SaysWhatTheOperatorIsTold) {
  const BoxRow& row = GetParam();
  const std::optional<TBox> box = row.Report();
  // This has to stop the test on a mismatch: a box where none is expected would otherwise lead to
  // reading an empty Kind below.
  ASSERT_EQ(box.has_value(), row.Kind.has_value());
  if (!box) return;
  EXPECT_EQ(box->Kind, *row.Kind);
  EXPECT_EQ(box->Text, row.Text);
}

// A port that does not open is told by its errno on Linux; the Windows port
// gives no number for it, and its box keeps the system's own (local) words.
#ifdef _WIN32
constexpr int kDeniedError = 0;
// With error number 0 the refusal's own reason is kept word for word after the device.
constexpr const char* kDeniedText =
    "Daný sériový port neexistuje nebo se právě používá !\n/dev/ttyUSB0: Permission denied";
#else
// A number the table knows replaces the reason, so "Permission denied" must not appear in the text
// below.
constexpr int kDeniedError = EACCES;
constexpr const char* kDeniedText =
    "Daný sériový port neexistuje nebo se právě používá !\n/dev/ttyUSB0: přístup odepřen";
#endif

// A lambda converts to the Report pointer only if it returns exactly std::optional<TBox>. That is
// why the boxes that always exist are wrapped in std::optional, while EndBox is returned as it is:
// it may give no box, as for Cancelled.
INSTANTIATE_TEST_SUITE_P(
    Reports, BoxTest,
    ::testing::Values(
        BoxRow{"NoPort", [] { return std::optional(RefusalBox(Refusal(TRefusalKind::NoPort), 0)); },
               TBoxKind::Warning, "Daný sériový port neexistuje nebo se právě používá !"},
        BoxRow{"PortBusy",
               [] {
                 // Device and reason are joined as "device: reason" on a second line under the
                 // fixed warning.
                 return std::optional(RefusalBox(
                     Refusal(TRefusalKind::PortUnavailable, "\\\\.\\COM3", "Přístup odepřen."), 0));
               },
               TBoxKind::Warning,
               "Daný sériový port neexistuje nebo se právě používá !\n\\\\.\\COM3: Přístup "
               "odepřen."},
        // The system's number told in Czech from the lost port's table, not its English words.
        BoxRow{"PortDenied",
               [] {
                 // The same call serves both systems; the constants above choose whether the
                 // reason or the Czech wording of the number is expected.
                 return std::optional(RefusalBox(
                     Refusal(TRefusalKind::PortUnavailable, "/dev/ttyUSB0", "Permission denied"),
                     kDeniedError));
               },
               TBoxKind::Warning, kDeniedText},
        BoxRow{"PortUnavailableNoDevice",
               [] {
                 // Without a device the second line is the reason alone, with no leading colon.
                 return std::optional(
                     RefusalBox(Refusal(TRefusalKind::PortUnavailable, "", "no settings"), 0));
               },
               TBoxKind::Warning,
               "Daný sériový port neexistuje nebo se právě používá !\nno settings"},
        BoxRow{"ImageMissing",
               [] { return std::optional(RefusalBox(Refusal(TRefusalKind::ImageMissing), 0)); },
               TBoxKind::Error, "Zdrojový soubor neexistuje!"},
        BoxRow{"ImageWrongSize",
               [] { return std::optional(RefusalBox(Refusal(TRefusalKind::ImageWrongSize), 0)); },
               TBoxKind::Error, "Nesprávná velikost zdrojového souboru!"},
        BoxRow{"ImageEmpty",
               [] { return std::optional(RefusalBox(Refusal(TRefusalKind::ImageEmpty), 0)); },
               TBoxKind::Error, "Nesprávná velikost zdrojového souboru!"},
        BoxRow{"ImageUnreadable",
               [] { return std::optional(RefusalBox(Refusal(TRefusalKind::ImageUnreadable), 0)); },
               TBoxKind::Error, "Nesprávná velikost zdrojového souboru!"},
        BoxRow{"Completed", [] { return EndBox(TWriteEnd::Completed, "", 0); }, TBoxKind::Message,
               "Program byl úpěšně nahrán do regulátoru!"},
        BoxRow{"Cancelled", [] { return EndBox(TWriteEnd::Cancelled, "", 0); }, std::nullopt, ""},
        // In Czech by the port's error number, not in the system's English words.
        // A hang-up carries no error; the system's numbers are in the table below.
        BoxRow{"PortLost", [] { return EndBox(TWriteEnd::PortLost, "the device hung up", 0); },
               TBoxKind::Error, "Sériový port není dostupný: zařízení se odpojilo"},
        BoxRow{"Unconfirmed", [] { return EndBox(TWriteEnd::Unconfirmed, "0003/7", 0); },
               TBoxKind::Error,
               "Regulátor nepotvrdil zápis podstránky 0003/7. Program v regulátoru není úplný, "
               "zapište ho znovu."},
        BoxRow{"LogWriteFailed", [] { return std::optional(LogWriteFailedBox()); },
               TBoxKind::Message, "Chyba při zápisu do logovacího souboru!"},
        BoxRow{"SettingsUnwritable",
               [] { return std::optional(SettingsErrorBox("DazeDuzaro.ini: read-only")); },
               TBoxKind::Error, "DazeDuzaro.ini: read-only"}),
    [](const ::testing::TestParamInfo<BoxRow>& row) { return std::string(row.param.Name); });

// --- the lost port's reason ---------------------------------------------------

struct LostReasonRow {
  // A null Text marks a number missing from the table, for which the text with the bare number is
  // expected.
  int Errno;
  const char* Text;
};

// Names the case by its number in failure messages, as Text may be null and so cannot be relied on
// there.
void PrintTo(const LostReasonRow& row, std::ostream* os) {
  *os << "errno " << row.Errno;
}

class LostPortReasonTest : public ::testing::TestWithParam<LostReasonRow> {};

// Both sides of the conditional become std::string, but only the chosen one is evaluated, so a
// null Text is never turned into a string. Where EPROTO is 71, for example, the expected text is
// "systémová chyba č. 71".
TEST_P(LostPortReasonTest, IsCzech) {
  const LostReasonRow& row = GetParam();
  // Numbers differ between systems; the text names the number.
  EXPECT_EQ(LostPortReason(row.Errno),
            row.Text ? row.Text : "systémová chyba č. " + std::to_string(row.Errno));
}

// Each system has its own numbers and its own table.
std::vector<LostReasonRow> LostReasonRows() {
  // The rows are built in a function because preprocessor directives inside a macro's arguments
  // have undefined behaviour, so the system switch could not stand within the
  // INSTANTIATE_TEST_SUITE_P call itself.
  return {
      LostReasonRow{0, "zařízení se odpojilo"},
#ifdef _WIN32
      LostReasonRow{ERROR_BROKEN_PIPE, "zařízení se odpojilo"},
      LostReasonRow{ERROR_IO_DEVICE, "chyba čtení, zařízení se nejspíš odpojilo"},
      LostReasonRow{ERROR_GEN_FAILURE, "chyba čtení, zařízení se nejspíš odpojilo"},
      LostReasonRow{ERROR_DEVICE_NOT_CONNECTED, "zařízení už není připojeno"},
      LostReasonRow{ERROR_ACCESS_DENIED, "zařízení už není připojeno"},
      LostReasonRow{ERROR_BAD_COMMAND, "zařízení už není připojeno"},
      LostReasonRow{ERROR_INVALID_HANDLE, "port byl uzavřen"},
      // Anything else by its number, never in the system's English.
      LostReasonRow{ERROR_CRC, nullptr},
#else
      LostReasonRow{EIO, "chyba čtení, zařízení se nejspíš odpojilo"},
      LostReasonRow{ENODEV, "zařízení už není připojeno"},
      LostReasonRow{ENXIO, "zařízení už není připojeno"},
      LostReasonRow{EBADF, "port byl uzavřen"},
      // Why a port did not open, for the port warning.
      LostReasonRow{ENOENT, "zařízení neexistuje"},
      LostReasonRow{ENOTDIR, "zařízení neexistuje"},
      LostReasonRow{EACCES, "přístup odepřen"},
      LostReasonRow{EPERM, "přístup odepřen"},
      LostReasonRow{EBUSY, "port používá jiný program"},
      LostReasonRow{EWOULDBLOCK, "port používá jiný program"},
      // Anything else by its number, never in the system's English.
      LostReasonRow{EPROTO, nullptr},
#endif
  };
}

// There is no name function here, so the cases are numbered by position: a row inserted in the
// middle renames all the tests after it.
INSTANTIATE_TEST_SUITE_P(Errnos, LostPortReasonTest, ::testing::ValuesIn(LostReasonRows()));

// The titles are compared as characters, not as pointers.
TEST(WindowDescriptionTest, BoxesCarryTheirTitles) {
  EXPECT_STREQ(BoxTitle(TBoxKind::Error), "Chyba");
  EXPECT_STREQ(BoxTitle(TBoxKind::Warning), "Varování");
  EXPECT_STREQ(BoxTitle(TBoxKind::Message), "DAZEduzaro");
}

// The log and the controller's texts are Windows-1250: a character outside it
// would show as '?' in a log or on a system of that code page.
TEST(WindowDescriptionTest, EveryTextIsWindows1250) {
  // The single texts are listed by hand, so a new constant or a new table entry is covered only
  // once it is added here. Control captions and port items are taken from the description by the
  // loops below.
  std::vector<std::string> texts = {kApplicationTitle,
                                    kCaptionPrefix,
                                    kPortWarningText,
                                    kImageMissingText,
                                    kWrongSizeText,
                                    kCompletedText,
                                    kPortLostText,
                                    kUnconfirmedText,
                                    kUnconfirmedAdvice,
                                    kLogWriteFailedText,
                                    LostPortReason(ENOENT),
                                    LostPortReason(EACCES),
                                    LostPortReason(EBUSY),
                                    BoxTitle(TBoxKind::Error),
                                    BoxTitle(TBoxKind::Warning)};
  for (const TControlDescription& row : kControls) texts.emplace_back(row.Text);
  // Port items count from 1, so the last number is included.
  for (int n = 1; n <= kPortItemCount; ++n) texts.push_back(PortItemText(n));
  // A character that Windows-1250 lacks does not survive the way there and back: it returns as a
  // different one, and the comparison fails on the text that holds it.
  for (const std::string& text : texts) EXPECT_EQ(Cp1250ToUtf8(Utf8ToCp1250(text)), text);
}

// Walks the panels from left to right, with left holding the sum of the widths so far. Each panel
// must start exactly there, so neither a gap nor an overlap passes, and the final sum must equal
// the width of the bar.
TEST(WindowDescriptionTest, StatusPanelsTileTheBarToTheRightEdge) {
  const TBounds bar = Describe(TControl::StatusBar).Bounds;
  int left = 0;
  for (int i = 0; i < kStatusPanelCount; ++i) {
    SCOPED_TRACE(i);
    const TBounds panel = StatusPanelBounds(i);
    EXPECT_EQ(panel.Left, left);
    // Panel positions are relative to the bar, not to the window, hence 0 and not the bar's own
    // top.
    EXPECT_EQ(panel.Top, 0);
    EXPECT_EQ(panel.Height, bar.Height);
    left += panel.Width;
  }
  EXPECT_EQ(StatusPanelBounds(0).Width, 80);
  EXPECT_EQ(StatusPanelBounds(1).Width, 100);
  // The first two panels take 80 + 100 = 180, and the last one fills what remains.
  EXPECT_EQ(left, bar.Width);
}

// An edge may touch the border of the client area but not cross it: a bar at top 92 with height 19
// ends at 111, which is allowed in an area 111 high.
TEST(WindowDescriptionTest, EveryControlLiesInTheClientArea) {
  for (const TControlDescription& row : kControls) {
    SCOPED_TRACE(row.Name);
    EXPECT_GE(row.Bounds.Left, 0);
    EXPECT_GE(row.Bounds.Top, 0);
    EXPECT_LE(row.Bounds.Left + row.Bounds.Width, kClientWidth);
    EXPECT_LE(row.Bounds.Top + row.Bounds.Height, kClientHeight);
  }
}

// The argument is the port's number from 1, not its index in the list.
TEST(WindowDescriptionTest, PortItemsNameTheirNumbers) {
  EXPECT_EQ(PortItemText(1), "Com 1");
  EXPECT_EQ(PortItemText(9), "Com 9");
}

}  // namespace
