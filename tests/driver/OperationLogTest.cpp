// Time stamps and lines of the log file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "driver/OperationLog.h"
#include "tests/driver/DriverFixture.h"

namespace {

class LogStampTest : public ::testing::Test {
 protected:
  // LC_ALL overrides the other locale variables, so the expected date form does not depend on the
  // machine's settings.
  void SetUp() override { ::setenv("LC_ALL", "C", 1); }
  void TearDown() override { ::unsetenv("LC_ALL"); }

  // std::tm counts years from 1900 and months from 0, so month 2 is March and the date prints as
  // 03/05/24. The fields not set here, the weekday among them, stay zero.
  static std::tm At(int hour, int minute, int second) {
    std::tm t{};
    t.tm_year = 2024 - 1900;
    t.tm_mon = 2;
    t.tm_mday = 5;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return t;
  }
};

TEST_F(LogStampTest, ShortDateThenLongTime) {
  EXPECT_EQ(FormatLogStamp(At(14, 3, 9)), "03/05/24 14:03:09");
}

TEST_F(LogStampTest, MidnightShowsTheDateAlone) {
  // Only 00:00:00 exactly drops the time; one second later all three parts are shown again.
  EXPECT_EQ(FormatLogStamp(At(0, 0, 0)), "03/05/24");
  EXPECT_EQ(FormatLogStamp(At(0, 0, 1)), "03/05/24 00:00:01");
}

using LogLineTest = DriverFixture;

TEST_F(LogLineTest, AppendsStampBlankMessageCrLfInWindows1250) {
  std::string reason;
  ASSERT_TRUE(AppendLogLine(folder_ + "DazeDuzaro.log", "první", reason));
  ASSERT_TRUE(AppendLogLine(folder_ + "DazeDuzaro.log", "druhá", reason));
  const std::string log = LogFile();
  const std::size_t firstEnd = log.find("\r\n");
  ASSERT_NE(firstEnd, std::string::npos);
  // The í is two bytes in the source's UTF-8 but the single byte ED in the log. The stamp depends
  // on the clock, so only the end of the line is compared, from the blank on.
  EXPECT_TRUE(EndsWith(log.substr(0, firstEnd), " prvn\xED")) << log;
  EXPECT_TRUE(EndsWith(log, " druh\xE1\r\n")) << log;
  EXPECT_EQ(LogLines().size(), 2U);
}

TEST_F(LogLineTest, ReportsAnUnwritableLog) {
  // A folder in the log's place cannot be opened for writing even by root, whom a read-only file
  // would not stop.
  std::filesystem::create_directory(folder_ + "DazeDuzaro.log");
  std::string reason;
  EXPECT_FALSE(AppendLogLine(folder_ + "DazeDuzaro.log", "x", reason));
  EXPECT_FALSE(reason.empty());
}

}  // namespace
