// The record of a unit: its line, its append under the lock, and the
// adapter's identity from a sysfs tree of our own.
#include "cli/UnitRecord.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/FakeSystem.h"
#include "tests/support/RowNames.h"

namespace {

using dztest::PrintTo;

namespace fs = std::filesystem;

// Binary mode keeps the line ends as written, so the tests compare exact bytes. A file that cannot
// be opened reads as an empty string.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

class UnitRecordTest : public ::testing::Test {
 protected:
  // mkdtemp writes the unique name over the X's in the string itself, so root_ may take the
  // pattern only after the call. A folder of its own keeps each test's files apart from those of
  // other runs.
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "dz-record-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    file_ = root_ + "/units.jsonl";
  }
  void TearDown() override { fs::remove_all(root_); }

  std::string root_;
  std::string file_;
};

// The fields are set in a different order from the one in the line, so the expected text pins the
// line's own order, such as stop_page before rewrites. The duration is not set but worked out from
// the two times: 1797328399456 - 1797328385123 = 14333 ms.
TEST_F(UnitRecordTest, LineHoldsEveryFieldInOrder) {
  TUnitRecord r;
  r.StartMs = 1797328385123;
  r.EndMs = 1797328399456;
  r.Station = "Line 3";
  r.Operator = "Jana \"J\" Nováková";
  r.Host = "linka-3";
  r.Port = "Com 3";
  r.Device = "/dev/ttyUSB0";
  r.UsbVid = "0403";
  r.UsbPid = "6001";
  r.UsbSerial = "A1B2C3";
  r.Image = "/p/Doru.enc";
  r.ImageSize = 768;
  r.ImageSha256 = "ab01";
  r.Serial = "VC 004711";
  r.ProductionDate = "15.03.2024";
  // The explicit length of 2 makes the two raw bytes the whole input; they come out as 01ff, two
  // lower-case digits for each byte.
  r.IdentificationC = HexOf(std::string("\x01\xff", 2));
  // An empty value still has its key in the line, so readers find the same fields in each record.
  r.IdentificationD = "";
  r.Result = "stopped_part_way";
  r.Cause = "restarts";
  r.Verdict = "stopped";
  r.ExitCode = 0;
  r.Pages = 4;
  r.Subpages = 40;
  r.Rewrites = 2;
  r.Resends = 1;
  r.StopPage = 3;
  r.StopSubpage = 7;
  r.Restarts = 4;
  EXPECT_EQ(RecordLine(r),
            R"({"tool":"dazeduzaro-cli","version":"1.2","start":"2026-12-15T09:53:05.123Z",)"
            R"("end":"2026-12-15T09:53:19.456Z","station":"Line 3",)"
            R"("operator":"Jana \"J\" Nováková","host":"linka-3","port":"Com 3",)"
            R"("device":"/dev/ttyUSB0",)"
            R"("usb_vid":"0403","usb_pid":"6001","usb_serial":"A1B2C3","image":"/p/Doru.enc",)"
            R"("image_size":768,"image_sha256":"ab01","serial":"VC 004711",)"
            R"("production_date":"15.03.2024","identification_c":"01ff","identification_d":"",)"
            R"("result":"stopped_part_way","cause":"restarts",)"
            R"("verdict":"stopped","exit_code":0,"pages":4,)"
            R"("subpages":40,"stop_page":3,"stop_subpage":7,"rewrites":2,"resends":1,)"
            R"("restarts":4,"duration_ms":14333})"
            "\n");
}

// The earlier line must survive both calls, which shows that the file is neither cut short nor
// written from its start.
TEST_F(UnitRecordTest, AppendsWholeLinesToWhatIsThere) {
  std::ofstream(file_) << "{\"earlier\":1}\n";
  std::string reason;
  ASSERT_TRUE(AppendRecord(file_, "{\"a\":1}\n", kRecordLockWait, reason)) << reason;
  ASSERT_TRUE(AppendRecord(file_, "{\"b\":2}\n", kRecordLockWait, reason)) << reason;
  EXPECT_EQ(ReadAll(file_), "{\"earlier\":1}\n{\"a\":1}\n{\"b\":2}\n");
}

// Another program that keeps the lock costs this run its line, never its end.
TEST_F(UnitRecordTest, GivesUpOnALockHeldTooLong) {
  std::ofstream(file_) << "{\"earlier\":1}\n";
  // A flock lock belongs to the open file, not to the process, so this second descriptor stands in
  // for another program. A shared lock is enough to keep out an exclusive one.
  const int holder = open(file_.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(flock(holder, LOCK_SH), 0);
  std::string reason;
  // A wait of 100 ms keeps the test short, and the same figure must come back in the reason.
  EXPECT_FALSE(AppendRecord(file_, "{\"a\":1}\n", std::chrono::milliseconds(100), reason));
  EXPECT_EQ(reason, file_ + ": another program held its lock for 100 ms");
  EXPECT_EQ(ReadAll(file_), "{\"earlier\":1}\n");
  close(holder);
}

// Two levels, line and 3, are missing, so making only the last folder would not be enough.
TEST_F(UnitRecordTest, MakesMissingFoldersAsTheLogDoes) {
  std::string reason;
  const std::string file = root_ + "/line/3/units.jsonl";
  ASSERT_TRUE(AppendRecord(file, "{}\n", kRecordLockWait, reason)) << reason;
  EXPECT_EQ(ReadAll(file), "{}\n");
}

// Two ways to fail: a plain file where a folder is needed, and a folder where the file should be.
// Both reasons start with the full path, followed by the system's words.
TEST_F(UnitRecordTest, SaysWhyAFileCannotTakeTheLine) {
  std::ofstream(file_).close();
  std::string reason;
  EXPECT_FALSE(AppendRecord(file_ + "/units.jsonl", "{}\n", kRecordLockWait, reason));
  EXPECT_EQ(reason, file_ + "/units.jsonl: Not a directory");
  fs::create_directory(root_ + "/folder");
  EXPECT_FALSE(AppendRecord(root_ + "/folder", "{}\n", kRecordLockWait, reason));
  EXPECT_EQ(reason, root_ + "/folder: Is a directory");
}

// Empty expected strings mean that the device must leave the three USB fields unset.
struct TUsbRow {
  const char* Name;
  std::string Device;  // under the fake /dev
  const char* Vid;
  const char* Pid;
  const char* Serial;
};
// CTest shows the row name instead of the row's bytes.
void PrintTo(const TUsbRow& row, std::ostream* os) {
  *os << row.Name;
}

// Taking the fixture as a base gives every row its own temporary folder, in which the fake system
// is built.
class UsbIdentity : public UnitRecordTest, public ::testing::WithParamInterface<TUsbRow> {};

TEST_P(UsbIdentity, ComesFromSysfsWherePresent) {
  const TSystemRoots roots = BuildFakeSystem(root_);
  // Only the device path is filled in, so whatever the USB fields hold afterwards was found by
  // AddUsbIdentity under the given roots.
  TUnitRecord r;
  r.Device = roots.Dev + "/" + GetParam().Device;
  AddUsbIdentity(r, roots);
  EXPECT_EQ(r.UsbVid, GetParam().Vid);
  EXPECT_EQ(r.UsbPid, GetParam().Pid);
  EXPECT_EQ(r.UsbSerial, GetParam().Serial);
}

// The first two rows reach one adapter by its plain name and by its by-id link, and must give the
// same identity. The last two have none to give.
INSTANTIATE_TEST_SUITE_P(
    Cli, UsbIdentity,
    ::testing::Values(TUsbRow{"UsbAdapter", "ttyUSB0", "0403", "6001", "A1B2C3"},
                      TUsbRow{"ByIdLink", std::string("serial/by-id/") + kFakeFtdiById, "0403",
                              "6001", "A1B2C3"},
                      TUsbRow{"OnChipUart", "ttyAMA0", "", "", ""},
                      TUsbRow{"NotASerialPort", "pts/7", "", "", ""}),
    [](const auto& p) { return std::string(p.param.Name); });

}  // namespace
