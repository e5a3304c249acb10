/*
 * Checks what ReadSetting returns for stored texts and what WriteSetting leaves on disk, byte for
 * byte. Reads turn a text into the type of the wanted kind or give the converted default. Writes
 * rewrite the whole file under a lock file beside it, so some tests run many writers at once, hold
 * the lock from another process or plant leftovers of killed writers. A failed write arrives as
 * ESettingsError, with a fixed text in what() and the cause in Reason(). The float tests change
 * LC_ALL, which sets the decimal sign, and put it back afterwards.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <locale.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "funkce/funkce.h"
#include "tests/funkce/TempDir.h"
#include "tests/support/FileLockHolder.h"
#include "tests/support/RowNames.h"

namespace {

using dztest::PrintTo;

class SettingsTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    ini_ = Path("DazeDuzaro.ini");
  }

  // Reads from [ComPort] in the test's own file. Tests that need another section or path call
  // ReadSetting directly.
  [[nodiscard]] TSettingValue Read(const std::string& key, const TSettingValue& fallback,
                                   TSettingKind kind) const {
    return ReadSetting(ini_, "ComPort", key, fallback, kind);
  }

  std::string ini_;
};

// ---- Integer reads -----------------------------------------------------------

struct TIntegerRow {
  const char* name;
  const char* stored;
  std::int32_t expected;
};

// No row stores a text that means 77, so this result can only be the default.
constexpr std::int32_t kDefault = 77;

class IntegerReadTest : public SettingsTest, public ::testing::WithParamInterface<TIntegerRow> {};

TEST_P(IntegerReadTest, ValueOrDefault) {
  WriteFile(ini_, std::string("[ComPort]\r\nCislo=") + GetParam().stored + "\r\n");
  // TSettingValue compares its type as well as its value, so an integer setting that came back as
  // a string or a float would fail here.
  EXPECT_EQ(Read("Cislo", kDefault, skInteger), TSettingValue{GetParam().expected});
}

// "$1F" and "0x1F" are both 1 * 16 + 15 = 31. "$80000000" is 2147483648, one above the largest
// value, and must give the default instead of wrapping to a negative number. A text counts only as
// a whole: "12abc" is not 12, and a sign before a hex number is refused.
INSTANTIATE_TEST_SUITE_P(
    Texts, IntegerReadTest,
    ::testing::Values(
        TIntegerRow{"Decimal", "12", 12}, TIntegerRow{"Blanks", "  12  ", 12},
        TIntegerRow{"Negative", "-7", -7}, TIntegerRow{"Plus", "+5", 5},
        TIntegerRow{"LeadingZeros", "007", 7}, TIntegerRow{"DollarHex", "$1F", 31},
        TIntegerRow{"ZeroXHex", "0x1F", 31}, TIntegerRow{"UpperZeroXHex", "0X1f", 31},
        TIntegerRow{"Largest", "2147483647", 2147483647},
        TIntegerRow{"Smallest", "-2147483648", INT32_MIN},
        TIntegerRow{"TooLarge", "2147483648", kDefault},
        TIntegerRow{"HexTooLarge", "$80000000", kDefault}, TIntegerRow{"Letters", "abc", kDefault},
        TIntegerRow{"DigitsThenLetters", "12abc", kDefault},
        TIntegerRow{"InnerBlank", "1 2", kDefault}, TIntegerRow{"BareZeroX", "0x", kDefault},
        TIntegerRow{"BareDollar", "$", kDefault}, TIntegerRow{"SignedHex", "-$10", kDefault},
        TIntegerRow{"Empty", "", kDefault}),
    TRowName());

TEST_F(SettingsTest, MissingKeyOrSectionGivesTheDefault) {
  WriteFile(ini_, "[ComPort]\r\nCislo=4\r\n[Other]\r\nBaud=9600\r\n");
  // Baud exists, but only in [Other]. The search must stop at the end of [ComPort].
  EXPECT_EQ(Read("Baud", kDefault, skInteger), TSettingValue{kDefault});
  EXPECT_EQ(ReadSetting(ini_, "Missing", "Cislo", kDefault, skInteger), TSettingValue{kDefault});
}

TEST_F(SettingsTest, MissingFileGivesTheDefaultAndIsNotCreated) {
  const std::string missing = Path("sub/DazeDuzaro.ini");
  EXPECT_EQ(ReadSetting(missing, "ComPort", "Cislo", 1, skInteger), TSettingValue{1});
  EXPECT_EQ(ReadSetting(missing, "ComPort", "Cislo", std::string("x"), skString),
            TSettingValue{std::string("x")});
  // Looks for the folder, not just the file: a read must not create even the path leading to it.
  EXPECT_FALSE(std::filesystem::exists(Path("sub")));
}

TEST_F(SettingsTest, FolderNamedLikeTheFileGivesTheDefault) {
  std::filesystem::create_directory(ini_);
  EXPECT_EQ(Read("Cislo", 1, skInteger), TSettingValue{1});
}

TEST_F(SettingsTest, NamesMatchWithoutCaseAndBlanks) {
  // Blanks stand before and inside the brackets and on both sides of the key and the value, and
  // the case differs in both names.
  WriteFile(ini_, "  [ comPORT ]  \n  CISLO  =  4  \n");
  EXPECT_EQ(Read("Cislo", 1, skInteger), TSettingValue{4});
}

TEST_F(SettingsTest, OnlyKeyLinesOfTheSectionCount) {
  // Each line that must not count has its own number, so a wrong result of 9, 8, 7 or 6 tells
  // which one was taken. The last line has no equals sign and is no key at all.
  WriteFile(ini_,
            "Cislo=9\r\n"  // before any section
            "[Other]\r\nCislo=8\r\n"
            "[ComPort]\r\n;Cislo=7\r\n#Cislo=6\r\nCislo\r\n");
  EXPECT_EQ(Read("Cislo", 1, skInteger), TSettingValue{1});
}

TEST_F(SettingsTest, FirstOfTwoEqualKeysWins) {
  // The keys differ only in case, so they count as the same key and the later line is ignored.
  WriteFile(ini_, "[ComPort]\r\nCislo=2\r\ncislo=3\r\n");
  EXPECT_EQ(Read("Cislo", 1, skInteger), TSettingValue{2});
}

// ---- Other kinds ---------------------------------------------------------------

TEST_F(SettingsTest, StringIsTheTrimmedTextAfterTheFirstEqualsSign) {
  WriteFile(ini_, "[ComPort]\r\nCesta =  /dev/ttyUSB0=x  \r\nPrazdny=\r\n");
  EXPECT_EQ(Read("Cesta", std::string("d"), skString),
            TSettingValue{std::string("/dev/ttyUSB0=x")});
  // A key with nothing after the equals sign holds an empty string. For an integer the same empty
  // text gives the default.
  EXPECT_EQ(Read("Prazdny", std::string("d"), skString), TSettingValue{std::string()});
}

TEST_F(SettingsTest, StringIsCutAt2047CharactersWithoutSplittingACharacter) {
  // The last character of B takes two bytes, so the value is 2046 + 2 = 2048 bytes long. Cutting
  // at 2047 would leave half of that character, so it is dropped whole and 2046 remain.
  WriteFile(ini_, "[ComPort]\nA=" + std::string(3000, 'a') + "\nB=" + std::string(2046, 'b') +
                      "\xC5\xA1" + "\n");
  EXPECT_EQ(std::get<std::string>(Read("A", std::string(), skString)), std::string(2047, 'a'));
  EXPECT_EQ(std::get<std::string>(Read("B", std::string(), skString)), std::string(2046, 'b'));
}

struct TBooleanRow {
  const char* name;
  const char* stored;  // nullptr: no key
  bool fallback;
  bool expected;
};

class BooleanReadTest : public SettingsTest, public ::testing::WithParamInterface<TBooleanRow> {};

TEST_P(BooleanReadTest, NonZeroIsTrue) {
  const TBooleanRow& row = GetParam();
  // Without a stored text the file is written empty, so the key is missing although the file
  // exists.
  WriteFile(ini_, row.stored ? std::string("[ComPort]\r\nFlag=") + row.stored + "\r\n" : "");
  EXPECT_EQ(Read("Flag", row.fallback, skBoolean), TSettingValue{row.expected});
}

// The words are not understood as answers: "yes" and "no" are simply no numbers, and each returns
// its row's default. Any number but zero is true, so "-5" is too, while "$0" is read as hex and is
// false.
INSTANTIATE_TEST_SUITE_P(Texts, BooleanReadTest,
                         ::testing::Values(TBooleanRow{"Zero", "0", true, false},
                                           TBooleanRow{"One", "1", false, true},
                                           TBooleanRow{"OtherNumber", "-5", false, true},
                                           TBooleanRow{"HexZero", "$0", true, false},
                                           TBooleanRow{"TextGivesTrueDefault", "yes", true, true},
                                           TBooleanRow{"TextGivesFalseDefault", "no", false, false},
                                           TBooleanRow{"MissingKey", nullptr, true, true}),
                         TRowName());

struct TDefaultRow {
  const char* name;
  TSettingValue fallback;
  TSettingKind kind;
  TSettingValue expected;
};

class DefaultConversionTest : public SettingsTest,
                              public ::testing::WithParamInterface<TDefaultRow> {};

TEST_P(DefaultConversionTest, DefaultTakesTheKindsType) {
  // No file is written, so every result comes from the default alone, turned into the type of the
  // wanted kind.
  EXPECT_EQ(Read("Missing", GetParam().fallback, GetParam().kind), GetParam().expected);
}

// 2.6 becomes 3, so a float is rounded and not cut off. The string "$10" follows the same hex rule
// as a stored text and gives 16, while "x" gives 0. A kind outside the known ones gives an empty
// string whatever the default is.
INSTANTIATE_TEST_SUITE_P(
    Defaults, DefaultConversionTest,
    ::testing::Values(TDefaultRow{"IntegerAsString", 1, skString, std::string("1")},
                      TDefaultRow{"BooleanAsString", true, skString, std::string("1")},
                      TDefaultRow{"StringAsInteger", std::string("$10"), skInteger, 16},
                      TDefaultRow{"UnreadableStringAsInteger", std::string("x"), skInteger, 0},
                      TDefaultRow{"FloatAsInteger", 2.6, skInteger, 3},
                      TDefaultRow{"BooleanAsInteger", true, skInteger, 1},
                      TDefaultRow{"IntegerAsFloat", 3, skFloat, 3.0},
                      TDefaultRow{"IntegerAsBoolean", 2, skBoolean, true},
                      TDefaultRow{"UnknownKindIsEmpty", 5, static_cast<TSettingKind>(9),
                                  std::string()}),
    TRowName());

// ---- Writes ----------------------------------------------------------------------

TEST_F(SettingsTest, WriteCreatesTheFolderChainAndTheFile) {
  const std::string path = Path("a/b/DazeDuzaro.ini");
  WriteSetting(path, "ComPort", "Cislo", 3, skInteger);
  // A new file starts straight with its section, without a blank line before it, and uses CR LF.
  EXPECT_EQ(ReadFile(path), "[ComPort]\r\nCislo=3\r\n");
  EXPECT_EQ(ReadSetting(path, "ComPort", "Cislo", 1, skInteger), TSettingValue{3});
}

TEST_F(SettingsTest, BooleanIsWrittenAsOneOrZero) {
  WriteSetting(ini_, "ComPort", "Flag", true, skBoolean);
  EXPECT_EQ(ReadFile(ini_), "[ComPort]\r\nFlag=1\r\n");
  WriteSetting(ini_, "ComPort", "Flag", false, skBoolean);
  // The second write replaces the line; a second Flag line would go unseen by reads, since the
  // first of two equal keys wins.
  EXPECT_EQ(ReadFile(ini_), "[ComPort]\r\nFlag=0\r\n");
}

TEST_F(SettingsTest, ValueOfAnotherTypeIsConvertedBeforeWriting) {
  WriteSetting(ini_, "ComPort", "Cislo", std::string("$1F"), skInteger);
  WriteSetting(ini_, "ComPort", "Text", 12, skString);
  // The hex text is turned into a number first, so the file receives 31 and not "$1F".
  EXPECT_EQ(ReadFile(ini_), "[ComPort]\r\nCislo=31\r\nText=12\r\n");
}

TEST_F(SettingsTest, KeyIsReplacedWhereItStandsAndEverythingElseKept) {
  // Holds what a careless rewrite would disturb: the same key in an earlier section, names in
  // another case, an indented key with blanks around the equals sign, comments, blank lines and a
  // last line without an ending.
  const std::string before =
      "; DAZEduzaro\r\n"
      "\r\n"
      "[Other]\r\n"
      "Cislo=9\r\n"
      "# note\r\n"
      "\r\n"
      "[comPORT]\r\n"
      "  CISLO = 7\r\n"
      "Baud=4800\r\n"
      "\r\n"
      "[Last]\r\n"
      "x=1";
  WriteFile(ini_, before);

  WriteSetting(ini_, "ComPort", "Cislo", 3, skInteger);

  std::string expected = before;
  // Only the digit changes; "CISLO = 7" is 9 characters long. The indentation, the key's own
  // spelling and the missing last ending stay as they were.
  expected.replace(expected.find("CISLO = 7"), 9, "CISLO = 3");
  EXPECT_EQ(ReadFile(ini_), expected);
  EXPECT_EQ(ReadSetting(ini_, "Other", "Cislo", 1, skInteger), TSettingValue{9});
}

TEST_F(SettingsTest, NewKeyGoesBehindTheLastKeyOfItsSectionInTheFilesLineEnding) {
  WriteFile(ini_, "[ComPort]\nBaud=4800\n; end\n\n[Other]\nx=1\n");
  WriteSetting(ini_, "comport", "Cislo", 2, skInteger);
  // The key goes before the comment and the blank line that close the section. "comport" finds
  // [ComPort], so no second section is added.
  EXPECT_EQ(ReadFile(ini_), "[ComPort]\nBaud=4800\nCislo=2\n; end\n\n[Other]\nx=1\n");
}

TEST_F(SettingsTest, NewSectionGoesAtTheEnd) {
  WriteFile(ini_, "[Other]\r\nx=1");
  WriteSetting(ini_, "ComPort", "Cislo", 5, skInteger);
  // The last line had no ending and is given one first, or the new text would run on from "x=1". A
  // blank line then sets the new section apart.
  EXPECT_EQ(ReadFile(ini_), "[Other]\r\nx=1\r\n\r\n[ComPort]\r\nCislo=5\r\n");
}

TEST_F(SettingsTest, RewriteKeepsModeAndLeavesNoTemporaryFile) {
  WriteFile(ini_, "[ComPort]\r\nCislo=1\r\n");
  // 0640 differs from the 0644 that a new file gets under the common umask 022, so a replacement
  // that did not take over the old mode would show.
  ASSERT_EQ(::chmod(ini_.c_str(), 0640), 0);

  WriteSetting(ini_, "ComPort", "Cislo", 2, skInteger);

  struct stat info {};
  ASSERT_EQ(::stat(ini_.c_str(), &info), 0);
  // The mask drops the file type and keeps the permission bits together with the set-id and sticky
  // bits.
  EXPECT_EQ(info.st_mode & 07777, 0640U);
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir_)) ++entries;
  // The one entry is the settings file itself, so neither a temporary file nor a lock file may
  // remain.
  EXPECT_EQ(entries, 1U);
}

TEST_F(SettingsTest, WriteThroughASymbolicLinkChangesTheFileItNames) {
  WriteFile(Path("real.ini"), "[ComPort]\r\nCislo=1\r\n");
  // The target is relative and so is looked up from the folder of the link.
  std::filesystem::create_symlink("real.ini", ini_);

  WriteSetting(ini_, "ComPort", "Cislo", 6, skInteger);

  // A rename onto the link's own name would put a plain file in its place and leave real.ini
  // unchanged.
  EXPECT_TRUE(std::filesystem::is_symlink(ini_));
  EXPECT_EQ(ReadFile(Path("real.ini")), "[ComPort]\r\nCislo=6\r\n");
}

TEST_F(SettingsTest, UnknownKindWritesNothing) {
  // Tried twice: without a file, where none may appear, and with one, which must keep its bytes.
  WriteSetting(ini_, "ComPort", "Cislo", 3, static_cast<TSettingKind>(9));
  EXPECT_FALSE(std::filesystem::exists(ini_));

  WriteFile(ini_, "[ComPort]\r\nCislo=1\r\n");
  WriteSetting(ini_, "ComPort", "Cislo", 3, static_cast<TSettingKind>(9));
  EXPECT_EQ(ReadFile(ini_), "[ComPort]\r\nCislo=1\r\n");
}

TEST_F(SettingsTest, NameWithoutFolderCannotBeWritten) {
  // The name has no folder part, so it would land in the working folder. The process number keeps
  // it apart from other runs and from files already there.
  const std::string bare = "funkce-bare-" + std::to_string(::getpid()) + ".ini";
  try {
    WriteSetting(bare, "ComPort", "Cislo", 3, skInteger);
    FAIL() << "no error raised";
  } catch (const ESettingsError& error) {
    EXPECT_STREQ(error.what(), "Unable to create directory");
  }
  EXPECT_FALSE(std::filesystem::exists(bare));
}

enum class TWriteFault { kFolderOfThatName, kFolderIsAFile, kLineBreakInValue, kEqualsInKey };

struct TWriteFaultRow {
  const char* name;
  TWriteFault fault;
};

class WriteFaultTest : public SettingsTest, public ::testing::WithParamInterface<TWriteFaultRow> {};

TEST_P(WriteFaultTest, ReportedAndNothingChanged) {
  // Serves as the starting content wherever a row needs a file, and as the yardstick for the check
  // after the failed write.
  const std::string original = "[ComPort]\r\nCislo=1\r\n";
  std::string path = ini_;
  std::string key = "Cislo";
  std::string value = "2";
  // Each case spoils one thing and leaves the rest of the call valid, so the error can have only
  // that cause.
  switch (GetParam().fault) {
    case TWriteFault::kFolderOfThatName:
      std::filesystem::create_directory(path);
      break;
    case TWriteFault::kFolderIsAFile:
      WriteFile(Path("plain"), original);
      // The file would have to lie inside "plain", which is itself a file, so the folder can be
      // neither used nor created.
      path = Path("plain/DazeDuzaro.ini");
      break;
    case TWriteFault::kLineBreakInValue:
      WriteFile(path, original);
      // Written as it is, this value would end its line and add a section and a key of its own to
      // the file.
      value = "2\r\n[Evil]\r\nx=1";
      break;
    case TWriteFault::kEqualsInKey:
      WriteFile(path, original);
      // The line would read "Cislo=9=2". As the first equals sign divides key from value, it would
      // come back as Cislo with the value "9=2".
      key = "Cislo=9";
      break;
  }

  try {
    WriteSetting(path, "ComPort", key, value, skString);
    FAIL() << "no error raised";
  } catch (const ESettingsError& error) {
    EXPECT_EQ(std::string(error.what()), "Unable to write to " + path);
  }
  // In the two folder cases ini_ is a folder or does not exist, so there is no content to compare.
  if (std::filesystem::is_regular_file(ini_)) {
    EXPECT_EQ(ReadFile(ini_), original);
  }
  // The lock and temporary files have names that begin with a dot, so one look at the first
  // character finds either kind.
  for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
    EXPECT_NE(entry.path().filename().string().front(), '.') << "left behind: " << entry.path();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, WriteFaultTest,
    ::testing::Values(TWriteFaultRow{"FolderOfThatName", TWriteFault::kFolderOfThatName},
                      TWriteFaultRow{"FolderIsAFile", TWriteFault::kFolderIsAFile},
                      TWriteFaultRow{"LineBreakInValue", TWriteFault::kLineBreakInValue},
                      TWriteFaultRow{"EqualsInKey", TWriteFault::kEqualsInKey}),
    TRowName());

// ---- Writers at once --------------------------------------------------------------

// Each writer reads, changes and replaces the whole file: without a lock two at
// once each rename their own change over the other's.
TEST_F(SettingsTest, TwentyProcessesWritingAtOnceEachKeepTheirKey) {
  WriteFile(ini_, "[ComPort]\r\nCislo=1\r\n");
  constexpr int kWriters = 20;
  // A pipe to which nothing is ever written. The writers wait on its read end until the last write
  // end is closed.
  int start[2];
  ASSERT_EQ(::pipe(start), 0);
  std::vector<pid_t> writers;
  for (int i = 0; i < kWriters; ++i) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(start[1]);
      // The child has to close its own write end first, or its read below would wait for itself
      // for ever.
      char unused;
      // All go when the parent closes its end, so they meet at the file.
      [[maybe_unused]] const ssize_t go = ::read(start[0], &unused, 1);
      try {
        // The number in the key is one above that in the value, Com1 going with /dev/w0, so each
        // key has a value no other writer uses.
        WriteSetting(ini_, "ComPort", "Com" + std::to_string(i + 1), "/dev/w" + std::to_string(i),
                     skString);
      } catch (const ESettingsError&) {
        ::_exit(1);
      }
      ::_exit(0);
    }
    writers.push_back(pid);
  }
  ::close(start[0]);
  ::close(start[1]);
  // All writers are waited for before the first read, so the checks see the final file and no
  // child is left behind.
  for (const pid_t pid : writers) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a writer failed";
  }

  for (int i = 0; i < kWriters; ++i) {
    EXPECT_EQ(std::get<std::string>(Read("Com" + std::to_string(i + 1), std::string(), skString)),
              "/dev/w" + std::to_string(i));
  }
  // The key that was there before must survive twenty rewrites as well.
  EXPECT_EQ(std::get<std::int32_t>(Read("Cislo", 0, skInteger)), 1);
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir_)) ++entries;
  EXPECT_EQ(entries, 1U) << "a lock or temporary file was left behind";
}

struct TLockedSettingsRow {
  const char* name;
  int holdMs;  // how long the other process keeps the lock
  bool written;
};

class LockedSettingsTest : public SettingsTest,
                           public ::testing::WithParamInterface<TLockedSettingsRow> {};

// The lock is honoured while another holds it, but not waited for for ever.
TEST_P(LockedSettingsTest, HolderIsWaitedForAWhileThenTheWriteFails) {
  const std::string original = "[ComPort]\r\nCislo=1\r\n";
  WriteFile(ini_, original);
  // The lock lies in the folder of the settings file and is named after it: a dot, the file name
  // and ".lock". A different name here would block nobody, and the write would succeed in both
  // rows.
  TFileLockHolder holder(Path(".DazeDuzaro.ini.lock"), GetParam().holdMs);
  // The lock must be held before the write starts; otherwise the row with the long hold could pass
  // its write through.
  ASSERT_TRUE(holder.Held());

  // Only the catch block clears this, so a write that returns normally counts as written.
  bool written = true;
  try {
    WriteSetting(ini_, "ComPort", "Cislo", 2, skInteger);
  } catch (const ESettingsError& error) {
    written = false;
    EXPECT_EQ(std::string(error.what()), "Unable to write to " + ini_);
    EXPECT_NE(error.Reason().find("another program has held its lock file"), std::string::npos)
        << error.Reason();
  }
  EXPECT_EQ(written, GetParam().written);
  // After giving up, the file must still hold its old bytes, since the change is not made without
  // the lock.
  EXPECT_EQ(ReadFile(ini_), written ? "[ComPort]\r\nCislo=2\r\n" : original);
}

// The time a write is willing to wait must lie between the two: 50 ms is waited out, while after
// 60000 ms the holder would be gone and the write would succeed.
INSTANTIATE_TEST_SUITE_P(Holders, LockedSettingsTest,
                         ::testing::Values(TLockedSettingsRow{"BriefHolder", 50, true},
                                           TLockedSettingsRow{"KeepingHolder", 60000, false}),
                         TRowName());

// A rewrite killed before its rename leaves its temporary file; the next
// rewrite takes it away, and nothing else.
TEST_F(SettingsTest, ARewriteTakesAwayTheTemporaryFilesOfKilledOnes) {
  WriteFile(ini_, "[ComPort]\r\nCislo=1\r\n");
  // Leftovers are known by their name: a dot, the settings file's name, two numbers and ".tmp".
  // "notes" is no number, and the file of Other.ini belongs to another settings file, so those two
  // must stay.
  WriteFile(Path(".DazeDuzaro.ini.4194304.0.tmp"), "[ComPort]\r\n");
  WriteFile(Path(".DazeDuzaro.ini.77.3.tmp"), "");
  WriteFile(Path(".DazeDuzaro.ini.notes.tmp"), "mine");
  WriteFile(Path(".Other.ini.77.0.tmp"), "");
  WriteSetting(ini_, "ComPort", "Cislo", 2, skInteger);
  EXPECT_FALSE(std::filesystem::exists(Path(".DazeDuzaro.ini.4194304.0.tmp")));
  EXPECT_FALSE(std::filesystem::exists(Path(".DazeDuzaro.ini.77.3.tmp")));
  EXPECT_TRUE(std::filesystem::exists(Path(".DazeDuzaro.ini.notes.tmp")));
  EXPECT_TRUE(std::filesystem::exists(Path(".Other.ini.77.0.tmp")));
  EXPECT_EQ(ReadFile(ini_), "[ComPort]\r\nCislo=2\r\n");
}

// A lock that cannot be taken says why, beside the fixed text.
TEST_F(SettingsTest, ALockThatCannotBeTakenSaysWhy) {
  const std::string lock = Path(".DazeDuzaro.ini.lock");
  // Each row pairs the step that puts an obstacle where the lock belongs with the words the reason
  // must contain. The link points to a name that does not exist, so it must be judged as a link
  // and not by its target. The steps refer to lock by reference and run only inside this test.
  const std::vector<std::pair<std::function<void()>, std::string>> rows = {
      {[&] { std::filesystem::create_directory(lock); }, "is a folder"},
      {[&] { std::filesystem::create_symlink(Path("elsewhere"), lock); }, "is a link"}};
  for (const auto& [make, why] : rows) {
    // Clears away the obstacle of the row before. For a link this removes the link itself, and in
    // the first round there is nothing to remove.
    std::filesystem::remove_all(lock);
    make();
    try {
      WriteSetting(ini_, "ComPort", "Cislo", 2, skInteger);
      // Unlike FAIL, this does not leave the test, so the other row is still tried.
      ADD_FAILURE() << "written";
    } catch (const ESettingsError& error) {
      EXPECT_EQ(std::string(error.what()), "Unable to write to " + ini_);
      // The path and the cause are searched for as one text, so the reason has to name the lock
      // file and not the settings file.
      EXPECT_NE(error.Reason().find(lock + " " + why), std::string::npos) << error.Reason();
    }
  }
}

// ---- Floats in the user's number format --------------------------------------------

class FloatSettingTest : public SettingsTest {
 protected:
  void SetUp() override {
    SettingsTest::SetUp();
    // Copied before a test calls setenv, after which the pointer from getenv may no longer hold.
    if (const char* saved = std::getenv("LC_ALL")) saved_ = saved;
  }
  void TearDown() override {
    // Runs after a failed or skipped test too, so later tests find LC_ALL as it was, or unset if
    // it was unset.
    if (saved_) {
      ::setenv("LC_ALL", saved_->c_str(), 1);
    } else {
      ::unsetenv("LC_ALL");
    }
    SettingsTest::TearDown();
  }

  // The first installed locale among those that write a decimal comma.
  static std::optional<std::string> CommaLocale() {
    // The same locale is tried with both spellings of the encoding, as systems differ in which one
    // they accept.
    for (const char* name : {"cs_CZ.UTF-8", "de_DE.UTF-8", "cs_CZ.utf8", "de_DE.utf8"}) {
      // newlocale returns null for a locale that is not installed. The probe is never put to use,
      // so the current locale does not change.
      if (locale_t probe = ::newlocale(LC_NUMERIC_MASK, name, nullptr)) {
        ::freelocale(probe);
        return name;
      }
    }
    return std::nullopt;
  }

  std::optional<std::string> saved_;
};

TEST_F(FloatSettingTest, PointLocaleWritesFifteenDigitsAndReadsBack) {
  ::setenv("LC_ALL", "C", 1);
  WriteSetting(ini_, "ComPort", "A", 2.5, skFloat);
  // A third is written with fifteen digits and is then no longer the same double, so B is checked
  // only as text. 2.5 and 1e20 survive the trip exactly and are read back.
  WriteSetting(ini_, "ComPort", "B", 1.0 / 3.0, skFloat);
  WriteSetting(ini_, "ComPort", "C", 1e20, skFloat);
  EXPECT_EQ(ReadFile(ini_), "[ComPort]\r\nA=2.5\r\nB=0.333333333333333\r\nC=1e+20\r\n");
  EXPECT_EQ(Read("A", 0.0, skFloat), TSettingValue{2.5});
  EXPECT_EQ(Read("C", 0.0, skFloat), TSettingValue{1e20});
}

TEST_F(FloatSettingTest, TextThatIsNotANumberGivesTheDefault) {
  ::setenv("LC_ALL", "C", 1);
  // Under the "C" locale the comma in "2,5" is no decimal sign, and the value must not be cut to
  // 2. "nan" is refused although it names a float, and 1e999 lies beyond the range of a double.
  WriteFile(ini_, "[ComPort]\r\nA=2,5\r\nB=abc\r\nC=\r\nD=nan\r\nE=1e999\r\n");
  for (const char* key : {"A", "B", "C", "D", "E", "Missing"}) {
    EXPECT_EQ(Read(key, 7.5, skFloat), TSettingValue{7.5}) << key;
  }
}

TEST_F(FloatSettingTest, CommaLocaleWritesAndReadsADecimalComma) {
  const auto locale = CommaLocale();
  // Which locales exist depends on the system, so without one the test is skipped and not failed.
  if (!locale) GTEST_SKIP() << "no locale with a decimal comma is installed";
  ::setenv("LC_ALL", locale->c_str(), 1);

  WriteSetting(ini_, "ComPort", "A", 2.5, skFloat);
  EXPECT_EQ(ReadFile(ini_), "[ComPort]\r\nA=2,5\r\n");
  EXPECT_EQ(Read("A", 0.0, skFloat), TSettingValue{2.5});

  WriteFile(ini_, "[ComPort]\r\nA=2.5\r\n");
  // With a decimal comma in force "2.5" is not a number, so the default comes back and neither 2
  // nor 25.
  EXPECT_EQ(Read("A", 7.5, skFloat), TSettingValue{7.5});

  // The process-wide locale is left alone.
  char text[16];
  // snprintf follows the process-wide locale and would print "2,5" if the calls above had switched
  // it.
  std::snprintf(text, sizeof text, "%.1f", 2.5);
  EXPECT_STREQ(text, "2.5");
}

}  // namespace
