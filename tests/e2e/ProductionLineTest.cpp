// What a production line meets: its options and files, a required log on a
// small disk, the record of each unit written by stations at once.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <QByteArrayView>
#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>

#include "tests/e2e/CliE2e.h"
#include "tests/support/FileLockHolder.h"
#include "tests/support/RowNames.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace dze2e;
using dztest::PrintTo;

// --- what a production line meets --------------------------------------------

class ProductionLine;

// One row of the ProductionLine table. The hooks are plain function pointers, so a row's lambdas
// cannot capture anything and reach the run only through the ProductionLine they are given.
// Prepare comes before the simulator and the cli start, InChild acts inside the cli's own process,
// During runs in the test before it waits for the cli, and Check runs after the exit code was
// compared.
struct TLineRow {
  // Becomes the last part of the gtest name, so it must be unique in the table and made of
  // letters, digits and underscores.
  const char* Name;
  bool Sim;  // a simulator (unpaced unless SimArgs say otherwise) answers on the link
  std::vector<std::string> SimArgs;
  void (*Prepare)(ProductionLine&);  // the program folder before the run; may be null
  std::vector<std::string> CliArgs;  // "LINK": the simulator's link; "DIR/": the program folder
  void (*InChild)();                 // descriptors and limits of the cli; may be null
  void (*During)(ProductionLine&);   // while the cli runs; may be null
  // The exit code the cli must end with. Check still runs when another code comes back, so its
  // messages help to explain the difference.
  int Exit;
  void (*Check)(ProductionLine&);
  // Last, and with a default, so that a row may leave it out. A row that sets it must fill in all
  // the members before it.
  bool InProgramFolder = false;  // the cli starts in the program folder, not in /
};
// Fixture for the whole table. The using-declarations make helpers of E2e public here, because the
// rows' lambdas are not members and could not call protected ones.
class ProductionLine : public E2e, public ::testing::WithParamInterface<TLineRow> {
 public:
  using E2e::CliErr;
  using E2e::CliOut;
  using E2e::Dump;
  using E2e::ExpectLog;
  using E2e::ExpectNoLog;
  using E2e::ExpectSimSawNothing;
  using E2e::SimExit;
  using E2e::WriteBytes;
  const std::string& Dir() const { return dir_; }
  // Valid only after StartSim, so only During or Check of a row whose Sim is true may call it.
  TChild& Sim() { return *sim_; }
  // Another program locks the log and keeps it locked until the test ends.
  void HoldLog() { Hold("DazeDuzaro.log"); }
  // The same for a file in the program folder.
  void Hold(const std::string& name) {
    // There is one holder per test: a second Hold replaces the first, so a row can keep only one
    // file locked.
    logHolder_ = std::make_unique<TFileLockHolder>(dir_ + "/" + name, 600000);
    // A failed assertion here returns from Hold, not from the test. It is recorded as fatal all
    // the same, since a row without its lock would prove nothing.
    ASSERT_TRUE(logHolder_->Held());
  }

  // A whole, correct write: the simulator checked the image, the log is complete.
  void ExpectWritten() {
    // The 3 must stay equal to the one GetsWhatItCanUse gives WriteImage, or the dump is compared
    // with another image.
    EXPECT_EQ(SimExit(), 0);
    EXPECT_EQ(Dump(), ImageBytes(3));
  }

  // The SHA-256 of the image file the rows write, lower-case hex.
  static std::string ImageSha256() {
    // The vector must be a named local: QByteArrayView only points at its bytes and does not own
    // them.
    const std::vector<std::uint8_t> image = ImageBytes(3);
    return QCryptographicHash::hash(
               QByteArrayView(image.data(), static_cast<qsizetype>(image.size())),
               QCryptographicHash::Sha256)
        .toHex()
        .toStdString();
  }

 private:
  // Owned by the fixture and not by Prepare, so that the lock outlasts the hook that took it and
  // is still there while the cli runs.
  std::unique_ptr<TFileLockHolder> logHolder_;
};

// 46 bytes with its line end. The string_view leaves out the literal's closing zero, so size() is
// exactly what one line adds to the file.
constexpr std::string_view kLogFiller = "12/15/26 09:00:00 an earlier line of the log\r\n";
// 90 lines of 46 bytes make a log of 4140 bytes, the base of the size limit in the full disk row.
constexpr std::size_t kLogFillerLines = 90;

// Used both to fill the log and to compare it afterwards, so one changed, missing or extra byte
// shows.
std::string FilledLog() {
  std::string log;
  for (std::size_t i = 0; i < kLogFillerLines; ++i) log += kLogFiller;
  return log;
}

// Runs one row from start to end. The order matters: the image and the row's files must be in
// place before the cli starts, and the simulator must be started before a cli that is to talk to
// it.
TEST_P(ProductionLine, GetsWhatItCanUse) {
  const TLineRow& row = GetParam();
  WriteImage(3);
  if (row.Prepare) row.Prepare(*this);
  if (row.Sim) StartSim(row.SimArgs);
  // A copy, because the row is const and its placeholders have to be replaced by paths known only
  // at run time.
  std::vector<std::string> args = row.CliArgs;
  for (std::string& a : args) {
    // Only an argument that is exactly LINK is replaced. Inside a longer one, as in --port=LINK,
    // it would stay as it is.
    if (a == "LINK") a = link_;
    // Drops the three letters and keeps the slash: DIR/units.jsonl becomes the program folder
    // followed by /units.jsonl. The prefix has to begin the argument.
    if (a.rfind("DIR/", 0) == 0) a = dir_ + a.substr(3);
  }
  // Starting in / by default shows that the cli finds its image, log and settings without help
  // from the working folder.
  cliChild_ = std::make_unique<TChild>(cli_, args, row.InProgramFolder ? dir_ : "/",
                                       dir_ + "/cli.out", dir_ + "/cli.err", [&row] {
                                         // Runs in the child, so closed descriptors, ignored
                                         // signals and size limits leave the test process as it
                                         // was.
                                         if (row.InChild) row.InChild();
                                       });
  // Must come before Wait: the hook needs a cli that is still running.
  if (row.During) row.During(*this);
  EXPECT_EQ(cliChild_->Wait(kWriteDeadline), row.Exit) << CliErr();
  row.Check(*this);
}

INSTANTIATE_TEST_SUITE_P(
    E2e, ProductionLine,
    ::testing::Values(
        TLineRow{"PipedProgressIsAPlainLineEveryTenPercent",
                 true,
                 {},
                 nullptr,
                 {"--port", "LINK"},
                 nullptr,
                 nullptr,
                 0,
                 [](ProductionLine& run) {
                   // The cli's standard error is a file here and not a terminal, which is what
                   // makes it print plain lines.
                   run.ExpectWritten();
                   std::istringstream err(run.CliErr());
                   std::vector<std::string> lines;
                   for (std::string line; std::getline(err, line);) lines.push_back(line);
                   // A line at every ten percent gives ten at most. The lower bound leaves room
                   // for steps that pass more than one tenth at once. As an ASSERT it also
                   // protects lines.back() below from an empty vector.
                   ASSERT_GE(lines.size(), 5u) << run.CliErr();
                   EXPECT_LE(lines.size(), 10u) << run.CliErr();
                   for (const std::string& line : lines) {
                     EXPECT_EQ(line.rfind("progress ", 0), 0u) << line;
                   }
                   // An image of 3 pages is written as 4, so the last line has to count 4/4. The
                   // record test below shows the same one page more, with 3 pages for an image of
                   // 2.
                   EXPECT_EQ(lines.back().rfind("progress 100%: pages 4/4", 0), 0u);
                   // A carriage return or an escape character would mean that a line is redrawn or
                   // coloured, which has no place in a file.
                   EXPECT_EQ(run.CliErr().find_first_of("\r\x1b"), std::string::npos);
                   EXPECT_NE(run.CliOut().find("Written: 4 pages"), std::string::npos);
                 }},
        TLineRow{
            "JsonLinesCarryTimeAndImageAndEndWithFinished",
            true,
            {},
            nullptr,
            {"--port", "LINK", "--json"},
            nullptr,
            nullptr,
            0,
            [](ProductionLine& run) {
              run.ExpectWritten();
              const std::string out = run.CliOut();
              // regex_match has to cover the whole line, so each line must begin with event and
              // time in this order, have milliseconds and a Z, carry at least one more comma and
              // end with a brace.
              const std::regex stamped(
                  R"(\{"event":"[a-z_]+","time":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z",.*\})");
              std::istringstream in(out);
              int count = 0;
              for (std::string line; std::getline(in, line); ++count) {
                EXPECT_TRUE(std::regex_match(line, stamped)) << line;
              }
              // 43 lines in all. The 40 fits ten subpages for each of the 4 pages, the same ratio
              // as the 30 subpages for 3 pages in the record test.
              EXPECT_EQ(count, 1 + 1 + 40 + 1);
              // 768 is 3 pages of 256 bytes. The hash is computed here from the image, not copied
              // from the output.
              EXPECT_NE(JsonEvent(out, "start")
                            .find(",\"size\":768,\"sha256\":\"" + run.ImageSha256() + "\""),
                        std::string::npos)
                  << out;
              ExpectFinished(out, "\"result\":\"written\"");
            }},
        TLineRow{"DryRunOpensThePortAndSendsNothing",
                 true,
                 {},
                 nullptr,
                 {"--port", "LINK", "--dry-run"},
                 nullptr,
                 nullptr,
                 0,
                 [](ProductionLine& run) {
                   // The text looked for begins at the slash before the file name, so it matches
                   // whatever folder the test runs in.
                   EXPECT_NE(run.CliOut().find("/Doru.enc (768 bytes, 3 pages, SHA-256 " +
                                               run.ImageSha256() + ") and the port "),
                             std::string::npos)
                       << run.CliOut();
                   // A dry run leaves no trace on either side: no log in the program folder and
                   // nothing received by the simulator.
                   run.ExpectNoLog();
                   run.ExpectSimSawNothing();
                 }},
        TLineRow{"DryRunOfAMissingPortEndsWithFour",
                 false,
                 {},
                 nullptr,
                 {"--port", "/dev/no-such-tty", "--dry-run", "--json"},
                 nullptr,
                 nullptr,
                 4,
                 [](ProductionLine& run) {
                   // No simulator runs in this row; the path itself does not exist, so opening the
                   // port has to fail.
                   EXPECT_NE(JsonEvent(run.CliOut(), "error").find("\"code\":\"not_found\""),
                             std::string::npos)
                       << run.CliOut();
                   ExpectFinished(run.CliOut(), "\"result\":\"port_unavailable\",\"exit_code\":4");
                   run.ExpectNoLog();
                 }},
        TLineRow{"RequiredLogThatCannotBeAppendedSendsNothing",
                 true,
                 {},
                 [](ProductionLine& run) {
                   // Refused even to root, unlike a read-only folder.
                   fs::create_directory(run.Dir() + "/DazeDuzaro.log");
                 },
                 {"--port", "LINK", "--require-log", "--json"},
                 nullptr,
                 nullptr,
                 8,
                 [](ProductionLine& run) {
                   // The same folder in place of the log costs only warnings in
                   // UnwritableLogIsNeverSilent. It is --require-log that turns it into exit code
                   // 8 before anything is sent.
                   ExpectFinished(run.CliOut(), "\"result\":\"log_unavailable\",\"exit_code\":8");
                   EXPECT_NE(run.CliErr().find("the log cannot be appended: " + run.Dir() +
                                               "/DazeDuzaro.log: "),
                             std::string::npos)
                       << run.CliErr();
                   run.ExpectSimSawNothing();
                 }},
        TLineRow{"RecordNamedWithoutAFolderIsMadeInTheWorkingFolder",
                 true,
                 {},
                 nullptr,
                 {"--port", "LINK", "--record", "units.jsonl", "--quiet"},
                 nullptr,
                 nullptr,
                 0,
                 [](ProductionLine& run) {
                   // The last member of this row starts the cli in the program folder, so the bare
                   // name units.jsonl must turn up there.
                   run.ExpectWritten();
                   const std::string text = ReadFileText(run.Dir() + "/units.jsonl");
                   // Exactly one line end: one attempt leaves one line, and that line is finished.
                   EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
                   EXPECT_NE(text.find("\"result\":\"written\""), std::string::npos) << text;
                 },
                 true},
        TLineRow{"RecordThatCannotBeAppendedSendsNothing",
                 true,
                 {},
                 [](ProductionLine& run) { fs::create_directory(run.Dir() + "/units.jsonl"); },
                 {"--port", "LINK", "--record", "DIR/units.jsonl", "--json"},
                 nullptr,
                 nullptr,
                 8,
                 [](ProductionLine& run) {
                   // A folder stands where the record should be, so it cannot be opened for
                   // appending. That has to be found out before the write, while refusing still
                   // costs nothing.
                   ExpectFinished(run.CliOut(),
                                  "\"result\":\"record_unavailable\",\"exit_code\":8");
                   EXPECT_NE(run.CliErr().find("the record cannot be appended: " + run.Dir() +
                                               "/units.jsonl: "),
                             std::string::npos)
                       << run.CliErr();
                   // The refusal comes before the log's start line too, so the log file is not
                   // even created.
                   run.ExpectNoLog();
                   run.ExpectSimSawNothing();
                 }},
        TLineRow{
            "RecordNamingTheImageIsRefusedAndTheImageKept",
            true,
            {},
            nullptr,
            {"--port", "LINK", "--image", "DIR/Doru.enc", "--record", "DIR/./Doru.enc", "--json"},
            nullptr,
            nullptr,
            8,
            [](ProductionLine& run) {
              // DIR/./Doru.enc and DIR/Doru.enc are spelled differently but name one file, so
              // comparing the two strings would not be enough to notice it.
              ExpectFinished(run.CliOut(), "\"result\":\"record_unavailable\",\"exit_code\":8");
              EXPECT_NE(run.CliErr().find("it is the same file as the image"), std::string::npos)
                  << run.CliErr();
              const std::vector<std::uint8_t> image = ImageBytes(3);
              // Compared byte by byte, since a single record line appended to the image would
              // spoil it for the next unit.
              EXPECT_EQ(ReadFileText(run.Dir() + "/Doru.enc"),
                        std::string(image.begin(), image.end()));
              run.ExpectSimSawNothing();
            }},
        TLineRow{"RecordLineTooLongIsRefusedBeforeAnythingIsSent",
                 true,
                 {},
                 nullptr,
                 {"--port", "LINK", "--record", "DIR/units.jsonl",
                  "--station=" + std::string(66000, 'x'), "--json"},
                 nullptr,
                 nullptr,
                 8,
                 [](ProductionLine& run) {
                   // The station name alone has 66000 characters. That is still below the 128 KiB
                   // Linux allows for one argument, so it is the cli that refuses it and not the
                   // system.
                   ExpectFinished(run.CliOut(),
                                  "\"result\":\"record_unavailable\",\"exit_code\":8");
                   EXPECT_NE(run.CliErr().find("--station and --operator are too long"),
                             std::string::npos)
                       << run.CliErr();
                   // The length is checked before the record is opened, so not even an empty file
                   // is left behind.
                   EXPECT_FALSE(fs::exists(run.Dir() + "/units.jsonl"));
                   run.ExpectSimSawNothing();
                 }},
        TLineRow{"WrittenUnitWhoseRecordLineIsLostHasAnExitCodeOfItsOwn",
                 true,
                 {},
                 [](ProductionLine& run) { run.Hold("units.jsonl"); },
                 {"--port", "LINK", "--record", "DIR/units.jsonl", "--json"},
                 nullptr,
                 nullptr,
                 9,
                 [](ProductionLine& run) {
                   // Unlike a folder in its place, a locked record does not stop the run at the
                   // start. The loss shows only when the line is to be added, and by then the unit
                   // is written.
                   run.ExpectWritten();
                   const std::string out = run.CliOut();
                   EXPECT_NE(JsonEvent(out, "error").find("\"code\":\"record_write_failed\""),
                             std::string::npos)
                       << out;
                   // The result stays written and only the exit code tells of the lost line, so a
                   // script can tell this unit from one that has to be written again.
                   ExpectFinished(out, "\"result\":\"written\",\"exit_code\":9");
                   EXPECT_NE(run.CliErr().find("the controller was written, but its record line "
                                               "was lost"),
                             std::string::npos)
                       << run.CliErr();
                 }},
        TLineRow{"UnwritableLogIsNeverSilent",
                 true,
                 {},
                 [](ProductionLine& run) { fs::create_directory(run.Dir() + "/DazeDuzaro.log"); },
                 {"--port", "LINK", "--json"},
                 nullptr,
                 nullptr,
                 0,
                 [](ProductionLine& run) {
                   run.ExpectWritten();
                   const std::string out = run.CliOut();
                   // The start line and the completion line.
                   std::size_t warnings = 0;
                   // Stepping one character past each match keeps the loop from finding the same
                   // warning for ever.
                   for (std::size_t at = 0;
                        (at = out.find("{\"event\":\"warning\"", at)) != std::string::npos; ++at) {
                     ++warnings;
                   }
                   EXPECT_EQ(warnings, 2u) << out;
                   ExpectFinished(out, "\"result\":\"written\"");
                   EXPECT_NE(run.CliErr().find("warning: a log line could not be written"),
                             std::string::npos);
                 }},
        TLineRow{"LogHeldByAnotherProgramCostsItsLinesNotTheWrite",
                 true,
                 {},
                 [](ProductionLine& run) { run.HoldLog(); },
                 {"--port", "LINK", "--json"},
                 nullptr,
                 nullptr,
                 0,
                 [](ProductionLine& run) {
                   run.ExpectWritten();
                   const std::string out = run.CliOut();
                   // The reason has to name the lock. A script reads it in the JSON output, where
                   // the warning carries it.
                   EXPECT_NE(out.find("DazeDuzaro.log: another program keeps the file locked"),
                             std::string::npos)
                       << out;
                   ExpectFinished(out, "\"result\":\"written\"");
                   // The holder keeps its lock to the end, so neither the start line nor the
                   // completion line may have got into the file.
                   EXPECT_EQ(ReadFileText(run.Dir() + "/DazeDuzaro.log"), "");
                 }},
        TLineRow{"FullDiskLeavesTheLogWithoutATornLine",
                 true,
                 {},
                 [](ProductionLine& run) {
                   // A log that already has content: the row must show that earlier lines survive
                   // a failed append.
                   const std::string log = FilledLog();
                   run.WriteBytes("DazeDuzaro.log", {log.begin(), log.end()});
                 },
                 {"--port", "LINK", "--quiet"},
                 [] {
                   // Room for a few bytes more than the log holds, as on a full disk.
                   signal(SIGXFSZ, SIG_IGN);
                   // A write past the limit first stores what fits and then fails. Without the
                   // ignored SIGXFSZ it would kill the cli instead; an ignored signal stays
                   // ignored across exec.
                   struct rlimit limit {};
                   // 46 * 90 + 10 = 4150 bytes, 10 more than the log holds, so a new line can only
                   // be stored in part. The limit holds for every file the cli writes, its
                   // captured output included, which --quiet keeps short.
                   limit.rlim_cur = limit.rlim_max = kLogFiller.size() * kLogFillerLines + 10;
                   setrlimit(RLIMIT_FSIZE, &limit);
                 },
                 nullptr,
                 0,
                 [](ProductionLine& run) {
                   run.ExpectWritten();
                   // Equal to the filler again, so the few bytes that did fit must not remain as a
                   // torn line.
                   EXPECT_EQ(ReadFileText(run.Dir() + "/DazeDuzaro.log"), FilledLog());
                   EXPECT_NE(run.CliErr().find("warning: a log line could not be written"),
                             std::string::npos)
                       << run.CliErr();
                 }},
        TLineRow{"ClosedStandardDescriptorsAreNoSignals",
                 true,
                 {},
                 nullptr,
                 {"--port", "LINK"},
                 [] {
                   // With 0, 1 and 2 closed, the next files a process opens get these numbers. A
                   // port or log opened there could receive text meant for standard output or
                   // standard error.
                   close(STDIN_FILENO);
                   close(STDOUT_FILENO);
                   close(STDERR_FILENO);
                 },
                 nullptr,
                 0,
                 [](ProductionLine& run) {
                   run.ExpectWritten();
                   // With no output to read, the simulator's image and the log are the only
                   // witnesses of the run.
                   run.ExpectLog({kStarted, kCompleted});
                 }},
        TLineRow{"ReaderGoneFromThePipeStopsPrintingNotWriting",
                 true,
                 {},
                 nullptr,
                 {"--port", "LINK", "--json"},
                 [] {
                   int fds[2];
                   // _exit skips the exit handlers copied from the test process. 125 is not the
                   // expected 0, so a failed pipe cannot pass for a good run.
                   if (pipe(fds) != 0) _exit(125);
                   // No reader is left from here on, so the first write to standard output meets a
                   // broken pipe: SIGPIPE, or EPIPE if the signal is ignored.
                   close(fds[0]);
                   dup2(fds[1], STDOUT_FILENO);
                   close(fds[1]);
                 },
                 nullptr,
                 0,
                 [](ProductionLine& run) {
                   // A lost reader must cost the output only. The exit code 0 of the row says that
                   // the write itself counts.
                   run.ExpectWritten();
                   run.ExpectLog({kStarted, kCompleted});
                 }},
        TLineRow{"PortLostMidWriteIsStoppedPartWayAndSaidOnce",
                 true,
                 {"--pace"},
                 nullptr,
                 {"--port", "LINK", "--json"},
                 nullptr,
                 [](ProductionLine& run) {
                   // Progress must have been reported before the simulator dies, or the run would
                   // end before the part way state this row is about. --pace slows the simulator
                   // so that the write is not over by then.
                   ASSERT_TRUE(WaitUntil(
                       [&] { return !JsonEvent(run.CliOut(), "progress").empty(); }, 30s));
                   // SIGKILL gives the simulator no chance to say goodbye, so to the cli it looks
                   // like an adapter pulled out.
                   run.Sim().Signal(SIGKILL);
                   // Waiting here makes sure that the process is gone, and its side of the
                   // terminal closed, before the test goes on to wait for the cli.
                   run.Sim().Wait(10s);
                 },
                 6,
                 [](ProductionLine& run) {
                   const std::string out = run.CliOut();
                   const std::string error = JsonEvent(out, "error");
                   EXPECT_NE(error.find("\"code\":\"lost\""), std::string::npos) << out;
                   // The device is named by the link the cli was given, not by the pseudo-terminal
                   // behind it.
                   EXPECT_NE(error.find(",\"device\":\"" + run.Dir() + "/tty\""), std::string::npos)
                       << error;
                   ExpectFinished(out,
                                  "\"result\":\"stopped_part_way\",\"cause\":\"port_lost\","
                                  "\"exit_code\":6");
                   const std::string err = run.CliErr();
                   // One line end in all of standard error: the loss is told once, not again for
                   // each later read or write that fails.
                   EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
                   EXPECT_NE(err.find("write it again"), std::string::npos) << err;
                 }}),
    [](const auto& p) { return std::string(p.param.Name); });

// --require-log on a small disk of its own: appending to an existing log
// succeeds until the first line, so the room must be looked at before
// anything is sent.
struct TDiskRow {
  const char* Name;
  std::size_t LeaveFree;  // bytes left free on the disk that holds the log
  // Also chooses the branch of checks: 0 expects a complete write, any other value a refusal with
  // nothing sent.
  int Exit;
};
class RequiredLogOnASmallDisk : public E2e, public ::testing::WithParamInterface<TDiskRow> {
 protected:
  // The unmount has to come before the base class cleans up, because a folder cannot be removed
  // while a disk is mounted on it. MNT_DETACH takes the mount away even if some file on it is
  // still open.
  void TearDown() override {
    if (!disk_.empty()) umount2(disk_.c_str(), MNT_DETACH);
    E2e::TearDown();
  }
  // Set only after the mount succeeded. Empty means there is nothing to unmount, as in a skipped
  // test.
  std::string disk_;
};

TEST_P(RequiredLogOnASmallDisk, IsRefusedOnlyWithoutRoom) {
  const std::string disk = dir_ + "/disk";
  fs::create_directory(disk);
  // 64k is room for 16 blocks of 4096 bytes, so filling it takes a moment and touches no real
  // disk.
  if (mount("tmpfs", disk.c_str(), "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, "size=64k") != 0) {
    GTEST_SKIP() << "a small tmpfs cannot be mounted here (" << std::strerror(errno)
                 << "): that takes root or CAP_SYS_ADMIN";
  }
  disk_ = disk;
  const std::string log = disk + "/DazeDuzaro.log";
  // The empty log must exist before the disk is filled, so that what is tested is appending to it
  // and not creating it.
  std::ofstream(log).close();
  // The cli looks for its log in the program folder, and this link leads it to the small disk. The
  // image and the captured output stay outside and do not use up the room.
  fs::create_symlink(log, dir_ + "/DazeDuzaro.log");
  {
    const std::string filler = disk + "/filler";
    const int fd = open(filler.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    const std::vector<char> block(4096, 'x');
    off_t size = 0;
    // Adds what each write really stored, which may be less than a block, so size ends as the true
    // length of the filler.
    for (ssize_t n; (n = write(fd, block.data(), block.size())) > 0;) size += n;
    // The loop ends on any failure; only ENOSPC proves that the disk is full.
    ASSERT_EQ(errno, ENOSPC);
    // Cutting the filler's end gives back just the room the row asks for: 32 * 1024 leaves 8
    // blocks of 4096 free, 0 leaves none.
    ASSERT_EQ(ftruncate(fd, size - static_cast<off_t>(GetParam().LeaveFree)), 0);
    close(fd);
  }
  WriteImage(1);
  StartSim();
  EXPECT_EQ(RunCli({"--port", link_, "--require-log", "--quiet"}), GetParam().Exit);
  if (GetParam().Exit == 0) {
    EXPECT_EQ(SimExit(), 0);
    ExpectLog({kStarted, kCompleted});
  } else {
    // The message names the path in the program folder, not the target of the link.
    EXPECT_NE(
        CliErr().find("the log cannot be appended: " + dir_ + "/DazeDuzaro.log: 0 bytes free"),
        std::string::npos)
        << CliErr();
    // Even a refused run may not leave a first line in the log.
    EXPECT_EQ(ReadFileText(log), "");
    ExpectSimSawNothing();
  }
}

INSTANTIATE_TEST_SUITE_P(E2e, RequiredLogOnASmallDisk,
                         ::testing::Values(TDiskRow{"Full", 0, 8},
                                           TDiskRow{"WithRoomForTheLines", 32 * 1024, 0}),
                         [](const auto& p) { return std::string(p.param.Name); });

// --- the record of each unit ------------------------------------------------

// A production line's stations write at once into one record: each attempt
// is one whole line, with the serial of the unit it wrote.
TEST_F(E2e, ParallelWritesKeepOneWholeRecordLineEach) {
  constexpr int kUnits = 10;
  WriteImage(2);
  // Not created in advance, so the stations also compete for making the file.
  const std::string record = dir_ + "/units.jsonl";
  const auto link = [&](int i) { return dir_ + "/tty" + std::to_string(i); };
  // UNIT1000 to UNIT1009: a different serial for each simulator ties a record line to the unit
  // behind its port.
  const auto serial = [](int i) { return "UNIT" + std::to_string(1000 + i); };
  std::vector<std::unique_ptr<TChild>> sims;
  std::vector<std::unique_ptr<TChild>> clis;
  for (int i = 0; i < kUnits; ++i) {
    const std::string n = std::to_string(i);
    // Started directly, because the test needs ten simulators at once, each with its own link,
    // serial and output files.
    sims.push_back(std::make_unique<TChild>(
        DZ_SIM_PATH, std::vector<std::string>{"--once", "--link", link(i), "--serial", serial(i)},
        dir_, dir_ + "/sim" + n + ".out", dir_ + "/sim" + n + ".err"));
  }
  for (int i = 0; i < kUnits; ++i) {
    // A link is there only once its simulator is ready. A cli started earlier would fail for want
    // of a port.
    ASSERT_TRUE(WaitUntil([&] { return FileExists(link(i)); }, 10s)) << i;
  }
  for (int i = 0; i < kUnits; ++i) {
    const std::string n = std::to_string(i);
    // All ten are started before the first is waited for; waiting inside this loop would put the
    // writes one after another and test nothing.
    clis.push_back(std::make_unique<TChild>(
        cli_,
        std::vector<std::string>{"--port", link(i), "--record", record, "--station", "S" + n,
                                 "--operator", "Jana", "--quiet"},
        "/", dir_ + "/cli" + n + ".out", dir_ + "/cli" + n + ".err"));
  }
  for (int i = 0; i < kUnits; ++i) {
    EXPECT_EQ(clis[static_cast<std::size_t>(i)]->Wait(kWriteDeadline), 0)
        << ReadFileText(dir_ + "/cli" + std::to_string(i) + ".err");
    EXPECT_EQ(sims[static_cast<std::size_t>(i)]->Wait(20s), 0) << i;
  }

  const std::string text = ReadFileText(record);
  // Must be an ASSERT: back() on an empty string is undefined.
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
  std::map<std::string, QJsonObject> byStation;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    const QJsonDocument json = QJsonDocument::fromJson(QByteArray::fromStdString(line));
    // Two lines mixed together or one cut short do not parse as a single object, so they fail here
    // with their text.
    ASSERT_TRUE(json.isObject()) << "not one whole object: " << line;
    byStation[json.object().value("station").toString().toStdString()] = json.object();
  }
  // The count of lines and the count of stations are both needed: a second line of one station
  // would only replace its entry in the map.
  ASSERT_EQ(std::count(text.begin(), text.end(), '\n'), kUnits) << text;
  ASSERT_EQ(byStation.size(), static_cast<std::size_t>(kUnits)) << text;

  const std::vector<std::uint8_t> image = ImageBytes(2);
  const std::string sha256 =
      QCryptographicHash::hash(QByteArrayView(image.data(), static_cast<qsizetype>(image.size())),
                               QCryptographicHash::Sha256)
          .toHex()
          .toStdString();
  const std::regex stamp(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)");
  for (int i = 0; i < kUnits; ++i) {
    SCOPED_TRACE("station S" + std::to_string(i));
    const QJsonObject r = byStation["S" + std::to_string(i)];
    // A missing key reads as an empty string here and as -1 below, so a field left out fails its
    // check and does not pass as 0.
    const auto str = [&r](const char* key) { return r.value(key).toString().toStdString(); };
    const auto num = [&r](const char* key) { return r.value(key).toInteger(-1); };
    EXPECT_EQ(str("tool"), "dazeduzaro-cli");
    EXPECT_EQ(str("version"), "1.2");
    EXPECT_TRUE(std::regex_match(str("start"), stamp)) << str("start");
    EXPECT_TRUE(std::regex_match(str("end"), stamp)) << str("end");
    // Both have the same fixed width, from the year down to the milliseconds, so comparing them as
    // text compares the times.
    EXPECT_LE(str("start"), str("end"));
    EXPECT_GE(num("duration_ms"), 0);
    EXPECT_EQ(str("operator"), "Jana");
    EXPECT_EQ(str("port"), link(i));
    EXPECT_EQ(str("device"), link(i));
    // A pseudo-terminal is no USB adapter.
    EXPECT_EQ(str("usb_vid"), "");
    EXPECT_EQ(str("image"), dir_ + "/Doru.enc");
    // 2 pages of 256 bytes.
    EXPECT_EQ(num("image_size"), 512);
    EXPECT_EQ(str("image_sha256"), sha256);
    EXPECT_EQ(str("serial"), serial(i));
    EXPECT_EQ(str("production_date"), "2026-12-15");
    EXPECT_EQ(str("result"), "written");
    EXPECT_EQ(num("exit_code"), 0);
    // The image's 2 pages and one more, with ten subpages each, which gives the 30 below.
    EXPECT_EQ(num("pages"), 3);
    EXPECT_EQ(num("subpages"), 30);
    EXPECT_EQ(num("rewrites"), 0);
    // Only a number is asked for, because how often something is sent again may depend on timing
    // with ten writes at once.
    EXPECT_GE(num("resends"), 0);
  }
}

}  // namespace
