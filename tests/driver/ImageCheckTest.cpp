// The image check before a write touches the port.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "funkce/funkce.h"
#include "platform/CommPortDriver.h"
#include "tests/driver/DriverFixture.h"
#include "tests/support/RowNames.h"
#include "tests/support/UnreachableFolder.h"

namespace {

using dztest::PrintTo;

// What stands at the image path when the check runs; None leaves the path empty.
enum class Setup { None, Folder, File, ReadOnlyFile, Fifo, SparseFile, UnreachableFolder };

struct ImageRow {
  const char* name;
  Setup setup;
  // Both the length given to the plain and sparse files and the size that a size refusal must
  // report.
  std::size_t size;
  bool accepted;
  TRefusalKind refusal = TRefusalKind::NoPort;  // when refused
  const char* reason = "";
};

// DriverFixture already derives from ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class ImageCheckTest : public DriverFixture, public ::testing::WithParamInterface<ImageRow> {};

TEST_P(ImageCheckTest, AcceptsWholePagesUpToTheLastSlot) {
  const ImageRow& row = GetParam();
  const std::string locked = folder_ + "locked";
  const std::string path =
      row.setup == Setup::UnreachableFolder ? locked + "/Doru.enc" : folder_ + "Doru.enc";
  if (row.setup == Setup::Folder) std::filesystem::create_directory(path);
  if (row.setup == Setup::File || row.setup == Setup::ReadOnlyFile) {
    // The stream is a temporary and closes at the end of the statement, so the full size is on
    // disk before the mode changes or the check looks.
    std::ofstream(path, std::ios::binary) << std::string(row.size, '\x5A');
  }
  // The mode changes only after the bytes are in, since a file made read-only first could not be
  // filled by an ordinary user.
  if (row.setup == Setup::ReadOnlyFile) ::chmod(path.c_str(), 0444);
  if (row.setup == Setup::SparseFile) {
    // One real byte and then a longer size: on a file system with sparse files the rest is a hole,
    // so even the 5 GiB row takes next to no space.
    std::ofstream(path, std::ios::binary).put('\x5A');
    std::filesystem::resize_file(path, row.size);
  }
  if (row.setup == Setup::Fifo) {
    // Nothing opens the other end of this FIFO, so a check that opened it for blocking reading
    // would hang here instead of refusing it.
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  }

  // The image is written while the folder can still be entered, and the check runs while the guard
  // object is alive. A user whom permissions do not stop, such as root, cannot see this refusal,
  // so the row is skipped there.
  if (row.setup == Setup::UnreachableFolder) {
    std::filesystem::create_directory(locked);
    std::ofstream(path, std::ios::binary) << std::string(256, '\x5A');
    TUnreachableFolder unreachable(locked);
    if (!unreachable.Ok()) GTEST_SKIP() << "no user here whom permissions stop";
    EXPECT_EQ(driver_->CheckImageFile(path), row.accepted);
  } else {
    EXPECT_EQ(driver_->CheckImageFile(path), row.accepted);
  }

  if (row.accepted) {
    EXPECT_TRUE(view_.refusals.empty());
  } else {
    ASSERT_EQ(view_.refusals.size(), 1U);
    EXPECT_EQ(view_.refusals[0].Kind, row.refusal);
    EXPECT_EQ(view_.refusals[0].Reason, row.reason);
    // The size errors carry the size found.
    const bool sized =
        row.refusal == TRefusalKind::ImageWrongSize || row.refusal == TRefusalKind::ImageEmpty;
    // Refusals that are not about size carry -1. The comparison is in 64 bits, so a size above 4
    // GiB must arrive whole.
    EXPECT_EQ(view_.refusals[0].Size, sized ? static_cast<std::int64_t>(row.size) : -1);
  }
}

// The largest accepted file has 159 pages, 159 * 256 = 40704 bytes. The sparse sizes would go
// wrong in 32 bits: 2 GiB turns negative as a signed number, 4 GiB + 256 wraps to 256 and would
// pass as one good page, and 5 GiB wraps to 1 GiB.
INSTANTIATE_TEST_SUITE_P(
    Files, ImageCheckTest,
    ::testing::Values(ImageRow{"Missing", Setup::None, 0, false, TRefusalKind::ImageMissing},
                      ImageRow{"FolderOfThatName", Setup::Folder, 0, false,
                               TRefusalKind::ImageMissing},
                      // The file's size goes through the size rule (its own table is the core's).
                      ImageRow{"Size300", Setup::File, 300, false, TRefusalKind::ImageWrongSize},
                      ImageRow{"Empty", Setup::File, 0, false, TRefusalKind::ImageEmpty},
                      ImageRow{"Pages159", Setup::File, 159 * 256, true},
                      ImageRow{"ReadOnly", Setup::ReadOnlyFile, 256, true},
                      ImageRow{"Fifo", Setup::Fifo, 0, false, TRefusalKind::ImageUnreadable,
                               "not a regular file"},
                      // Not missing: the system's reason is what the operator can act on.
                      ImageRow{"InAFolderWithoutSearchPermission", Setup::UnreachableFolder, 256,
                               false, TRefusalKind::ImageInaccessible, "Permission denied"},
                      // Past the 32-bit size: too large, never unreadable nor wrapped.
                      ImageRow{"Sparse2GiB", Setup::SparseFile, std::size_t{1} << 31, false,
                               TRefusalKind::ImageWrongSize},
                      ImageRow{"Sparse4GiBAndOnePage", Setup::SparseFile,
                               (std::size_t{1} << 32) + 256, false, TRefusalKind::ImageWrongSize},
                      ImageRow{"Sparse5GiB", Setup::SparseFile, std::size_t{5} << 30, false,
                               TRefusalKind::ImageWrongSize}),
    RowName());

using ImageLoadTest = DriverFixture;

TEST_F(ImageLoadTest, BytesThatDifferFromTheCheckedSizeAreNeverWritten) {
  // sysfs announces 4096 bytes (16 whole pages) and then gives a few: what is
  // read is not what was checked, as with a file rewritten under the tool.
  const std::string announcedLonger = "/sys/kernel/uevent_seqnum";
  // The test needs an announced size that is a multiple of 256, so that the size check passes and
  // only the shorter read can cause the refusal. Where the file is missing or announces another
  // size, it is skipped.
  if (FileSizeOf(announcedLonger) != 4096) GTEST_SKIP() << "no sysfs here";
  driver_->SetImagePath(announcedLonger);
  driver_->Btn_ZapsatProgramClick(controller_.SlavePath());
  ReadSent();

  ASSERT_EQ(view_.refusals.size(), 1U);
  EXPECT_EQ(view_.refusals[0].Kind, TRefusalKind::ImageWrongSize);
  EXPECT_EQ(view_.refusals[0].Reason, "the image changed while it was read");
  EXPECT_FALSE(driver_->Running());
  EXPECT_FALSE(driver_->Port().Connected());
  EXPECT_TRUE(controller_.Telegrams().empty());
}

using ParityPageTest = DriverFixture;

TEST_F(ParityPageTest, IsTheByteWiseExclusiveOrOfTheImagePages) {
  WriteImage(2);
  driver_->Btn_ZapsatProgramClick(controller_.SlavePath());
  // Two image pages and the parity page after them, at index 2.
  ASSERT_EQ(driver_->Core().Pages().size(), 3U);
  const TPageBytes a = ImagePage(0);
  const TPageBytes b = ImagePage(1);
  for (int i = 0; i < 256; ++i) {
    // For i = 0 the pages hold 3 and 37 + 3 = 40, so the parity byte is 3 ^ 40 = 43.
    ASSERT_EQ(driver_->Core().Pages()[2][i], a[i] ^ b[i]) << i;
  }
  // A second load replaces the pages instead of adding to them.
  driver_->Btn_PrerusitClick();
  driver_->Btn_ZapsatProgramClick(controller_.SlavePath());
  // Pages added to the old ones would make 6 here.
  EXPECT_EQ(driver_->Core().Pages().size(), 3U);
}

}  // namespace
