// The window against the real simulator: the operator's click writes an image
// through the port the settings file names, and nothing but the boxes, the
// status bar and the log tells how it went.
#include <gtest/gtest.h>
#include <signal.h>

#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "funkce/funkce.h"
#include "main/qt/Gauge.h"
#include "main/qt/SignalCloser.h"
#include "platform/Cp1250.h"
#include "platform/SuperTimer.h"
#include "tests/e2e/Processes.h"
#include "tests/main/qt/MainFormFixture.h"
#include "tests/support/RowNames.h"
#include "tests/support/RunUntil.h"

namespace {

using dztest::PrintTo;

using namespace std::chrono_literals;

constexpr int kImagePages = 3;
constexpr int kWriteDeadlineMs = 60000;
// The controller pads its identification fields with blanks to 15 bytes.
constexpr const char* kSerial = "VČ-E2E-042";
constexpr const char* kSerialShown = "VČ-E2E-042     ";
constexpr const char* kDate = "24.12.2025";
constexpr const char* kDateShown = "24.12.2025     ";
constexpr const char* kStarted = "Zahájen zápis programu do regulátoru";
constexpr const char* kCompleted = "Zápis programu do regulátoru úspěšně dokončen";
constexpr const char* kSuccess = "Program byl úpěšně nahrán do regulátoru!";
constexpr const char* kPortWarning = "Daný sériový port neexistuje nebo se právě používá !";
constexpr const char* kClosedMidWrite = "Během zápisu ukončen program";

QByteArray Image(int pages) {
  QByteArray image(pages * 256, '\0');
  for (int i = 0; i < image.size(); ++i) {
    image[i] = static_cast<char>((i * 13 + i / 256 * 5 + (i >> 4)) & 0xFF);
  }
  return image;
}

class WindowE2e : public MainFormFixture {
 protected:
  void SetUp() override {
    MainFormFixture::SetUp();
    link_ = Folder() + "ttySIM";
    WriteFile("Doru.enc", Image(kImagePages));
  }

  void TearDown() override {
    form_.reset();
    sim_.reset();  // kills a simulator still running
    if (HasFailure()) std::cerr << "--- sim stderr:\n" << SimErr();
  }

  void WriteSettings(const std::string& lines) const {
    WriteFile("DazeDuzaro.ini", QByteArray::fromStdString("[ComPort]\r\n" + lines));
  }

  // Starts the simulator unpaced, for one write, and waits for its link.
  void StartSim() {
    sim_ = std::make_unique<TChild>(
        DZ_SIM_PATH,
        std::vector<std::string>{"--once", "--link", link_, "--dump", Folder() + "dump.bin",
                                 "--serial", kSerial, "--date", kDate},
        Folder(), Folder() + "sim.out", Folder() + "sim.err");
    ASSERT_TRUE(WaitUntil([&] { return FileExists(link_) || !sim_->Running(); }, 10s));
    ASSERT_TRUE(sim_->Running()) << SimErr();
  }
  std::string SimErr() const { return ReadFileText(Folder() + "sim.err"); }

  static void ExpectIdle(const TMainForm& form) {
    EXPECT_TRUE(form.Btn_ZapsatProgram->isEnabled());
    EXPECT_FALSE(form.Btn_Prerusit->isEnabled());
    EXPECT_TRUE(form.Gau_Prubeh->isHidden());
    EXPECT_FALSE(form.Tmr_SendTLG->Enabled());
  }

  // The log's messages, after checking that every line is "<stamp> <message>\r\n"
  // in Windows-1250; a line that does not end in its expected message shows whole.
  std::vector<std::string> LogMessages(const std::vector<std::string>& expectedUtf8) const {
    const std::string log = ReadFile("DazeDuzaro.log").toStdString();
    std::vector<std::string> messages;
    std::size_t pos = 0;
    for (const std::string& expected : expectedUtf8) {
      const std::size_t end = log.find("\r\n", pos);
      if (end == std::string::npos) break;
      const std::string line = log.substr(pos, end - pos);
      const std::string message = " " + Utf8ToCp1250(expected);
      const bool match = line.size() > message.size() && line.ends_with(message) &&
                         line.find('\n') == std::string::npos;
      messages.push_back(match ? expected : "unexpected line: " + Cp1250ToUtf8(line));
      pos = end + 2;
    }
    EXPECT_EQ(pos, log.size()) << "more log than expected: " << Cp1250ToUtf8(log.substr(pos));
    return messages;
  }

  std::string link_;
  std::unique_ptr<TChild> sim_;
};

TEST_F(WindowE2e, ClickWritesTheImageIntoTheSimulatedController) {
  WriteSettings("Cislo=1\r\nCom1=" + link_ + "\r\n");
  StartSim();
  TMainForm& form = OpenShownForm();
  ASSERT_EQ(form.Cmb_ComPort->currentText(), QStringLiteral("Com 1"));
  TBoxCloser closer;

  QTest::mouseClick(form.Btn_ZapsatProgram, Qt::LeftButton);
  ASSERT_TRUE(RunUntil([&] { return !closer.Seen.empty(); }, kWriteDeadlineMs))
      << "no box; progress " << form.Gau_Prubeh->Progress();
  ASSERT_EQ(closer.Seen.size(), 1u);
  EXPECT_EQ(closer.Seen[0].Title, QStringLiteral("DAZEduzaro"));
  EXPECT_EQ(closer.Seen[0].Icon, QMessageBox::NoIcon);
  EXPECT_EQ(closer.Seen[0].Text, QString::fromUtf8(kSuccess));

  // The simulator exits 0 only when the slots, page sums and parity check out.
  EXPECT_EQ(sim_->Wait(20s), 0);
  EXPECT_EQ(ReadFile("dump.bin"), Image(kImagePages));
  EXPECT_EQ(form.StatusPanel(1)->text(), QString::fromUtf8(kSerialShown));
  EXPECT_EQ(form.StatusPanel(2)->text(), QString::fromUtf8(kDateShown));
  const std::vector<std::string> expectedLog = {kStarted, kCompleted};
  EXPECT_EQ(LogMessages(expectedLog), expectedLog);
  ExpectIdle(form);
}

TEST_F(WindowE2e, ImageGivenToTheWindowIsWrittenInsteadOfTheDefault) {
  // As "dazeduzaro IMAGE" starts it: the default Doru.enc stays untouched.
  const QByteArray given = Image(2).replace(0, 4, "GIVE");
  WriteFile("given.enc", given);
  WriteSettings("Cislo=1\r\nCom1=" + link_ + "\r\n");
  StartSim();
  TProgramFiles files = ProgramFilesIn(Folder());
  files.ImageFile = Folder() + "given.enc";
  form_ = std::make_unique<TMainForm>(files);
  form_->show();
  TBoxCloser closer;

  QTest::mouseClick(form_->Btn_ZapsatProgram, Qt::LeftButton);
  ASSERT_TRUE(RunUntil([&] { return !closer.Seen.empty(); }, kWriteDeadlineMs));
  EXPECT_EQ(closer.Seen[0].Text, QString::fromUtf8(kSuccess));
  EXPECT_EQ(sim_->Wait(20s), 0);
  EXPECT_EQ(ReadFile("dump.bin"), given);
}

TEST_F(WindowE2e, ChosenPortMappedToAMissingDeviceWarnsAndSendsNothing) {
  // The simulator waits on Com1; the window's choice, Com2, leads nowhere.
  WriteSettings("Cislo=2\r\nCom1=" + link_ + "\r\nCom2=" + Folder() + "ttyGONE\r\n");
  StartSim();
  TMainForm& form = OpenShownForm();
  ASSERT_EQ(form.Cmb_ComPort->currentText(), QStringLiteral("Com 2"));
  TBoxCloser closer;

  QTest::mouseClick(form.Btn_ZapsatProgram, Qt::LeftButton);
  ASSERT_EQ(closer.Seen.size(), 1u);
  EXPECT_EQ(closer.Seen[0].Title, QStringLiteral("Varování"));
  EXPECT_EQ(closer.Seen[0].Icon, QMessageBox::Warning);
  // The second line names the device tried and the system's reason, in Czech.
  EXPECT_EQ(closer.Seen[0].Text, QString::fromStdString(std::string(kPortWarning) + "\n" +
                                                        Folder() + "ttyGONE: zařízení neexistuje"));
  ExpectIdle(form);
  EXPECT_FALSE(Exists("DazeDuzaro.log"));

  sim_->Signal(SIGTERM);
  ASSERT_TRUE(sim_->Wait(10s).has_value());
  EXPECT_NE(SimErr().find("woken 0, identification served 0, subpages stored 0"),
            std::string::npos);
  EXPECT_FALSE(Exists("dump.bin"));
}

// --- stop signals: a logout or a kill closes the window as its close box does ---

class WindowE2eSignal : public WindowE2e, public ::testing::WithParamInterface<int> {};

TEST_P(WindowE2eSignal, MidWriteSavesThePortAndLogsTheCutWrite) {
  const int signalNumber = GetParam();
  // Long enough that the write is still going when the signal comes.
  WriteFile("Doru.enc", Image(20));
  WriteSettings("Cislo=1\r\nCom1=" + link_ + "\r\nCom5=" + link_ + "\r\n");
  StartSim();
  TMainForm& form = OpenShownForm();
  const TSignalCloser closer(form);
  TBoxCloser boxes;
  QTest::mouseClick(form.Btn_ZapsatProgram, Qt::LeftButton);
  ASSERT_TRUE(RunUntil([&] { return form.Gau_Prubeh->Progress() >= 3; }, kWriteDeadlineMs));
  ASSERT_TRUE(form.Btn_Prerusit->isEnabled());
  form.Cmb_ComPort->setCurrentIndex(4);

  ASSERT_EQ(::kill(::getpid(), signalNumber), 0);
  ASSERT_TRUE(RunUntil([&] { return !form.isVisible(); }, 5000));
  EXPECT_EQ(closer.ClosedBy(), signalNumber);
  EXPECT_TRUE(boxes.Seen.empty());
  const std::vector<std::string> expectedLog = {kStarted, kClosedMidWrite};
  EXPECT_EQ(LogMessages(expectedLog), expectedLog);
  EXPECT_EQ(std::get<std::int32_t>(ReadSetting(Folder() + "DazeDuzaro.ini", "ComPort", "Cislo",
                                               std::int32_t{-1}, skInteger)),
            5);
}

INSTANTIATE_TEST_SUITE_P(Signals, WindowE2eSignal, ::testing::Values(SIGTERM, SIGHUP, SIGINT),
                         [](const ::testing::TestParamInfo<int>& p) {
                           return std::string(sigabbrev_np(p.param));
                         });

// A box waits for an OK that nobody gives after a logout: it goes first,
// then the window, once the box's loop has returned.
TEST_F(WindowE2e, StopSignalWhileABoxIsOpenClosesTheBoxAndThenTheWindow) {
  WriteSettings("Cislo=2\r\nCom2=" + Folder() + "ttyGONE\r\n");
  TMainForm& form = OpenShownForm();
  const TSignalCloser closer(form);
  bool boxOpen = false;
  QTimer::singleShot(100, [&] {
    boxOpen = QApplication::activeModalWidget() != nullptr;
    ::kill(::getpid(), SIGTERM);
  });

  QTest::mouseClick(form.Btn_ZapsatProgram, Qt::LeftButton);  // the port warning's box
  ASSERT_TRUE(RunUntil([&] { return !form.isVisible(); }, 5000));
  EXPECT_TRUE(boxOpen);
  EXPECT_EQ(closer.ClosedBy(), SIGTERM);
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  EXPECT_EQ(std::get<std::int32_t>(ReadSetting(Folder() + "DazeDuzaro.ini", "ComPort", "Cislo",
                                               std::int32_t{-1}, skInteger)),
            2);
}

// --- the window program itself -------------------------------------------------

// Whether the process has a handler of its own for the signal (SigCgt).
bool Catches(pid_t pid, int signalNumber) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (!line.starts_with("SigCgt:")) continue;
    const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
    return ((mask >> (signalNumber - 1)) & 1) != 0;
  }
  return false;
}

// The real program, copied into a folder of its own so that its settings and
// log land there, started through env(1) to set its environment.
class WindowProgram : public MainFormFixture {
 protected:
  void SetUp() override {
    MainFormFixture::SetUp();
    program_ = Folder() + "dazeduzaro";
    std::filesystem::copy_file(DZ_WINDOW_PATH, program_);
  }
  void TearDown() override {
    if (HasFailure()) std::cerr << "--- window stderr:\n" << Err();
  }

  std::unique_ptr<TChild> Start(std::vector<std::string> env, const std::vector<std::string>& args,
                                const std::function<void()>& inChild = {}) const {
    env.push_back(program_);
    env.insert(env.end(), args.begin(), args.end());
    return std::make_unique<TChild>("/usr/bin/env", env, Folder(), Folder() + "out",
                                    Folder() + "err", inChild);
  }
  // The window on the offscreen platform, its handlers in place.
  std::unique_ptr<TChild> StartOffscreen(const std::function<void()>& inChild = {}) const {
    auto child = Start({"QT_QPA_PLATFORM=offscreen"}, {}, inChild);
    EXPECT_TRUE(
        WaitUntil([&] { return Catches(child->Pid(), SIGTERM) || !child->Running(); }, 10s));
    return child;
  }
  std::string Out() const { return ReadFileText(Folder() + "out"); }
  std::string Err() const { return ReadFileText(Folder() + "err"); }
  std::int32_t SavedPort() const {
    return std::get<std::int32_t>(
        ReadSetting(Folder() + "DazeDuzaro.ini", "ComPort", "Cislo", std::int32_t{-1}, skInteger));
  }

  std::string program_;
};

struct AnswerRow {
  const char* Name;
  const char* Argument;
  const char* Answer;  // what standard output holds
};

class WindowProgramAnswer : public WindowProgram,
                            public ::testing::WithParamInterface<AnswerRow> {};

// Over ssh or on a console there is no display to start a window system on.
TEST_P(WindowProgramAnswer, WithoutADisplay) {
  auto child = Start({"-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "-u", "QT_QPA_PLATFORM"},
                     {GetParam().Argument});
  EXPECT_EQ(child->Wait(10s), 0);
  EXPECT_NE(Out().find(GetParam().Answer), std::string::npos) << Out();
  EXPECT_FALSE(Exists("DazeDuzaro.ini"));
}

INSTANTIATE_TEST_SUITE_P(
    Options, WindowProgramAnswer,
    ::testing::Values(AnswerRow{"Help", "--help", "/dazeduzaro [options] [IMAGE]\n"},
                      AnswerRow{"ShortHelp", "-h", "[IMAGE]"},
                      AnswerRow{"Version", "--version", "DAZEduzaro 1.2\n"},
                      AnswerRow{"WindowVersion", "-v", "DAZEduzaro 1.2\n"},
                      AnswerRow{"CliVersion", "-V", "DAZEduzaro 1.2\n"}),
    [](const ::testing::TestParamInfo<AnswerRow>& p) { return std::string(p.param.Name); });

// Started where no display can be used (none set, or one nobody serves): it
// says what is missing and names the command line, with its own exit code.
TEST_F(WindowProgram, WithoutADisplayTheWindowSaysWhatIsMissing) {
  const std::vector<std::vector<std::string>> environments = {
      {"-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "-u", "QT_QPA_PLATFORM"},
      {"-u", "WAYLAND_DISPLAY", "-u", "QT_QPA_PLATFORM", "DISPLAY=:97"}};
  for (const auto& env : environments) {
    auto child = Start(env, {});
    EXPECT_EQ(child->Wait(10s), 3) << Err();
    EXPECT_NE(Err().find("the window needs a display"), std::string::npos) << Err();
    EXPECT_NE(Err().find("dazeduzaro-cli"), std::string::npos) << Err();
    EXPECT_EQ(Err().find("Reinstalling"), std::string::npos) << Err();
  }
}

class WindowProgramSignal : public WindowProgram, public ::testing::WithParamInterface<int> {};

TEST_P(WindowProgramSignal, ClosesTheWindowAndSavesThePort) {
  // 12 selects nothing, and a window closed that way saves 0.
  WriteFile("DazeDuzaro.ini", "[ComPort]\r\nCislo=12\r\n");
  auto child = StartOffscreen();
  ASSERT_TRUE(child->Running()) << Err();

  child->Signal(GetParam());
  EXPECT_EQ(child->Wait(10s), 128 + GetParam());
  EXPECT_EQ(SavedPort(), 0);
  EXPECT_FALSE(Exists("DazeDuzaro.log"));  // no write was running
}

INSTANTIATE_TEST_SUITE_P(Signals, WindowProgramSignal, ::testing::Values(SIGTERM, SIGHUP, SIGINT),
                         [](const ::testing::TestParamInfo<int>& p) {
                           return std::string(sigabbrev_np(p.param));
                         });

// nohup: a hang-up ignored when the program started stays ignored.
TEST_F(WindowProgram, SignalIgnoredAtStartStaysIgnored) {
  WriteFile("DazeDuzaro.ini", "[ComPort]\r\nCislo=12\r\n");
  auto child = StartOffscreen([] {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGHUP, &ignore, nullptr);
  });
  ASSERT_TRUE(child->Running()) << Err();
  EXPECT_FALSE(Catches(child->Pid(), SIGHUP));

  child->Signal(SIGHUP);
  EXPECT_FALSE(child->Wait(500ms).has_value());
  EXPECT_EQ(SavedPort(), 12);
  child->Signal(SIGTERM);
  EXPECT_EQ(child->Wait(10s), 128 + SIGTERM);
  EXPECT_EQ(SavedPort(), 0);
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
