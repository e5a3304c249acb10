// Whole writes over a pseudo-terminal against the scripted controller.
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "link/Checksums.h"
#include "link/Komunikace.h"
#include "platform/CommPortDriver.h"
#include "platform/Cp1250.h"
#include "platform/SuperTimer.h"
#include "tests/driver/DriverFixture.h"
#include "tests/support/FileLockHolder.h"
#include "tests/support/RowNames.h"
#include "tests/support/RunUntil.h"
#include "tests/support/Subpages.h"

namespace {

using dztest::PrintTo;

// The expected telegrams start at A5. The byte that goes out ahead of each one is not part of
// Bytes; the controller notes it apart, as LeadByte.
const TBytes kWakeUpWrite1 = {0xA5, 0x08, 0x3F, 0x05, 0x0F, 0xA1, 0x00, 0x00, 0x40, 0x60, 0xBF};
const TBytes kWakeUpWrite2 = {0xA5, 0x08, 0x3F, 0x05, 0x0F, 0xA1, 0x01, 0x00, 0x01, 0xD3, 0x8A};
const TBytes kWakeUpRead = {0xA5, 0x08, 0x3F, 0x03, 0x11, 0x01, 0x01, 0x0D, 0x01, 0xF0};
// Expected in this order right after the three wake-up telegrams, at places 3 to 6 of what was
// sent.
const std::vector<TBytes> kIdentificationReads = {
    {0xA5, 0x08, 0x3F, 0x02, 0x12, 0x6F, 0x00, 0x00, 0x91},
    {0xA5, 0x08, 0x3F, 0x02, 0x12, 0x6F, 0x10, 0x00, 0x81},
    {0xA5, 0x08, 0x3F, 0x02, 0x12, 0x71, 0x20, 0x00, 0x6F},
    {0xA5, 0x08, 0x3F, 0x02, 0x12, 0x75, 0x32, 0x00, 0x59},
};

struct WholeWriteRow {
  const char* name;
  int imagePages;
  // Needs imagePages + 1 entries, the last one for the parity page; the test indexes it without a
  // range check.
  std::vector<std::uint16_t> slotBases;  // first register of each page, in sending order
};

class WholeWriteTest : public DriverFixture, public ::testing::WithParamInterface<WholeWriteRow> {};

// Runs one write to its end and then compares all that was recorded: the telegrams in sending
// order, the calls on the view, the driver's state and the log.
TEST_P(WholeWriteTest, WritesEveryPageIntoItsSlotAndCompletes) {
  const WholeWriteRow& row = GetParam();
  const int pageCount = row.imagePages + 1;
  WriteImage(row.imagePages);
  // The controller holds its texts in Windows-1250, where E8 is č. The text set at 0 must come out
  // in status panel 1, the one at 16 in panel 2.
  controller_.SetIdentification(0, "V\xE8 42");  // "Vč 42"
  controller_.SetIdentification(16, "2024");

  driver_->Btn_ZapsatProgramClick(controller_.SlavePath());
  ASSERT_TRUE(RunUntil([&] { return !view_.ends.empty(); }));

  const auto& sent = controller_.Telegrams();
  // Three wake-up telegrams, four identification reads, then a write and an echo for each of the
  // 10 subpages of a page. One image page makes 2 pages and 7 + 40 = 47 telegrams; three make 4
  // pages and 7 + 80 = 87.
  ASSERT_EQ(sent.size(), 3U + 4U + 2U * 10U * static_cast<std::size_t>(pageCount));
  for (const TSentTelegram& t : sent) {
    EXPECT_TRUE(t.LeadByte);
    EXPECT_TRUE(t.HeaderSumOk());
    EXPECT_TRUE(t.DataSumOk());
  }
  EXPECT_EQ(sent[0].Bytes, kWakeUpWrite1);
  EXPECT_EQ(sent[1].Bytes, kWakeUpWrite2);
  EXPECT_EQ(sent[2].Bytes, kWakeUpRead);
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(sent[3 + i].Bytes, kIdentificationReads[i]);

  // Worked out here from the image alone, so the driver's own parity page is not compared with
  // itself. XOR with zero changes nothing, hence the zero start.
  TPageBytes parity(256, 0);
  for (int k = 0; k < row.imagePages; ++k) {
    const TPageBytes page = ImagePage(k);
    for (int i = 0; i < 256; ++i) parity[i] ^= page[i];
  }
  // Skips the 3 wake-up telegrams and the 4 identification reads checked above.
  std::size_t at = 7;
  for (int p = 0; p < pageCount; ++p) {
    const bool last = p == pageCount - 1;
    const TPageBytes page = last ? parity : ImagePage(p);
    for (int s = 0; s < 10; ++s) {
      SCOPED_TRACE("page " + std::to_string(p) + " subpage " + std::to_string(s));
      // Subpages take consecutive registers from the base of their slot. In the three-page row,
      // page 1 has base 256, so its subpage 4 goes to register 260.
      const auto reg = static_cast<std::uint16_t>(row.slotBases[p] + s);
      const TBytes expected = ExpectedSubpage(page, p, last, s);
      // The two telegrams of a subpage stand next to each other, so the position moves on by two
      // each round; a write sent without its echo would shift all that follow.
      const TSentTelegram& write = sent[at++];
      const TSentTelegram& echo = sent[at++];
      ASSERT_EQ(write.Bytes.size(), 36U);
      EXPECT_EQ(write.Bytes[3], 0x1D);
      EXPECT_EQ(write.Control(), 0xFA);
      EXPECT_EQ(write.Register(), reg);
      EXPECT_EQ(write.Payload(), expected);
      // The CRC covers the 29 bytes from 5 to 33 and stands right behind them at 34, with one more
      // byte after it to make up the 36.
      EXPECT_EQ(write.Bytes[34], Crc8(write.Bytes.data() + 5, 29, 0));
      // The second telegram repeats the register and payload of the write. It is one byte shorter,
      // and its control byte 0x7A is 0xFA without the top bit.
      ASSERT_EQ(echo.Bytes.size(), 35U);
      EXPECT_EQ(echo.Control(), 0x7A);
      EXPECT_EQ(echo.Register(), reg);
      EXPECT_EQ(echo.Payload(), expected);
    }
  }

  // One image page gives 2 pages and a maximum of 24, three give 44. The steps must then run from
  // 1 to the maximum with none left out, repeated or out of order.
  const int maximum = 10 * pageCount + 4;
  EXPECT_EQ(view_.gaugeMaximum, std::vector<int>{maximum});
  std::vector<int> steps;
  for (int i = 1; i <= maximum; ++i) steps.push_back(i);
  EXPECT_EQ(view_.gaugeSteps, steps);
  EXPECT_EQ(view_.gaugeHidden, 1);
  ASSERT_EQ(view_.confirmed.size(), 10U * static_cast<std::size_t>(pageCount));
  EXPECT_EQ(view_.confirmed.front(), std::make_tuple(0, 0, pageCount));
  EXPECT_EQ(view_.confirmed.back(), std::make_tuple(pageCount - 1, 9, pageCount));

  // The view gets the texts in UTF-8, so the controller's single byte E8 has become U+010D.
  const std::vector<std::pair<int, std::string>> texts = {{1, "V\u010D 42"}, {2, "2024"}};
  EXPECT_EQ(view_.statusTexts, texts);

  EXPECT_EQ(view_.runStates, (std::vector<bool>{true, false}));
  ASSERT_EQ(view_.ends.size(), 1U);
  EXPECT_EQ(view_.ends[0].first, TWriteEnd::Completed);
  EXPECT_TRUE(view_.refusals.empty());
  EXPECT_TRUE(view_.logFailures.empty());
  EXPECT_EQ(view_.pageWritesStarted, 1);
  EXPECT_TRUE(view_.mismatches.empty());
  EXPECT_FALSE(driver_->Running());
  EXPECT_FALSE(driver_->ResendTimer().Enabled());

  const std::vector<std::string> lines = LogLines();
  // A write without trouble logs only its start and its end. The stamps change from run to run, so
  // only the line ends are compared.
  ASSERT_EQ(lines.size(), 2U);
  EXPECT_TRUE(EndsWith(lines[0], " " + kLogStart)) << lines[0];
  EXPECT_TRUE(EndsWith(lines[1], " " + kLogDone)) << lines[1];
}

// Slots are not filled in rising order: with three image pages the first goes to 276, the next two
// to 256 and 266, and the parity page to 286.
INSTANTIATE_TEST_SUITE_P(Images, WholeWriteTest,
                         ::testing::Values(WholeWriteRow{"OnePage", 1, {256, 266}},
                                           WholeWriteRow{"ThreePages", 3, {276, 256, 266, 286}}),
                         RowName());

// Two ways to make the log unwritable. Both must lead to the same reports and differ only in the
// reason.
struct UnwritableLogRow {
  const char* name;
  bool heldByAnotherProgram;  // else a folder stands in the log's place
  const char* reason;         // part of every failure's reason
};

class UnwritableLogTest : public DriverFixture,
                          public ::testing::WithParamInterface<UnwritableLogRow> {};

TEST_P(UnwritableLogTest, IsReportedForEveryLineAndTheWriteGoesOn) {
  const std::string log = folder_ + "DazeDuzaro.log";
  // Filled only in the row that needs the lock, yet declared at test level so that the lock lasts
  // until the test ends.
  std::optional<TFileLockHolder> holder;
  if (GetParam().heldByAnotherProgram) {
    // The 60000 is well above the 20000 allowed for the write below, so the log stays locked
    // throughout.
    holder.emplace(log, 60000);
    ASSERT_TRUE(holder->Held());
  } else {
    std::filesystem::create_directory(log);
  }
  WriteImage(1);
  // 256 is the first register of the only image page. The differing echo adds a log line between
  // start and end, and the write must recover from it to complete.
  controller_.MismatchNextEcho(256);

  driver_->Btn_ZapsatProgramClick(controller_.SlavePath());
  ASSERT_TRUE(RunUntil([&] { return !view_.ends.empty(); }, 20000));

  // The start, the differing echo and the end.
  ASSERT_EQ(view_.logFailures.size(), 3U);
  for (const std::string& reason : view_.logFailures) {
    EXPECT_NE(reason.find(GetParam().reason), std::string::npos) << reason;
  }
  EXPECT_EQ(view_.ends[0].first, TWriteEnd::Completed);
  if (holder) {
    // The lock holder's file must stay empty: a line that was reported as failed may not turn up
    // in it after all. In the other row the path is a folder with no text to read.
    EXPECT_EQ(LogFile(), "");
  }
}

INSTANTIATE_TEST_SUITE_P(Logs, UnwritableLogTest,
                         ::testing::Values(UnwritableLogRow{"Folder", false, "Is a directory"},
                                           UnwritableLogRow{
                                               "HeldByAnotherProgram", true,
                                               "another program keeps the file locked"}),
                         RowName());

// A cancel while a telegram is on the line: the telegram finishes and DTR
// drops before the cancel's log line waits for a log another program holds,
// so the held file never holds the bus.
TEST_F(DriverFixture, LineIsFinishedBeforeALogLineWaitsForTheFile) {
  StartSilentWrite();
  // Taken only after the start, so the start's line is already in the log and the cancel's line is
  // the only one that can fail. That is why just one failure is expected at the end.
  const TFileLockHolder holder(folder_ + "DazeDuzaro.log", 60000);
  ASSERT_TRUE(holder.Held());
  std::optional<bool> logWaitedWhileDtrUp;
  driver_->Port().OnDtrChanged = [&](bool on) {
    // Records, at the first drop of DTR only, whether a log failure had already been reported. The
    // second test asks whether the optional is filled, not what it holds.
    if (!on && !logWaitedWhileDtrUp) logWaitedWhileDtrUp = !view_.logFailures.empty();
  };
  const std::uint32_t now = GetTickCount();
  // Moves the driver's clock 5 seconds ahead, which makes the resend due without a real wait. The
  // lambda holds its own copy of the time, so the clock then stands still until TearDown puts the
  // real source back.
  SetTickCountSource([now] { return now + 5000; });
  // Called directly instead of waiting for the timer's next tick.
  driver_->Tmr_SendTLGTimer();
  // The cancel has to come while this telegram is still on the line; otherwise there would be no
  // DTR drop to compare with.
  ASSERT_TRUE(driver_->Transmitting());
  driver_->Btn_PrerusitClick();
  ASSERT_TRUE(RunUntil([&] { return !view_.ends.empty() && !driver_->Transmitting(); }));
  ASSERT_TRUE(logWaitedWhileDtrUp.has_value()) << "the resent telegram raised and dropped DTR";
  EXPECT_FALSE(*logWaitedWhileDtrUp);
  EXPECT_EQ(view_.logFailures.size(), 1U);
  EXPECT_EQ(view_.ends[0].first, TWriteEnd::Cancelled);
}

using ResendTimerTest = DriverFixture;

TEST_F(ResendTimerTest, TicksEverySecondWhileAWriteRuns) {
  StartSilentWrite();
  EXPECT_TRUE(driver_->ResendTimer().Enabled());
  EXPECT_EQ(driver_->ResendTimer().Interval(), 1000);
  driver_->Btn_PrerusitClick();
  // No events run between the cancel and this check, so the timer must be stopped within the click
  // itself.
  EXPECT_FALSE(driver_->ResendTimer().Enabled());
  const std::vector<std::string> lines = LogLines();
  ASSERT_EQ(lines.size(), 2U);
  EXPECT_TRUE(EndsWith(lines[1], " " + kLogCancelled)) << lines[1];
}

using PortTest = DriverFixture;

// The cancel comes while the first wake-up write waits out its lead guard:
// not a byte of it has left, so nothing of the write reaches the line.
TEST_F(PortTest, CancelBeforeTheFirstByteSendsNothing) {
  WriteImage(1);
  driver_->Btn_ZapsatProgramClick(controller_.SlavePath());
  // The click has only handed the telegram over. No events have run since, so the cancel below
  // comes before the first byte.
  ASSERT_TRUE(driver_->Transmitting());
  driver_->Btn_PrerusitClick();
  ReadSent();
  // Gives a byte sent late the time to arrive; the second read would then show it.
  RunFor(20);
  controller_.ReadPending();
  EXPECT_TRUE(controller_.Telegrams().empty());
  EXPECT_FALSE(driver_->Port().DTR());
  ASSERT_EQ(view_.ends.size(), 1U);
  EXPECT_EQ(view_.ends[0].first, TWriteEnd::Cancelled);
}

// The silent controller keeps the write waiting, so the hang-up meets it while it is running.
TEST_F(PortTest, LostPortStopsTheWriteAndSaysWhy) {
  StartSilentWrite();

  controller_.Hangup();
  ASSERT_TRUE(RunUntil([&] { return !view_.ends.empty(); }));

  EXPECT_EQ(view_.ends[0].first, TWriteEnd::PortLost);
  const std::string reason = view_.ends[0].second;
  EXPECT_FALSE(reason.empty());
  // The system's error travels with the end: a hang-up has none, a read that
  // failed its number.
  ASSERT_EQ(view_.endErrors.size(), 1U);
  // The number must be the port's own, passed on unchanged.
  EXPECT_EQ(view_.endErrors[0], driver_->Port().LastErrno());
  EXPECT_TRUE(view_.endErrors[0] == 0 || view_.endErrors[0] == EIO) << view_.endErrors[0];
  EXPECT_FALSE(driver_->Running());
  EXPECT_FALSE(driver_->ResendTimer().Enabled());
  const std::vector<std::string> lines = LogLines();
  ASSERT_EQ(lines.size(), 2U);
  // The text is cut into pieces because a \x escape takes in every hex digit that follows: \x9A
  // with an e right behind it would be read as \x9Ae. The compiler joins the pieces only after
  // reading the escapes.
  EXPECT_TRUE(EndsWith(lines[1],
                       " Z\xE1"
                       "pis programu do regul\xE1"
                       "toru p\xF8"
                       "eru\x9A"
                       "en: "
                       "s\xE9"
                       "riov\xFD"
                       " port nen\xED"
                       " dostupn\xFD"))
      << lines[1];
}

TEST_F(PortTest, LostPortWhileIdleReportsNothing) {
  WriteImage(1);
  driver_->Btn_ZapsatProgramClick(controller_.SlavePath());
  ASSERT_TRUE(RunUntil([&] { return !view_.ends.empty(); }));

  controller_.Hangup();
  // The condition is never true, so this simply lets events run for the given time, and the result
  // is of no interest. The hang-up gets its chance to be noticed.
  RunUntil([] { return false; }, 100);

  EXPECT_EQ(view_.ends.size(), 1U);
  // The start and the end of the completed write, with no third line for the lost port.
  EXPECT_EQ(LogLines().size(), 2U);
}

// The shapes of the settings file. The byte order mark puts three bytes ahead of the first section
// name, and the folder cannot be read as a file at all.
enum class TSettingsFile { kText, kWithByteOrderMark, kFolder };

struct RefusedPortRow {
  const char* name;
  int portNumber;  // used when path is empty
  const char* path;
  TSettingsFile settings;
  TRefusalKind kind;
  // The temporary folder is not known when the table is built, so the rows carry a placeholder
  // that the test fills in.
  std::string secondLine;  // the device tried and the reason; <folder> is the program folder
};

class RefusedPortTest : public DriverFixture,
                        public ::testing::WithParamInterface<RefusedPortRow> {};

TEST_P(RefusedPortTest, WarnsAndStartsNothing) {
  const RefusedPortRow& row = GetParam();
  WriteImage(1);
  // Numbered ports map through the settings file; this one names no device.
  const std::string ini = "[ComPort]\r\nCom3=" + folder_ + "no-such-tty\r\n";
  switch (row.settings) {
    case TSettingsFile::kText:
      std::ofstream(folder_ + "DazeDuzaro.ini") << ini;
      break;
    case TSettingsFile::kWithByteOrderMark:
      std::ofstream(folder_ + "DazeDuzaro.ini") << "\xEF\xBB\xBF" << ini;
      break;
    case TSettingsFile::kFolder:
      std::filesystem::create_directory(folder_ + "DazeDuzaro.ini");
      break;
  }
  if (std::string(row.path).empty()) {
    driver_->Btn_ZapsatProgramClick(row.portNumber);
  } else {
    driver_->Btn_ZapsatProgramClick(std::string(row.path));
  }

  ASSERT_EQ(view_.RefusalKinds(), std::vector<TRefusalKind>{row.kind});
  std::string expected = row.secondLine;
  if (const auto at = expected.find("<folder>"); at != std::string::npos) {
    // 8 is the length of the placeholder. Only its first occurrence is replaced, so a row may use
    // it once. The folder name ends in a slash, which is why the rows add none.
    expected.replace(at, 8, folder_);
  }
  // What the window shows on its second line.
  const TWriteRefusal& refusal = view_.refusals[0];
  // Without a device there is no colon either. For the rows with no port both parts are empty, and
  // so is the expected line.
  EXPECT_EQ((refusal.Device.empty() ? "" : refusal.Device + ": ") + refusal.Reason, expected);
  EXPECT_TRUE(view_.runStates.empty());
  EXPECT_TRUE(view_.gaugeMaximum.empty());
  // A refused start leaves no trace in the log, not even the line that says a write began.
  EXPECT_FALSE(std::filesystem::exists(folder_ + "DazeDuzaro.log"));
  EXPECT_FALSE(driver_->Running());
}

// 0 and 26 lie just outside the valid numbers 1 to 25. The row with a path never uses its port
// number.
INSTANTIATE_TEST_SUITE_P(
    Ports, RefusedPortTest,
    ::testing::Values(
        RefusedPortRow{"NoPortChosen", 0, "", TSettingsFile::kText, TRefusalKind::NoPort, ""},
        RefusedPortRow{"Port26", 26, "", TSettingsFile::kText, TRefusalKind::NoPort, ""},
        RefusedPortRow{"MappedToMissingDevice", 3, "", TSettingsFile::kText,
                       TRefusalKind::PortUnavailable,
                       "<folder>no-such-tty: No such file or directory"},
        RefusedPortRow{"MappedBehindAByteOrderMark", 3, "", TSettingsFile::kWithByteOrderMark,
                       TRefusalKind::PortUnavailable,
                       "<folder>no-such-tty: No such file or directory"},
        RefusedPortRow{"SettingsFileIsAFolder", 3, "", TSettingsFile::kFolder,
                       TRefusalKind::PortUnavailable,
                       "the settings file <folder>DazeDuzaro.ini cannot be read: it is a "
                       "folder, not a file"},
        RefusedPortRow{"MissingPath", 0, "/dev/no-such-tty-here", TSettingsFile::kText,
                       TRefusalKind::PortUnavailable,
                       "/dev/no-such-tty-here: No such file or directory"}),
    RowName());

TEST_F(PortTest, EmptyImageIsRefusedBeforeThePortOpens) {
  // Zero pages still create the file, with no bytes in it, so the refusal is for an empty image
  // and not for a missing one.
  WriteImage(0);
  driver_->Btn_ZapsatProgramClick(controller_.SlavePath());
  ReadSent();

  EXPECT_TRUE(view_.runStates.empty());
  EXPECT_EQ(view_.RefusalKinds(), std::vector<TRefusalKind>{TRefusalKind::ImageEmpty});
  EXPECT_FALSE(driver_->Port().Connected());
  EXPECT_TRUE(controller_.Telegrams().empty());
  EXPECT_FALSE(std::filesystem::exists(folder_ + "DazeDuzaro.log"));
}

// After the release, a tick, a cancel, a new start and received bytes are each tried once, and
// none may have an effect.
TEST_F(PortTest, ReleasedDriverIgnoresEveryEvent) {
  StartSilentWrite();
  driver_->StopResendTimer();
  driver_->ReleaseResources();

  EXPECT_TRUE(driver_->Core().Pages().empty());
  driver_->Tmr_SendTLGTimer();
  driver_->Btn_PrerusitClick();
  driver_->Btn_ZapsatProgramClick(controller_.SlavePath());
  // Received bytes would normally go into the receive buffer; its size of 0 below shows that these
  // were turned away.
  const TBytes bytes = BuildFrame(63, 8, 0, 0x01, 0x0D01, {0x01});
  driver_->ReceiveData(bytes.data(), static_cast<std::uint32_t>(bytes.size()));

  EXPECT_EQ(driver_->Core().ReceiveBufferSize(), 0U);
  EXPECT_TRUE(driver_->Running());  // the window's close handler still sees the running write
  EXPECT_TRUE(view_.ends.empty());
  ReadSent();
  // Still only the three wake-up telegrams from before the release: neither the tick nor the
  // second start sent more.
  EXPECT_EQ(controller_.Telegrams().size(), 3U);
}

}  // namespace
