/*
 * Runs settings files of many shapes through TIniFile and compares what it reads, what it says of
 * the file, and the bytes left after a write. Each test gets a path in its own temporary folder,
 * puts raw bytes there or nothing, and then makes the TIniFile. State() tells a usable file from a
 * missing or unusable one, and Problem() gives the reason. Changes go in through WriteSetting, so
 * both ways into the same file are held to one set of rules.
 */
#include "funkce/IniFile.h"

#include <gtest/gtest.h>

#include <string>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "funkce/funkce.h"
#include "tests/funkce/TempDir.h"
#include "tests/support/RowNames.h"

namespace {

using dztest::PrintTo;

constexpr const char* kBom = "\xEF\xBB\xBF";

class IniFileTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    // Only the path is set here. The file stays absent until a test writes it, which the test for
    // a missing file relies on.
    ini_ = Path("DazeDuzaro.ini");
  }
  std::string ini_;
};

TEST_F(IniFileTest, ByteOrderMarkIsSkippedOnReadAndKeptOnWrite) {
  WriteFile(ini_, std::string(kBom) + "[ComPort]\r\nCislo=4\r\n; note\r\n");
  // If the mark were taken as part of the first line, [ComPort] would not be recognised and Cislo
  // would not be found.
  const TIniFile ini(ini_);
  EXPECT_EQ(ini.State(), TIniState::Read);
  EXPECT_EQ(ini.ReadString("ComPort", "Cislo"), "4");
  EXPECT_EQ(std::get<std::int32_t>(ReadSetting(ini_, "ComPort", "Cislo", 1, skInteger)), 4);

  WriteSetting(ini_, "ComPort", "Com4", std::string("/dev/ttyUSB0"), skString);
  // Com4 lands between Cislo and the note, because a new key goes behind the last key of its
  // section, not behind its last line.
  EXPECT_EQ(ReadFile(ini_),
            std::string(kBom) + "[ComPort]\r\nCislo=4\r\nCom4=/dev/ttyUSB0\r\n; note\r\n");
}

struct TLineEndRow {
  const char* name;
  std::string before;
  std::string after;  // once Com3=/dev/b is written
};

class LineEndTest : public IniFileTest, public ::testing::WithParamInterface<TLineEndRow> {};

// Lines end at CR LF, LF or a lone CR; a new line takes the file's first ending
// and every other line keeps its own.
TEST_P(LineEndTest, EveryEndingEndsALineAndWritingKeepsThem) {
  WriteFile(ini_, GetParam().before);
  const TIniFile ini(ini_);
  EXPECT_EQ(ini.State(), TIniState::Read);
  // Com2 and Cislo stand on neighbouring lines. Were a lone CR not an ending, the CrOnly text
  // would be one long line and neither key would be found.
  EXPECT_EQ(ini.ReadString("ComPort", "Com2"), "/dev/a");
  EXPECT_EQ(ini.ReadString("ComPort", "Cislo"), "2");

  WriteSetting(ini_, "ComPort", "Com3", std::string("/dev/b"), skString);
  EXPECT_EQ(ReadFile(ini_), GetParam().after);
}

// In the Mixed row the first ending is a lone CR, so Com3 gets CR although Com2 above it keeps its
// CR LF and [Other] its LF. In the row without the last ending, Com2 must first be given a CR, or
// Com3 would be glued to its value.
INSTANTIATE_TEST_SUITE_P(
    Endings, LineEndTest,
    ::testing::Values(TLineEndRow{"CrLf", "[ComPort]\r\nCislo=2\r\nCom2=/dev/a\r\n",
                                  "[ComPort]\r\nCislo=2\r\nCom2=/dev/a\r\nCom3=/dev/b\r\n"},
                      TLineEndRow{"Lf", "[ComPort]\nCislo=2\nCom2=/dev/a\n",
                                  "[ComPort]\nCislo=2\nCom2=/dev/a\nCom3=/dev/b\n"},
                      TLineEndRow{"CrOnly", "[ComPort]\rCislo=2\rCom2=/dev/a\r",
                                  "[ComPort]\rCislo=2\rCom2=/dev/a\rCom3=/dev/b\r"},
                      TLineEndRow{"CrOnlyWithoutTheLastEnding", "[ComPort]\rCislo=2\rCom2=/dev/a",
                                  "[ComPort]\rCislo=2\rCom2=/dev/a\rCom3=/dev/b\r"},
                      TLineEndRow{
                          "Mixed", "[ComPort]\rCislo=2\nCom2=/dev/a\r\n\r[Other]\nx=1\n",
                          "[ComPort]\rCislo=2\nCom2=/dev/a\r\nCom3=/dev/b\r\r[Other]\nx=1\n"}),
    TRowName());

enum class TFileKind { kText, kFolder, kFifo };

// The content counts only for kText rows; a folder and a FIFO are made without any.
struct TStateRow {
  const char* name;
  TFileKind kind;
  std::string content;
  TIniState state;
  const char* problem;  // a part of Problem(); empty when usable
};

class IniStateTest : public IniFileTest, public ::testing::WithParamInterface<TStateRow> {};

TEST_P(IniStateTest, SaysWhetherAndWhyTheFileCannotBeUsed) {
  const TStateRow& row = GetParam();
  switch (row.kind) {
    case TFileKind::kText:
      WriteFile(ini_, row.content);
      break;
    case TFileKind::kFolder:
      ASSERT_TRUE(std::filesystem::create_directory(ini_));
      break;
    case TFileKind::kFifo:
      // No writer ever opens it: a blocking read would hang the test.
      ASSERT_EQ(::mkfifo(ini_.c_str(), 0600), 0);
      break;
  }
  TIniFile ini(ini_);
  EXPECT_EQ(ini.State(), row.state);
  // An empty text is found in every string, so this passes for usable rows whatever Problem()
  // says. The exact check for them follows in the branch below.
  EXPECT_NE(ini.Problem().find(row.problem), std::string::npos) << ini.Problem();
  if (row.state != TIniState::Unusable) {
    EXPECT_EQ(ini.Problem(), "");
    return;
  }
  // What cannot be read is never replaced.
  EXPECT_FALSE(ini.ReadString("ComPort", "Cislo").has_value());
  // WriteString still reports success on an unusable file; the refusal comes from UpdateFile, and
  // the bytes are compared afterwards.
  EXPECT_TRUE(ini.WriteString("ComPort", "Cislo", "2"));
  EXPECT_FALSE(ini.UpdateFile());
  // A folder has no text to compare, and opening the FIFO to read it would block.
  if (row.kind == TFileKind::kText) {
    EXPECT_EQ(ReadFile(ini_), row.content);
  }
}

// The Utf16 and Binary rows hold zero bytes, so their lengths are given: 8, and 16 characters of
// text plus 3 bytes make 19. Without a length the string would end at the first zero.
INSTANTIATE_TEST_SUITE_P(
    Files, IniStateTest,
    ::testing::Values(
        TStateRow{"Ini", TFileKind::kText, "[ComPort]\nCislo=2\n", TIniState::Read, ""},
        TStateRow{"Empty", TFileKind::kText, "", TIniState::Read, ""},
        TStateRow{"CommentsOnly", TFileKind::kText, "; settings\r\n# none yet\r\n", TIniState::Read,
                  ""},
        TStateRow{"ByteOrderMarkOnly", TFileKind::kText, kBom, TIniState::Read, ""},
        TStateRow{"Folder", TFileKind::kFolder, "", TIniState::Unusable, "folder"},
        TStateRow{"Fifo", TFileKind::kFifo, "", TIniState::Unusable, "FIFO"},
        TStateRow{"Utf16", TFileKind::kText, std::string("\xFF\xFE[\0C\0]\0", 8),
                  TIniState::Unusable, "UTF-16"},
        TStateRow{"Binary", TFileKind::kText, std::string("[ComPort]\nCislo=\0\x01\x02", 19),
                  TIniState::Unusable, "binary"},
        TStateRow{"TextWithoutSection", TFileKind::kText, "Cislo=2\nsome words\n",
                  TIniState::Unusable, "no [section]"}),
    TRowName());

TEST_F(IniFileTest, MissingFileIsNoProblem) {
  const TIniFile ini(ini_);
  EXPECT_EQ(ini.State(), TIniState::Missing);
  EXPECT_EQ(ini.Problem(), "");
}

TEST_F(IniFileTest, UnreadableFileNamesThePermission) {
  WriteFile(ini_, "[ComPort]\nCislo=2\n");
  ASSERT_EQ(::chmod(ini_.c_str(), 0), 0);
  // Root reads every file; the check then runs in a child as nobody.
  const bool root = ::geteuid() == 0;
  if (root) {
    // 0711 lets other users pass through the folder without listing it, so the refusal comes from
    // the file's own mode 0.
    ASSERT_EQ(::chmod(dir_.c_str(), 0711), 0);
  }
  // Without root nothing is forked: child is 0 and the test process itself takes the branch below.
  const pid_t child = root ? ::fork() : 0;
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Exit code 100 tells a failed change of user from a wrong answer, which is 1.
    if (root && ::setresuid(65534, 65534, 65534) != 0) ::_exit(100);
    const TIniFile ini(ini_);
    const bool named = ini.State() == TIniState::Unusable &&
                       ini.Problem().find("Permission denied") != std::string::npos;
    // An EXPECT in the forked child would not reach the parent's results, so the answer travels as
    // the exit code. _exit also skips the cleanup that belongs to the parent.
    if (root) ::_exit(named ? 0 : 1);
    EXPECT_TRUE(named) << ini.Problem();
    return;
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
