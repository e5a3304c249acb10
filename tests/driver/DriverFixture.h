#pragma once
// A program folder in a fresh temporary folder, a recording view and the
// driver on it, with the scripted controller at the far end of a pty.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "driver/WriteDriver.h"
#include "platform/Clock.h"
#include "tests/driver/RecordingView.h"
#include "tests/support/RunUntil.h"
#include "tests/support/ScriptedController.h"

using TBytes = std::vector<std::uint8_t>;
using TPageBytes = std::vector<std::uint8_t>;

class DriverFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "driver.XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder_ = pattern + "/";
    driver_ = std::make_unique<TWriteDriver>(view_, ProgramFilesIn(folder_));
  }
  void TearDown() override {
    driver_.reset();
    SetTickCountSource(nullptr);
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  // Page k, byte i: a pattern that differs from page to page.
  static TPageBytes ImagePage(int k) {
    TPageBytes page(256);
    for (int i = 0; i < 256; ++i) page[i] = static_cast<std::uint8_t>(k * 37 + i * 7 + 3);
    return page;
  }

  void WriteImage(int pages) {
    std::ofstream out(folder_ + "Doru.enc", std::ios::binary | std::ios::trunc);
    for (int k = 0; k < pages; ++k) {
      const TPageBytes page = ImagePage(k);
      out.write(reinterpret_cast<const char*>(page.data()), 256);
    }
  }

  std::string LogFile() const {
    std::ifstream in(folder_ + "DazeDuzaro.log", std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  // The log split into its lines, each without its CR LF.
  std::vector<std::string> LogLines() const {
    std::vector<std::string> lines;
    const std::string text = LogFile();
    std::size_t from = 0;
    for (std::size_t end; (end = text.find("\r\n", from)) != std::string::npos; from = end + 2) {
      lines.push_back(text.substr(from, end - from));
    }
    EXPECT_EQ(from, text.size()) << "the log ends without CR LF";
    return lines;
  }

  // Lets the telegrams handed to the line go out, then reads them.
  void ReadSent() {
    EXPECT_TRUE(RunUntil([&] { return !driver_->Transmitting(); }));
    controller_.ReadPending();
  }

  // Writes with the controller silent and reads what the wake-up sent.
  void StartSilentWrite(int pages = 1) {
    WriteImage(pages);
    controller_.SetSilent(true);
    driver_->Btn_ZapsatProgramClick(controller_.SlavePath());
    ReadSent();
    ASSERT_TRUE(driver_->Running());
    ASSERT_EQ(controller_.Telegrams().size(), 3U);
  }

  std::string folder_;
  RecordingView view_;
  ScriptedController controller_;
  std::unique_ptr<TWriteDriver> driver_;
};

// Log texts as the file holds them, in Windows-1250.
inline const std::string kLogStart =
    "Zah\xE1"
    "jen z\xE1"
    "pis programu do regul\xE1"
    "toru";
inline const std::string kLogDone =
    "Z\xE1"
    "pis programu do regul\xE1"
    "toru \xFA"
    "sp\xEC\x9A"
    "n\xEC"
    " dokon\xE8"
    "en";
inline const std::string kLogCancelled =
    "Z\xE1"
    "pis programu do regul\xE1"
    "toru p\xF8"
    "eru\x9A"
    "en u\x9E"
    "ivatelem";
inline const std::string kLogEchoError =
    "Chyba z\xE1"
    "pisu (str\xE1"
    "nka/podstr\xE1"
    "nka):";

inline bool EndsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Names parameterised cases after the row's name field.
struct RowName {
  template <typename Row>
  std::string operator()(const ::testing::TestParamInfo<Row>& row) const {
    return row.param.name;
  }
};
