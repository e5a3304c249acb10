/*
 * Tests the helpers that copy bytes, load a file into blocks, measure a file, append to it and
 * tell beforehand whether an append can work. Files are made below a temporary folder, and a
 * shared fixture puts one of several shapes (missing, folder, FIFO and so on) at a name, so that
 * parameter tables can state the outcome per shape. The append tests go further and bring in a
 * second process, a file size limit, symbolic links and a removed working folder. Tests that
 * change process-wide state put it back before they check their results.
 */
#include "funkce/funkce.h"

#include <gtest/gtest.h>

#include <array>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/funkce/TempDir.h"
#include "tests/support/FileLockHolder.h"
#include "tests/support/RowNames.h"

namespace {

using dztest::PrintTo;

// ---- CopyBytes -------------------------------------------------------------

TEST(CopyBytesTest, CopiesCountBytesAndNothingBeyond) {
  const std::array<std::uint8_t, 6> source{1, 2, 3, 4, 5, 6};
  std::array<std::uint8_t, 6> destination{};
  // The fill value occurs nowhere in the source, so a byte written beyond the count shows up.
  destination.fill(0xEE);

  CopyBytes(source.data(), destination.data(), 0);
  EXPECT_EQ(destination, (std::array<std::uint8_t, 6>{0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}));

  CopyBytes(source.data(), destination.data(), 4);
  EXPECT_EQ(destination, (std::array<std::uint8_t, 6>{1, 2, 3, 4, 0xEE, 0xEE}));
}

TEST(CopyBytesTest, OverlappingForwardCopyGoesFirstByteFirst) {
  std::array<std::uint8_t, 5> buffer{7, 1, 2, 3, 4};
  // Going upwards, each step reads the byte the step before has just written: buffer[1] takes 7
  // from buffer[0], buffer[2] takes that 7 from buffer[1], and so on. A copy that protects
  // overlapping data, as memmove does, would give 7, 7, 1, 2, 3 instead.
  CopyBytes(buffer.data(), buffer.data() + 1, 4);
  EXPECT_EQ(buffer, (std::array<std::uint8_t, 5>{7, 7, 7, 7, 7}));
}

// ---- Shapes of what may stand at a file name ---------------------------------

enum class TShape {
  // Nothing is created; the test gets only the path.
  kMissing,
  kEmpty,
  kData700,
  kReadOnly700,  // mode 0444
  kFolder,       // a folder of that name
  kThroughFile,  // a name below a regular file: "file/name"
  kFifo,
};

// Base for tests whose outcome depends on what stands at the path. The derived fixtures add a
// parameter row that names the shape and the expected result.
class FileShapeTest : public TempDirTest {
 protected:
  // Creates the shape and returns the path to hand to the helper under test. The setup steps are
  // checked with EXPECT because the ASSERT macros work only in functions returning void.
  std::string Make(TShape shape) {
    const std::string path = Path("target");
    switch (shape) {
      case TShape::kMissing:
        break;
      case TShape::kEmpty:
        WriteFile(path, "");
        break;
      case TShape::kData700:
        WriteFile(path, Pattern(700));
        break;
      case TShape::kReadOnly700:
        WriteFile(path, Pattern(700));
        EXPECT_EQ(::chmod(path.c_str(), 0444), 0);
        break;
      case TShape::kFolder:
        std::filesystem::create_directory(path);
        break;
      case TShape::kThroughFile:
        WriteFile(Path("plain"), "x");
        // The name's parent is a regular file, so the system reports ENOTDIR here, not the ENOENT
        // of a plainly missing name.
        return Path("plain/target");
      case TShape::kFifo:
        EXPECT_EQ(::mkfifo(path.c_str(), 0666), 0);
        break;
    }
    return path;
  }
};

// ---- LoadBlocks / FreeBlocks -----------------------------------------------

struct TLoadRow {
  const char* name;
  std::size_t fileSize;
  std::int32_t blockSize;
  // Whole blocks only: fileSize / blockSize rounded down, and 0 when the block size is 0.
  std::size_t blocks;
};

class LoadBlocksSizeTest : public TempDirTest, public ::testing::WithParamInterface<TLoadRow> {};

TEST_P(LoadBlocksSizeTest, OneBlockPerWholeBlockInFileOrder) {
  const TLoadRow& row = GetParam();
  const std::string content = Pattern(row.fileSize);
  WriteFile(Path("image"), content);

  TBlockList blocks;
  LoadBlocks(blocks, row.blockSize, Path("image"));

  // This has to stop the test on a mismatch, since with surplus blocks the loop below would
  // compare beyond the end of content.
  ASSERT_EQ(blocks.size(), row.blocks);
  const auto size = static_cast<std::size_t>(row.blockSize);
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    EXPECT_EQ(std::memcmp(blocks[i].get(), content.data() + i * size, size), 0) << "block " << i;
  }
}

// 700 bytes hold two blocks of 256 and leave 188 that are dropped; 100 bytes hold 14 blocks of 7
// and leave 2. A block size of 0 must give an empty list and not a division by zero.
INSTANTIATE_TEST_SUITE_P(Sizes, LoadBlocksSizeTest,
                         ::testing::Values(TLoadRow{"TwoWholePages", 512, 256, 2},
                                           TLoadRow{"ShortTailDropped", 700, 256, 2},
                                           TLoadRow{"EmptyFile", 0, 256, 0},
                                           TLoadRow{"ShorterThanOneBlock", 255, 256, 0},
                                           TLoadRow{"OddBlockSize", 100, 7, 14},
                                           TLoadRow{"ZeroBlockSize", 100, 0, 0}),
                         TRowName());

TEST_F(FileShapeTest, LoadBlocksAppendsBehindWhatTheListHolds) {
  WriteFile(Path("image"), Pattern(512));
  TBlockList blocks;
  blocks.push_back(std::make_unique<std::uint8_t[]>(256));
  // The address is kept to show that the earlier block itself survives and is not replaced by an
  // equal one.
  const std::uint8_t* first = blocks[0].get();

  LoadBlocks(blocks, 256, Path("image"));

  ASSERT_EQ(blocks.size(), 3U);
  EXPECT_EQ(blocks[0].get(), first);
  // Blocks 1 and 2 come from the file. The expected bytes follow its offsets: offset 1 holds 1,
  // and offset 256, where the second file block starts, holds 256 % 251 = 5.
  EXPECT_EQ(blocks[1][1], 1);
  EXPECT_EQ(blocks[2][0], 256 % 251);
}

struct TLoadShapeRow {
  const char* name;
  TShape shape;
  bool throws;
  // Counted on top of the one block already in the list, so the 700-byte file with 2 added ends at
  // a size of 3.
  std::size_t added;
};

class LoadBlocksShapeTest : public FileShapeTest,
                            public ::testing::WithParamInterface<TLoadShapeRow> {};

TEST_P(LoadBlocksShapeTest, AddsOrRefuses) {
  const TLoadShapeRow& row = GetParam();
  const std::string path = Make(row.shape);
  TBlockList blocks;
  // A block is present beforehand so that a load which clears the list, even while refusing, is
  // noticed.
  blocks.push_back(std::make_unique<std::uint8_t[]>(256));

  if (row.throws) {
    EXPECT_THROW(LoadBlocks(blocks, 256, path), EInOutError);
  } else {
    EXPECT_NO_THROW(LoadBlocks(blocks, 256, path));
  }
  EXPECT_EQ(blocks.size(), 1 + row.added);
}

// A name without a regular file behind it is passed over in silence when it is missing, a folder
// or below a file; the FIFO is the one shape here that must throw.
INSTANTIATE_TEST_SUITE_P(
    Shapes, LoadBlocksShapeTest,
    ::testing::Values(TLoadShapeRow{"MissingFile", TShape::kMissing, false, 0},
                      TLoadShapeRow{"FolderCountsAsMissing", TShape::kFolder, false, 0},
                      TLoadShapeRow{"BelowARegularFile", TShape::kThroughFile, false, 0},
                      TLoadShapeRow{"ReadOnlyFileIsRead", TShape::kReadOnly700, false, 2},
                      TLoadShapeRow{"FifoCannotBeRead", TShape::kFifo, true, 0}),
    TRowName());

// Root ignores permission bits, but nobody may open a running program for
// writing: the test program itself proves that reading needs no write access.
class RunningProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The link is resolved first so that the helpers are given the program's real path.
    program_ = std::filesystem::read_symlink("/proc/self/exe").string();
    const int fd = ::open(program_.c_str(), O_WRONLY | O_CLOEXEC);
    // A successful open means the premise of the test does not hold on this system. Skipping in
    // SetUp keeps the test body from running.
    if (fd >= 0) {
      ::close(fd);
      GTEST_SKIP() << "this kernel lets a running program be opened for writing";
    }
  }
  std::string program_;
};

TEST_F(RunningProgramTest, FileWithoutWriteAccessIsSizedAndLoaded) {
  const auto size = static_cast<std::int64_t>(std::filesystem::file_size(program_));
  // Keeps the size within a signed 32-bit number, the width the size table uses for its results.
  ASSERT_LT(size, std::int64_t{1} << 31);

  EXPECT_EQ(FileSizeOf(program_), size);

  TBlockList blocks;
  LoadBlocks(blocks, 4096, program_);
  EXPECT_EQ(static_cast<std::int64_t>(blocks.size()), size / 4096);
}

TEST(FreeBlocksTest, EmptiesTheList) {
  TBlockList blocks;
  // Freeing a list that is already empty must be harmless too.
  FreeBlocks(blocks);
  EXPECT_TRUE(blocks.empty());

  for (int i = 0; i < 3; ++i) blocks.push_back(std::make_unique<std::uint8_t[]>(256));
  FreeBlocks(blocks);
  EXPECT_TRUE(blocks.empty());
}

// ---- FileSizeOf --------------------------------------------------------------

struct TSizeRow {
  const char* name;
  TShape shape;
  // -1 means there is no size to give, which keeps such names apart from an empty file with its 0.
  std::int32_t size;
};

class FileSizeOfTest : public FileShapeTest, public ::testing::WithParamInterface<TSizeRow> {};

TEST_P(FileSizeOfTest, SizeOrMinusOne) {
  EXPECT_EQ(FileSizeOf(Make(GetParam().shape)), GetParam().size);
}

INSTANTIATE_TEST_SUITE_P(Shapes, FileSizeOfTest,
                         ::testing::Values(TSizeRow{"MissingFile", TShape::kMissing, -1},
                                           TSizeRow{"EmptyFile", TShape::kEmpty, 0},
                                           TSizeRow{"File", TShape::kData700, 700},
                                           TSizeRow{"ReadOnlyFile", TShape::kReadOnly700, 700},
                                           TSizeRow{"Folder", TShape::kFolder, -1},
                                           TSizeRow{"BelowARegularFile", TShape::kThroughFile, -1},
                                           TSizeRow{"Fifo", TShape::kFifo, -1}),
                         TRowName());

// ---- AppendToFile --------------------------------------------------------------

class AppendToFileTest : public FileShapeTest {
 protected:
  // Shortens the calls that need no error code. The count is 16 bits wide, so text must stay below
  // 65536 bytes.
  static bool Append(const std::string& path, const std::string& text, bool recreate = false) {
    return AppendToFile(path, reinterpret_cast<const std::uint8_t*>(text.data()),
                        static_cast<std::uint16_t>(text.size()), recreate);
  }
};

TEST_F(AppendToFileTest, TwiceOnAMissingFileHoldsBothInOrder) {
  const std::string path = Path("log.txt");
  EXPECT_TRUE(Append(path, "abc"));
  EXPECT_TRUE(Append(path, "abc"));
  EXPECT_EQ(ReadFile(path), "abcabc");
}

TEST_F(AppendToFileTest, RecreateLeavesExactlyTheBuffer) {
  const std::string path = Path("log.txt");
  // The old content is longer than the new one, so overwriting without cutting the file would
  // leave a tail behind "new".
  WriteFile(path, "an older and longer content");
  EXPECT_TRUE(Append(path, "new", true));
  EXPECT_EQ(ReadFile(path), "new");
}

TEST_F(AppendToFileTest, CountZeroCreatesAnEmptyFile) {
  const std::string path = Path("log.txt");
  const std::uint8_t unused = 0;
  EXPECT_TRUE(AppendToFile(path, &unused, 0, false));
  ASSERT_TRUE(std::filesystem::is_regular_file(path));
  EXPECT_EQ(std::filesystem::file_size(path), 0U);
}

TEST_F(AppendToFileTest, CreatesTheMissingFolderChain) {
  const std::string path = Path("a/b/c/log.txt");
  EXPECT_TRUE(Append(path, "line\r\n"));
  EXPECT_EQ(ReadFile(path), "line\r\n");
}

struct THeldLogRow {
  const char* name;
  int holdMs;  // how long the other process keeps the lock
  bool recreate;
  bool appended;
  const char* content;  // the file afterwards
};

class AppendToHeldFileTest : public AppendToFileTest,
                             public ::testing::WithParamInterface<THeldLogRow> {};

// Another program's lock is waited for only briefly: a second run's holds it for
// one line, a program that keeps it must not stall the write.
TEST_P(AppendToHeldFileTest, WaitsBrieflyThenGivesUpWithoutTouchingTheFile) {
  const THeldLogRow& row = GetParam();
  const std::string path = Path("log.txt");
  WriteFile(path, "kept");
  TFileLockHolder holder(path, row.holdMs);
  // Without the lock really held, the rows would pass or fail for the wrong reason.
  ASSERT_TRUE(holder.Held());

  int error = 0;
  const std::string text = row.recreate ? "new" : "more";
  EXPECT_EQ(AppendToFile(path, reinterpret_cast<const std::uint8_t*>(text.data()),
                         static_cast<std::uint16_t>(text.size()), row.recreate, &error),
            row.appended);
  // The error code tells a lock that stayed taken from other failures, and it must be 0 after a
  // successful append.
  EXPECT_EQ(error, row.appended ? 0 : EWOULDBLOCK);
  // The 5000 ms rows still hold the lock at this point; it has to go before the append of "+"
  // below can succeed.
  holder.Release();
  EXPECT_EQ(ReadFile(path), row.content);
  EXPECT_TRUE(Append(path, "+"));
  EXPECT_EQ(ReadFile(path), std::string(row.content) + "+");
}

// With recreate the order matters: the file may be cut only once the lock is obtained. The brief
// holder therefore ends with "new", while the keeping holder leaves "kept" whole.
INSTANTIATE_TEST_SUITE_P(
    Holders, AppendToHeldFileTest,
    ::testing::Values(THeldLogRow{"BriefHolderIsWaitedFor", 20, false, true, "keptmore"},
                      THeldLogRow{"BriefHolderIsWaitedForBeforeTheCut", 20, true, true, "new"},
                      THeldLogRow{"KeepingHolderFailsTheLine", 5000, false, false, "kept"},
                      THeldLogRow{"KeepingHolderIsNeverCut", 5000, true, false, "kept"}),
    TRowName());

// A file size limit makes the kernel write only part of a line, as a full
// disk does; the part must not stay, or the next line would join it.
TEST_F(AppendToFileTest, LineThatDoesNotGoInWholeIsTakenOutAgain) {
  const std::string path = Path("log.txt");
  WriteFile(path, "line one\r\n");
  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  // The default action of SIGXFSZ ends the process; when it is ignored, a write at the limit fails
  // with an error instead.
  const auto savedSignal = ::signal(SIGXFSZ, SIG_IGN);
  // Only the soft limit is lowered, so the saved value can be set again without privileges.
  struct rlimit tight = saved;
  // The first line takes 10 bytes, so 14 lets "line" in and stops the remaining six bytes.
  tight.rlim_cur = 14;  // room for four bytes of the next line
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tight), 0);

  int error = 0;
  const std::string line = "line two\r\n";
  // The result is only stored here; the limit and the signal are restored before anything is
  // checked or written again.
  const bool appended = AppendToFile(path, reinterpret_cast<const std::uint8_t*>(line.data()),
                                     static_cast<std::uint16_t>(line.size()), false, &error);
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, savedSignal);

  EXPECT_FALSE(appended);
  EXPECT_NE(error, 0);
  EXPECT_EQ(ReadFile(path), "line one\r\n");
  EXPECT_TRUE(Append(path, "line three\r\n"));
  EXPECT_EQ(ReadFile(path), "line one\r\nline three\r\n");
}

TEST_F(AppendToFileTest, TwoProcessesAppendingAtOnceLoseNoLine) {
  const std::string path = Path("log.txt");
  constexpr int kLines = 2000;
  std::vector<pid_t> writers;
  for (const char* who : {"a", "b"}) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child reports through its exit status alone. It leaves with _exit so that it doesn't run
    // the parent's cleanup, such as the fixture's teardown or exit handlers.
    if (pid == 0) {
      bool all = true;
      for (int i = 0; i < kLines; ++i) {
        // Append stands before the && so that after one failure the remaining lines are still
        // written.
        all = Append(path, std::string(who) + " " + std::to_string(i) + " " +
                               std::string(40, *who) + "\r\n") &&
              all;
      }
      ::_exit(all ? 0 : 1);
    }
    writers.push_back(pid);
  }
  // Both writers must have ended before the file is read, or lines still to come would count as
  // lost.
  for (const pid_t pid : writers) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a writer lost a line";
  }

  // The two writers may interleave in any order, so the lines are looked up in a set and not
  // compared by position.
  std::set<std::string> seen;
  std::istringstream log(ReadFile(path));
  for (std::string line; std::getline(log, line);) {
    ASSERT_FALSE(line.empty());
    // getline removes the "\n", so an intact line ends in "\r"; one cut short does not.
    ASSERT_EQ(line.back(), '\r') << line;
    seen.insert(line);
  }
  // 2 * 2000 = 4000 different lines. As each expected line is then found below, there is no room
  // for a torn or mixed one.
  EXPECT_EQ(seen.size(), 2U * kLines);
  for (int i = 0; i < kLines; ++i) {
    for (const char* who : {"a", "b"}) {
      const std::string line =
          std::string(who) + " " + std::to_string(i) + " " + std::string(40, *who) + "\r";
      EXPECT_EQ(seen.count(line), 1U) << line;
    }
  }
}

struct TAppendFailRow {
  const char* name;
  TShape shape;
};

class AppendToFileFailTest : public AppendToFileTest,
                             public ::testing::WithParamInterface<TAppendFailRow> {};

TEST_P(AppendToFileFailTest, GivesFalse) {
  EXPECT_FALSE(Append(Make(GetParam().shape), "abc"));
}

// No process has the FIFO open for reading, and the append must come back with false for it.
INSTANTIATE_TEST_SUITE_P(Shapes, AppendToFileFailTest,
                         ::testing::Values(TAppendFailRow{"Folder", TShape::kFolder},
                                           TAppendFailRow{"BelowARegularFile",
                                                          TShape::kThroughFile},
                                           TAppendFailRow{"FifoWithoutReader", TShape::kFifo}),
                         TRowName());

// ---- CanAppendToFile ----------------------------------------------------------

struct TCanAppendRow {
  const char* name;
  TShape shape;
  bool can;
};

class CanAppendToFileTest : public FileShapeTest,
                            public ::testing::WithParamInterface<TCanAppendRow> {};

TEST_P(CanAppendToFileTest, AnswersWithoutWritingOrCreating) {
  const std::string path = Make(GetParam().shape);
  // Taken before the call, as the comparison afterwards shows whether the check itself created the
  // file.
  const bool existed = std::filesystem::exists(path);
  // The size is asked only of a regular file, because file_size reports an error for a folder.
  // Other shapes get a 0 that is not compared later.
  const auto sizeBefore =
      existed && std::filesystem::is_regular_file(path) ? std::filesystem::file_size(path) : 0;
  int error = 0;
  EXPECT_EQ(CanAppendToFile(path, &error), GetParam().can);
  // An error code is set exactly when the answer is no.
  EXPECT_EQ(error != 0, !GetParam().can);
  EXPECT_EQ(std::filesystem::exists(path), existed);
  if (existed && std::filesystem::is_regular_file(path)) {
    EXPECT_EQ(std::filesystem::file_size(path), sizeBefore);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, CanAppendToFileTest,
    ::testing::Values(TCanAppendRow{"Missing", TShape::kMissing, true},
                      TCanAppendRow{"Existing", TShape::kData700, true},
                      TCanAppendRow{"Folder", TShape::kFolder, false},
                      TCanAppendRow{"BelowARegularFile", TShape::kThroughFile, false},
                      TCanAppendRow{"FifoWithoutReader", TShape::kFifo, false}),
    TRowName());

TEST_F(FileShapeTest, CanAppendToFileInAFolderStillToBeMade) {
  EXPECT_TRUE(CanAppendToFile(Path("a/b/log.txt")));
  // Not even the topmost missing folder may appear, since the question alone must leave no trace.
  EXPECT_FALSE(std::filesystem::exists(Path("a")));
}

// The start check answers what the append at the end will do, through links
// whose targets (or whose folders) are still missing.
TEST_F(AppendToFileTest, StartCheckAgreesWithTheAppendThroughLinks) {
  namespace fs = std::filesystem;
  struct TRow {
    const char* name;
    std::string path;  // what the program is given
    bool can;
    std::string landsAt;  // where the line is then found; empty when refused
  };
  WriteFile(Path("plain"), "x");
  fs::create_directory(Path("links"));
  // The file's own link points into a folder still to be made.
  fs::create_symlink(Path("made/later/log.txt"), Path("links/log"));
  // A folder link to a share not mounted: its folder is still to be made.
  fs::create_symlink(Path("share/records"), Path("links/records"));
  // Relative, through a second link.
  fs::create_symlink("../links/log2", Path("links/hop"));
  // Relative targets count from the folder of the link: links/hop leads to links/log2, and that
  // leads to made/hop/log.txt beside links.
  fs::create_symlink("../made/hop/log.txt", Path("links/log2"));
  // Below a plain file nothing can be made.
  fs::create_symlink(Path("plain/sub/log.txt"), Path("links/blocked"));
  const std::vector<TRow> rows = {
      {"LinkIntoAMissingFolder", Path("links/log"), true, Path("made/later/log.txt")},
      {"FolderLinkToAMissingFolder", Path("links/records/units.jsonl"), true,
       Path("share/records/units.jsonl")},
      {"LinkToALink", Path("links/hop"), true, Path("made/hop/log.txt")},
      {"LinkBelowAPlainFile", Path("links/blocked"), false, ""},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.name);
    int error = 0;
    // The check has to come before the append, which creates the missing folders and would make
    // the question trivial.
    EXPECT_EQ(CanAppendToFile(row.path, &error), row.can) << error;
    EXPECT_EQ(Append(row.path, "line\n"), row.can);
    if (row.can) {
      // Read at the final place and not through the link, which proves that the target was created
      // and the link was not replaced by a file.
      EXPECT_EQ(ReadFile(row.landsAt), "line\n");
    }
  }
}

// A working folder removed under the program takes no new file.
TEST_F(AppendToFileTest, StartCheckRefusesADeletedWorkingFolder) {
  namespace fs = std::filesystem;
  // The working folder belongs to the whole process, so it is remembered here and restored before
  // the checks; later tests would otherwise start in a removed folder.
  const fs::path before = fs::current_path();
  fs::create_directory(Path("gone"));
  fs::current_path(Path("gone"));
  fs::remove(Path("gone"));
  int error = 0;
  const bool can = CanAppendToFile("./units.jsonl", &error);
  const bool appended = Append("./units.jsonl", "line\n");
  fs::current_path(before);
  EXPECT_FALSE(can);
  EXPECT_EQ(error, ENOENT);
  EXPECT_FALSE(appended);
}

TEST_F(AppendToFileTest, BareNameOfAMissingFileGivesFalseAndCreatesNothing) {
  // A bare name refers to the working folder, not the temporary one. The process id keeps runs
  // side by side from using the same name.
  const std::string bare = "funkce-bare-" + std::to_string(::getpid()) + ".log";
  ASSERT_FALSE(std::filesystem::exists(bare));
  // Unlike a path with a folder part, a bare name does not get its missing file created.
  EXPECT_FALSE(Append(bare, "abc"));
  EXPECT_FALSE(std::filesystem::exists(bare));
}

}  // namespace
