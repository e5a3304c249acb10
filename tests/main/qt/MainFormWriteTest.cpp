// Writes started and stopped through the window's own controls, against a
// scripted controller at the far end of a pseudo-terminal.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <variant>
#include <vector>

#include "funkce/funkce.h"
#include "main/WindowBoxes.h"
#include "main/qt/Gauge.h"
#include "main/qt/Led.h"
#include "main/qt/MainForm.h"
#include "platform/CommPortDriver.h"
#include "platform/Cp1250.h"
#include "platform/SuperTimer.h"
#include "tests/main/qt/MainFormFixture.h"
#include "tests/support/RunUntil.h"
#include "tests/support/ScriptedController.h"
#include "tests/support/UnreachableFolder.h"

namespace {

using ::testing::ElementsAre;
using ::testing::EndsWith;

// Runs whole program writes through the real form: a click or key starts one, the scripted
// controller answers or keeps silent, and the checks read the form, the boxes, the log file and
// the controller's memory. The fixture lays down an image and settings before a test opens the
// form, so a test that needs other files at the start changes them before OpenShownForm. A
// TBoxCloser has to exist before a box can open, since it records the box and closes it, letting
// the test go on. RefusalTest reuses the fixture for starts that are turned down.
constexpr int kImagePages = 3;
// Each page goes out as ten subpages and a parity page follows the image, so three pages give 10 *
// (3 + 1) = 40 steps, and four more make 44.
constexpr int kGaugeMaximum = 10 * (kImagePages + 1) + 4;
const QString kSuccess = QStringLiteral("Program byl úpěšně nahrán do regulátoru!");

// Fills the image so that a misplaced piece shows up. The factor 7 is odd, so the 256 bytes of a
// page all differ, and i / 256 shifts the pattern from page to page: byte 0 is 0, byte 256 is
// (1792 + 1) & 0xFF = 1. Without that term all pages would be equal and a swapped slot would pass.
QByteArray Image(int pages) {
  QByteArray image(pages * 256, '\0');
  for (int i = 0; i < image.size(); ++i) image[i] = static_cast<char>((i * 7 + i / 256) & 0xFF);
  return image;
}

class MainFormWriteTest : public MainFormFixture {
 protected:
  void SetUp() override {
    MainFormFixture::SetUp();
    WriteFile("Doru.enc", Image(kImagePages));
    // Port number 1 selects the Com1 entry, and that entry holds the path of the pseudo-terminal,
    // so the form opens the scripted controller as if it were a serial port.
    WriteSettings("1", controller_.SlavePath());
  }

  // Replaces the whole file. The Cislo value counts from one, while the form's list counts from
  // zero; "0" stands for no port chosen.
  void WriteSettings(const char* port, const std::string& com1) const {
    WriteFile("DazeDuzaro.ini", QByteArray("[ComPort]\r\nCislo=") + port +
                                    "\r\nCom1=" + QByteArray::fromStdString(com1) + "\r\n");
  }

  // The log's lines in order, decoded, without their CR LF.
  std::vector<std::string> LogLines() const {
    // The log is stored in code page 1250 and is decoded as a whole before splitting, so the lines
    // compare directly with the UTF-8 literals of the tests.
    const std::string log = Cp1250ToUtf8(ReadFile("DazeDuzaro.log").toStdString());
    std::vector<std::string> lines;
    for (std::size_t from = 0; from < log.size();) {
      const std::size_t end = log.find("\r\n", from);
      if (end == std::string::npos) {
        // A tail without CR LF is kept under a prefix instead of being dropped, so it still counts
        // as a line. The loop has to end here, as there is no further line end to move past.
        lines.push_back("unterminated: " + log.substr(from));
        break;
      }
      lines.push_back(log.substr(from, end - from));
      from = end + 2;
    }
    return lines;
  }

  // Reads the port number back from the file, not from the form. The fallback of -100 is no port
  // number, so it cannot pass for a saved one; std::get throws if the setting comes back as
  // another type.
  std::int32_t SavedPort() const {
    return std::get<std::int32_t>(ReadSetting(Folder() + "DazeDuzaro.ini", "ComPort", "Cislo",
                                              std::int32_t{-100}, skInteger));
  }

  ScriptedController controller_;
};

// Follows one write from the click to the success box, with the controller answering throughout.
// What must hold during the write is checked right after the click, what must hold at the end is
// sampled while the box is open, and the rest is read once the box is gone.
TEST_F(MainFormWriteTest, ClickedWriteRunsToTheSuccessBox) {
  controller_.SetIdentification(0, "VC 004711");
  controller_.SetIdentification(16, "15.03.2024");
  TMainForm& form = OpenShownForm();
  int flashes = 0;
  // The form's own handler is kept and called from the wrapper. Replacing it outright would count
  // the flashes but leave the LED on, and the wait for it at the end would run out.
  auto switchOff = form.hhALed1->OnTimer;
  form.hhALed1->OnTimer = [&] {
    ++flashes;
    switchOff();
  };
  TBoxCloser closer;
  bool idleWhenBoxShown = false;
  int progressWhenBoxShown = -1;
  // Runs while the success box is still open, which shows that the form had returned to idle
  // before it reported success. Looking only after the box had closed could not tell the two
  // orders apart.
  closer.BeforeClosing([&](QMessageBox&) {
    idleWhenBoxShown = form.Btn_ZapsatProgram->isEnabled() && !form.Btn_Prerusit->isEnabled() &&
                       form.Gau_Prubeh->isHidden() && !form.Tmr_SendTLG->Enabled();
    progressWhenBoxShown = form.Gau_Prubeh->Progress();
  });

  QTest::mouseClick(form.Btn_ZapsatProgram, Qt::LeftButton);
  EXPECT_FALSE(form.Btn_ZapsatProgram->isEnabled());
  EXPECT_TRUE(form.Btn_Prerusit->isEnabled());
  EXPECT_FALSE(form.Gau_Prubeh->isHidden());
  EXPECT_EQ(form.Gau_Prubeh->MaxValue(), kGaugeMaximum);
  EXPECT_TRUE(form.Tmr_SendTLG->Enabled());

  // Asserted rather than expected, because the lines below index Seen[0], which does not exist if
  // no box came.
  ASSERT_TRUE(RunUntil([&] { return !closer.Seen.empty(); }, 60000));
  ASSERT_EQ(closer.Seen.size(), 1u);
  EXPECT_EQ(closer.Seen[0].Title, QStringLiteral("DAZEduzaro"));
  EXPECT_EQ(closer.Seen[0].Icon, QMessageBox::NoIcon);
  EXPECT_EQ(closer.Seen[0].Text, kSuccess);
  EXPECT_TRUE(idleWhenBoxShown);
  EXPECT_EQ(progressWhenBoxShown, kGaugeMaximum);

  // The text stored under 0 goes to panel 1 and the one under 16 to panel 2; panel 0 and the two
  // labels stay empty.
  EXPECT_TRUE(form.StatusPanel(0)->text().isEmpty());
  EXPECT_EQ(form.StatusPanel(1)->text(), QStringLiteral("VC 004711"));
  EXPECT_EQ(form.StatusPanel(2)->text(), QStringLiteral("15.03.2024"));
  EXPECT_TRUE(form.Lbl_VyrobniCislo->text().isEmpty());
  EXPECT_TRUE(form.Lbl_DatumVyroby->text().isEmpty());

  // The first image page sits in the last image slot, the parity page after it.
  const QByteArray image = Image(kImagePages);
  const auto& memory = controller_.Memory();
  ASSERT_EQ(memory.size(), 10u * (kImagePages + 1));
  // Cuts one 26-byte subpage out of the image. The offset must not exceed 230, or the slice runs
  // over the end of its page, and on the last page over the end of the image.
  const auto bytesAt = [&](int page, int offset) {
    return std::vector<std::uint8_t>(image.begin() + page * 256 + offset,
                                     image.begin() + page * 256 + offset + 26);
  };
  // A slot takes ten consecutive addresses, one for each subpage. Pages 1 and 2 start at 256 and
  // 266, and page 0 comes last at 276. Subpage 3 of page 2 therefore lies at 266 + 3 = 269 and
  // starts at offset 3 * 26 = 78.
  EXPECT_EQ(memory.at(276), bytesAt(0, 0));
  EXPECT_EQ(memory.at(256), bytesAt(1, 0));
  EXPECT_EQ(memory.at(266 + 3), bytesAt(2, 78));

  EXPECT_THAT(LogLines(), ElementsAre(EndsWith(" Zahájen zápis programu do regulátoru"),
                                      EndsWith(" Zápis programu do regulátoru úspěšně dokončen")));
  // The last flash may outlast the box, so its end is awaited before the LED is checked. The
  // number of flashes depends on timing, hence at least one and not an exact count.
  ASSERT_TRUE(RunUntil([&] { return !form.hhALed1->Value(); }, 2000));
  EXPECT_GE(flashes, 1);
  EXPECT_FALSE(form.hhALed1->isEnabled());
}

// The start and completion lines report a failure with the box the echo
// line always had; the write itself goes on to its end.
TEST_F(MainFormWriteTest, UnwritableLogBringsUpTheLogBoxForTheStartAndTheEnd) {
  // A folder under the log's name makes opening the log for writing fail, even for a user whom
  // file permissions do not stop.
  ASSERT_TRUE(QDir(QString::fromStdString(Folder())).mkdir(QStringLiteral("DazeDuzaro.log")));
  TMainForm& form = OpenShownForm();
  TBoxCloser closer;
  QTest::mouseClick(form.Btn_ZapsatProgram, Qt::LeftButton);
  // Three boxes are due, in this order: the failed start line, the failed completion line, then
  // the success message. The full memory below shows that the write itself was not cut short.
  ASSERT_TRUE(RunUntil([&] { return closer.Seen.size() == 3u; }, 60000));
  const QString logBox = QStringLiteral("Chyba při zápisu do logovacího souboru!");
  EXPECT_EQ(closer.Seen[0].Text, logBox);
  EXPECT_EQ(closer.Seen[0].Title, QStringLiteral("DAZEduzaro"));
  EXPECT_EQ(closer.Seen[1].Text, logBox);
  EXPECT_EQ(closer.Seen[2].Text, kSuccess);
  EXPECT_EQ(controller_.Memory().size(), 10u * (kImagePages + 1));
  EXPECT_TRUE(form.Btn_ZapsatProgram->isEnabled());
}

TEST_F(MainFormWriteTest, ControllerTextIsShownLiterally) {
  controller_.SetIdentification(0, "<b>x</b>");
  TMainForm& form = OpenShownForm();
  QTest::mouseClick(form.Btn_ZapsatProgram, Qt::LeftButton);
  ASSERT_TRUE(RunUntil([&] { return !form.StatusPanel(1)->text().isEmpty(); }));
  EXPECT_EQ(form.StatusPanel(1)->text(), QStringLiteral("<b>x</b>"));
  // text() returns the raw string whatever the format, so the comparison above would hold even if
  // the label drew a bold x. Only the plain text format guarantees that the tags are displayed.
  EXPECT_EQ(form.StatusPanel(1)->textFormat(), Qt::PlainText);
  QTest::mouseClick(form.Btn_Prerusit, Qt::LeftButton);
}

TEST_F(MainFormWriteTest, AltPStartsAndAltRCancels) {
  // With no answers the write cannot finish by itself, so it is still running when the cancel key
  // arrives.
  controller_.SetSilent(true);
  TMainForm& form = OpenShownForm();

  // A mnemonic presses a Qt button through an animated click that is completed by a timer. The new
  // state is therefore waited for, unlike after a mouse click, where it can be read at once.
  QTest::keyClick(&form, Qt::Key_P, Qt::AltModifier);
  ASSERT_TRUE(RunUntil([&] { return form.Btn_Prerusit->isEnabled(); }, 2000));
  EXPECT_FALSE(form.Btn_ZapsatProgram->isEnabled());
  ASSERT_TRUE(RunUntil([&] { return !controller_.Telegrams().empty(); }, 2000));

  QTest::keyClick(&form, Qt::Key_R, Qt::AltModifier);
  ASSERT_TRUE(RunUntil([&] { return form.Btn_ZapsatProgram->isEnabled(); }, 2000));
  EXPECT_FALSE(form.Btn_Prerusit->isEnabled());
  EXPECT_TRUE(form.Gau_Prubeh->isHidden());
  EXPECT_FALSE(form.Tmr_SendTLG->Enabled());
  EXPECT_THAT(LogLines(),
              ElementsAre(EndsWith(" Zahájen zápis programu do regulátoru"),
                          EndsWith(" Zápis programu do regulátoru přerušen uživatelem")));
}

TEST_F(MainFormWriteTest, ClosingDuringAWriteSavesThePortLogsOnceAndSendsNoMore) {
  controller_.SetSilent(true);
  TMainForm& form = OpenShownForm();
  QTest::mouseClick(form.Btn_ZapsatProgram, Qt::LeftButton);
  ASSERT_TRUE(form.Btn_Prerusit->isEnabled());
  ASSERT_TRUE(RunUntil([&] { return !controller_.Telegrams().empty(); }, 2000));
  // Changed during the write so that closing has something new to save: index 4 is the fifth port,
  // stored as 5.
  form.Cmb_ComPort->setCurrentIndex(4);

  EXPECT_TRUE(form.close());
  EXPECT_EQ(SavedPort(), 5);
  EXPECT_THAT(LogLines(), ElementsAre(EndsWith(" Zahájen zápis programu do regulátoru"),
                                      EndsWith(" Během zápisu ukončen program")));
  // LogLines only marks a missing line end with a prefix, which EndsWith does not look at. The raw
  // bytes are compared as well, to prove both the CR LF and the code page.
  const std::string raw = ReadFile("DazeDuzaro.log").toStdString();
  EXPECT_TRUE(raw.ends_with(" " + Utf8ToCp1250("Během zápisu ukončen program") + "\r\n"));
  EXPECT_FALSE(form.Tmr_SendTLG->Enabled());
  EXPECT_FALSE(form.Btn_Prerusit->isEnabled());
  EXPECT_FALSE(form.Btn_ZapsatProgram->isEnabled());

  // More than a resend interval of silence: nothing goes out any more.
  controller_.ClearTelegrams();
  // The condition is never true, so this runs for its full time. The result is ignored because
  // running out is what is wanted here.
  RunUntil([] { return false; }, 1500);
  // Takes in what still waits in the terminal, so that an empty list means nothing was sent and
  // not merely that nothing was read.
  controller_.ReadPending();
  EXPECT_TRUE(controller_.Telegrams().empty());
}

// A pseudo-terminal whose far end hangs up is a USB adapter pulled out.
TEST_F(MainFormWriteTest, LostPortBoxGivesTheReasonInCzech) {
  TMainForm& form = OpenShownForm();
  TBoxCloser closer;
  QTest::mouseClick(form.Btn_ZapsatProgram, Qt::LeftButton);
  // Waits until the gauge has moved past 2, so that the port is lost in the middle of a write and
  // not while it is being opened.
  ASSERT_TRUE(RunUntil([&] { return form.Gau_Prubeh->Progress() > 2; }, 5000));
  controller_.Hangup();

  ASSERT_TRUE(RunUntil([&] { return !closer.Seen.empty(); }, 5000));
  ASSERT_EQ(closer.Seen.size(), 1u);
  EXPECT_EQ(closer.Seen[0].Title, QStringLiteral("Chyba"));
  // A hang-up can appear as an end of file, which leaves no error number, or as a call failing
  // with EIO. Both are accepted, and the expected text is built from the one that occurred.
  const int err = form.Driver()->Port().LastErrno();
  EXPECT_TRUE(err == 0 || err == EIO) << err;
  EXPECT_EQ(closer.Seen[0].Text, QStringLiteral("Sériový port není dostupný: ") +
                                     QString::fromStdString(LostPortReason(err)));
  // The system's own wording must not reach the user, neither the strerror text nor a phrase about
  // hanging up.
  EXPECT_FALSE(closer.Seen[0].Text.contains(QString::fromLatin1(std::strerror(EIO))));
  EXPECT_FALSE(closer.Seen[0].Text.contains(QStringLiteral("hung up")));
}

TEST_F(MainFormWriteTest, CloseLineComesAfterTheSettingsWereAttempted) {
  controller_.SetSilent(true);
  TMainForm& form = OpenShownForm();
  QTest::mouseClick(form.Btn_ZapsatProgram, Qt::LeftButton);
  ASSERT_TRUE(form.Btn_Prerusit->isEnabled());
  // The settings file turns into a folder: saving fails and says so.
  ASSERT_TRUE(QFile::remove(Path("DazeDuzaro.ini")));
  ASSERT_TRUE(QDir(QString::fromStdString(Folder())).mkdir(QStringLiteral("DazeDuzaro.ini")));
  TBoxCloser closer;
  std::vector<std::string> logWhileBoxOpen;
  // Reads the log while the settings box is open. Only the start line may be there at that moment;
  // a close line already present would mean it was written before saving was tried.
  closer.BeforeClosing([&](QMessageBox&) { logWhileBoxOpen = LogLines(); });

  EXPECT_TRUE(form.close());
  ASSERT_EQ(closer.Seen.size(), 1u);
  EXPECT_EQ(closer.Seen[0].Title, QStringLiteral("Chyba"));
  EXPECT_THAT(logWhileBoxOpen, ElementsAre(EndsWith(" Zahájen zápis programu do regulátoru")));
  EXPECT_THAT(LogLines(), ElementsAre(EndsWith(" Zahájen zápis programu do regulátoru"),
                                      EndsWith(" Během zápisu ukončen program")));
}

// One way for a start to be turned down, with the box expected for it. SavedPort is text because
// it goes into the settings file as it stands.
struct RefusalRow {
  const char* Name;
  const char* SavedPort;
  bool PortExists;
  bool ImageExists;
  const char* Title;
  const char* Text;
  const char* DeviceLine;          // the second line after the device tried; nullptr: none
  bool FolderUnreachable = false;  // the image's folder cannot be searched during the click
};

// Lets GoogleTest print a failing row by its name instead of as raw bytes.
std::ostream& operator<<(std::ostream& os, const RefusalRow& row) {
  return os << row.Name;
}

class RefusalTest : public MainFormWriteTest, public ::testing::WithParamInterface<RefusalRow> {};

// Sets up the one obstacle of the row, clicks, and expects a single box, an idle form, no log file
// and no telegram. The log is absent because a refused start is not logged as a write.
TEST_P(RefusalTest, ShowsOneBoxAndStaysIdle) {
  const RefusalRow& row = GetParam();
  // Overwrites the settings from SetUp. The name ttyNONE lies in the test's own folder, where
  // nothing creates it, so opening it fails on every machine.
  WriteSettings(row.SavedPort, row.PortExists ? controller_.SlavePath() : Folder() + "ttyNONE");
  if (!row.ImageExists) {
    ASSERT_TRUE(QFile::remove(Path("Doru.enc")));
  }
  TMainForm& form = OpenShownForm();
  TBoxCloser closer;

  if (row.FolderUnreachable) {
    // Lives only for the click. The folder must be searchable while the form opens, and again for
    // the file checks further down.
    TUnreachableFolder unreachable(Folder());
    // Permissions do not stop root, so without another user to act as, the row cannot be produced
    // and is skipped.
    if (!unreachable.Ok()) GTEST_SKIP() << "no user here whom permissions stop";
    QTest::mouseClick(form.Btn_ZapsatProgram, Qt::LeftButton);
  } else {
    QTest::mouseClick(form.Btn_ZapsatProgram, Qt::LeftButton);
  }
  // No waiting is needed: the box is modal and runs inside the click, which returns once the
  // closer has dismissed it.
  ASSERT_EQ(closer.Seen.size(), 1u);
  EXPECT_EQ(closer.Seen[0].Title, QString::fromUtf8(row.Title));
  std::string text = row.Text;
  // The path is known only at run time, so this line of the text is put together here. For
  // PortMissing the warning is followed by the folder, ttyNONE and the reason on a second line.
  if (row.DeviceLine != nullptr) text += "\n" + Folder() + "ttyNONE" + row.DeviceLine;
  EXPECT_EQ(closer.Seen[0].Text, QString::fromStdString(text));
  EXPECT_TRUE(form.Btn_ZapsatProgram->isEnabled());
  EXPECT_FALSE(form.Btn_Prerusit->isEnabled());
  EXPECT_TRUE(form.Gau_Prubeh->isHidden());
  EXPECT_FALSE(Exists("DazeDuzaro.log"));
  controller_.ReadPending();
  EXPECT_TRUE(controller_.Telegrams().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Rows, RefusalTest,
    ::testing::Values(RefusalRow{"NoPortChosen", "0", true, true, "Varování",
                                 "Daný sériový port neexistuje nebo se právě používá !", nullptr},
                      // The system's reason in Czech, as the lost port's.
                      RefusalRow{"PortMissing", "1", false, true, "Varování",
                                 "Daný sériový port neexistuje nebo se právě používá !",
                                 ": zařízení neexistuje"},
                      RefusalRow{"ImageMissing", "1", true, false, "Chyba",
                                 "Zdrojový soubor neexistuje!", nullptr},
                      // The command line gives the system's reason; the window keeps its box.
                      RefusalRow{"ImageInAFolderWithoutSearchPermission", "1", true, true, "Chyba",
                                 "Zdrojový soubor neexistuje!", nullptr, true}),
    [](const ::testing::TestParamInfo<RefusalRow>& row) { return std::string(row.param.Name); });

}  // namespace
