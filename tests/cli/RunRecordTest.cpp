// What a run puts into the unit's record: the checks before anything is sent,
// on real files in a folder of the test's own.
#include "cli/RunRecord.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

namespace {

namespace fs = std::filesystem;

// With slashes, as the program keeps every path it is given.
std::string Utf8(const fs::path& path) {
  const std::u8string text = path.generic_u8string();
  return {text.begin(), text.end()};
}

class RunRecordTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    root_ = fs::temp_directory_path() / (std::string("dz-run-record-") + info->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
    files_.SettingsFile = Utf8(root_ / "DazeDuzaro.ini");
    files_.LogFile = Utf8(root_ / "DazeDuzaro.log");
    image_ = Utf8(root_ / "Doru.enc");
    for (const std::string& path : {files_.SettingsFile, files_.LogFile, image_}) {
      std::ofstream(fs::path(std::u8string(path.begin(), path.end()))).close();
    }
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path root_;
  TProgramFiles files_;
  std::string image_;
  TUnitRecord start_;
};

struct TSameFileRow {
  const char* Name;
  std::string TProgramFiles::*File;  // null: the image
  const char* Problem;
};

TEST_F(RunRecordTest, RecordThatIsAnotherOfTheRunsFilesIsRefused) {
  const TSameFileRow rows[] = {
      {"image", nullptr, "it is the same file as the image"},
      {"settings", &TProgramFiles::SettingsFile, "it is the same file as the settings file"},
      {"log", &TProgramFiles::LogFile, "it is the same file as the log"},
  };
  for (const TSameFileRow& row : rows) {
    SCOPED_TRACE(row.Name);
    const std::string& path = row.File ? files_.*row.File : image_;
    EXPECT_EQ(RecordProblem(path, start_, files_, image_), row.Problem);
  }
  EXPECT_EQ(RecordProblem(Utf8(root_ / "units.jsonl"), start_, files_, image_), "");
}

// The reason is the C library's words on every system; read as a Windows
// error, the same number says something else entirely.
TEST_F(RunRecordTest, FolderForARecordIsRefusedInTheCLibrarysWords) {
  const std::string problem = RecordProblem(Utf8(root_), start_, files_, image_);
  EXPECT_TRUE(problem == std::generic_category().message(EISDIR) ||
              problem == std::generic_category().message(EACCES))
      << problem;
}

TEST_F(RunRecordTest, LineTooLongForTheRecordIsRefused) {
  start_.Station = std::string(kMaxRecordLine, 's');
  EXPECT_EQ(RecordProblem(Utf8(root_ / "units.jsonl"), start_, files_, image_),
            "the line would be longer than 65535 bytes (--station and --operator are too long)");
}

}  // namespace
