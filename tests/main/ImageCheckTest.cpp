// The image check before a write touches the port.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "link/Komunikace.h"
#include "tests/main/EngineFixture.h"

namespace {

// What lies at the image path when the check runs; None creates nothing there.
enum class Setup { None, Folder, File, ReadOnlyFile, Fifo };

// An accepted row can leave refusal and reason at their defaults, because the test reads them only
// when accepted is false.
struct ImageRow {
  const char* name;
  Setup setup;
  std::size_t size;
  bool accepted;
  const char* error;                              // the error box, empty when accepted
  TWriteRefusal refusal = TWriteRefusal::NoPort;  // when refused
  const char* reason = "";
};

class ImageCheckTest : public EngineFixture, public ::testing::WithParamInterface<ImageRow> {};

constexpr const char* kMissing = "Zdrojový soubor neexistuje!";
constexpr const char* kBadSize = "Nesprávná velikost zdrojového souboru!";

// Of the sizes tried, whole 256-byte pages pass up to 159 of them: 159 * 256 = 40704 bytes is
// accepted, while 0, 300 and 160 * 256 = 40960 are refused. A refusal must raise exactly one error
// box and one refusal, and an accepted image neither.
TEST_P(ImageCheckTest, AcceptsWholePagesUpToTheLastSlot) {
  const ImageRow& row = GetParam();
  const std::string path = folder_ + "Doru.enc";
  if (row.setup == Setup::Folder) std::filesystem::create_directory(path);
  if (row.setup == Setup::File || row.setup == Setup::ReadOnlyFile) {
    // The temporary stream dies at the end of this statement, which flushes and closes the file
    // before its size is checked. A size of 0 still creates the file.
    std::ofstream(path, std::ios::binary) << std::string(row.size, '\x5A');
  }
  // Write permission goes only after the content is in place.
  if (row.setup == Setup::ReadOnlyFile) ::chmod(path.c_str(), 0444);
  if (row.setup == Setup::Fifo) {
    // Nobody opens the other end of the pipe, so a check that opened it for a plain blocking read
    // would hang here instead of refusing.
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  }

  EXPECT_EQ(engine_->CheckImageFile(path), row.accepted);

  if (row.accepted) {
    EXPECT_TRUE(view_.errors.empty());
    EXPECT_TRUE(view_.refusals.empty());
  } else {
    EXPECT_EQ(view_.errors, std::vector<std::string>{row.error});
    EXPECT_EQ(view_.refusals,
              (std::vector<std::pair<TWriteRefusal, std::string>>{{row.refusal, row.reason}}));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Files, ImageCheckTest,
    ::testing::Values(
        ImageRow{"Missing", Setup::None, 0, false, kMissing, TWriteRefusal::ImageMissing},
        ImageRow{"FolderOfThatName", Setup::Folder, 0, false, kMissing,
                 TWriteRefusal::ImageMissing},
        ImageRow{"Size300", Setup::File, 300, false, kBadSize, TWriteRefusal::ImageWrongSize},
        ImageRow{"Empty", Setup::File, 0, false, kBadSize, TWriteRefusal::ImageEmpty},
        ImageRow{"OnePage", Setup::File, 256, true, ""},
        ImageRow{"TwoPages", Setup::File, 512, true, ""},
        ImageRow{"Pages159", Setup::File, 159 * 256, true, ""},
        ImageRow{"Pages160", Setup::File, 160 * 256, false, kBadSize,
                 TWriteRefusal::ImageWrongSize},
        ImageRow{"ReadOnly", Setup::ReadOnlyFile, 256, true, ""},
        // The window keeps its size box; the reason is for the command line.
        ImageRow{"Fifo", Setup::Fifo, 0, false, kBadSize, TWriteRefusal::ImageUnreadable,
                 "not a regular file"}),
    RowName());

using ImageLoadTest = EngineFixture;

// The announced size passes the page check, so the refusal has to come from comparing it with the
// bytes really read. The operator gets the ordinary wrong-size box, and only the reason tells of
// the change.
TEST_F(ImageLoadTest, BytesThatDifferFromTheCheckedSizeAreNeverWritten) {
  // sysfs announces 4096 bytes (16 whole pages) and then gives a few: what is
  // read is not what was checked, as with a file rewritten under the tool.
  const std::string announcedLonger = "/sys/kernel/uevent_seqnum";
  if (FileSizeOf(announcedLonger) != 4096) GTEST_SKIP() << "no sysfs here";
  engine_->SetImagePath(announcedLonger);
  engine_->Btn_ZapsatProgramClick(controller_.SlavePath());
  // Pending bytes are taken in first, so that the empty telegram list below does not pass merely
  // because nothing had been read yet.
  controller_.ReadPending();

  EXPECT_EQ(view_.refusals,
            (std::vector<std::pair<TWriteRefusal, std::string>>{
                {TWriteRefusal::ImageWrongSize, "the image changed while it was read"}}));
  EXPECT_EQ(view_.errors, std::vector<std::string>{kBadSize});
  EXPECT_FALSE(engine_->Running());
  EXPECT_FALSE(engine_->Link().Port().Connected());
  EXPECT_TRUE(controller_.Telegrams().empty());
}

using ParityPageTest = EngineFixture;

// Two image pages load as three, the last being their parity: bytes 0x0F and 0x5A at one position
// give 0x55.
TEST_F(ParityPageTest, IsTheByteWiseExclusiveOrOfTheImagePages) {
  WriteImage(2);
  engine_->Btn_ZapsatProgramClick(controller_.SlavePath());
  ASSERT_EQ(engine_->Pages().size(), 3U);
  const TPage a = ImagePage(0);
  const TPage b = ImagePage(1);
  for (int i = 0; i < 256; ++i) {
    ASSERT_EQ(engine_->Pages()[2][i], a[i] ^ b[i]) << i;
  }
  // A second load replaces the pages instead of adding to them.
  engine_->Btn_PrerusitClick();
  // The first run was cancelled above; pages added to the old ones would make 6 here.
  engine_->Btn_ZapsatProgramClick(controller_.SlavePath());
  EXPECT_EQ(engine_->Pages().size(), 3U);
}

}  // namespace
