/*
 * Feeds a bus watch with made-up line events and compares what it writes to a trace file, as text
 * or JSON lines, and what it counts. OneExchange plays the same telegram and mixed reply for most
 * tests, so the expected numbers follow from the bytes put together there. The trace must be
 * opened before the events that are to appear in it, while the counts are kept without one. Each
 * test works in a directory of its own, made before it and removed after it.
 */
#include "cli/BusTrace.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "tests/support/SummedFrame.h"

namespace fs = std::filesystem;

namespace {

using TBytes = std::vector<std::uint8_t>;

using dztest::Summed;

// The first wake-up write as it goes out, lead byte first.
const TBytes kWakeUp = {0xFF, 0xA5, 0x08, 0x3F, 0x05, 0x0F, 0xA1, 0x00, 0x00, 0x40, 0x60, 0xBF};
// The controller's answer to it.
const TBytes kAnswer = Summed({0xA5, 0x3F, 0x08, 0x03, 0, 0xA1, 0x00, 0x00, 0x40, 0});

class BusTraceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Also under Wine, which has no mkdtemp.
    dir_ = (fs::temp_directory_path() / ("dz-trace-" + std::to_string(std::random_device{}())))
               .string();
    // create_directory returns false for a directory that already exists, so a clash of random
    // names stops the test instead of mixing its files with others.
    ASSERT_TRUE(fs::create_directory(dir_));
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Reads the file as it is on disk while the watch may still have it open. Binary mode keeps line
  // ends unchanged, and a missing file gives an empty text.
  std::string Text(const std::string& name) const {
    std::ifstream in(dir_ + "/" + name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
  static std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // Moves on by one character after each hit, so overlapping hits would count too.
  static std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
      ++n;
    }
    return n;
  }

  // One telegram out, and what came back while DTR was up: its echo, the
  // answer, a frame with a bad data sum, a false header and stray bytes.
  static void OneExchange(TBusWatch& watch) {
    watch.DtrRaised();
    watch.Idle();
    watch.TelegramWritten(kWakeUp);
    watch.DtrDropped();
    // The reply starts with the telegram itself, lead byte included, as an adapter that hears its
    // own sending returns it. In all it has 12 + 10 + 10 + 5 = 37 bytes.
    TBytes back(kWakeUp);
    back.insert(back.end(), kAnswer.begin(), kAnswer.end());
    TBytes bad = kAnswer;
    // Turns the payload byte 0x40 into 0x50. The header before it is untouched, so only the data
    // sum fails.
    bad[8] ^= 0x10;
    back.insert(back.end(), bad.begin(), bad.end());
    // 0x77 stands where the header sum belongs, so these five bytes look like the start of a frame
    // but must not be taken for one.
    back.insert(back.end(), {0xA5, 0x3F, 0x08, 0x03, 0x77});
    watch.BytesReceived(back);
    watch.Idle();
  }

  std::string dir_;
};

TEST_F(BusTraceTest, TextTraceDecodesEveryEventAsItGoes) {
  // The first callback supplies the page, which comes back below as LastAnswerPage and in the
  // diagnosis. The empty second one means that no driver counts can be read.
  TBusWatch watch([] { return std::optional<int>(2); }, {});
  std::string error;
  ASSERT_TRUE(watch.OpenTrace(dir_ + "/t.txt", false, "about", error)) << error;
  OneExchange(watch);
  // The eight bytes that follow this pause must be filed as fallen after DTR dropped, while the
  // echo, also handed over after DtrDropped, still counts as fallen while DTR was up.
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  watch.BytesReceived(TBytes{0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88});
  watch.Resent("no answer for 1000 ms");
  watch.Idle();

  // On disk before the end: a run killed now keeps it.
  const std::string text = Text("t.txt");
  const std::vector<std::string> lines = Lines(text);
  // Guards the fixed indexes used below.
  ASSERT_GE(lines.size(), 10u) << text;
  EXPECT_NE(lines[0].find(" about"), std::string::npos);
  EXPECT_NE(lines[1].find(" dtr up"), std::string::npos);
  // The time takes 17 columns: ten for the whole seconds, the point at index 10 and six decimals.
  // The event begins after them. The lead byte 0xFF is not part of the telegram shown, which
  // starts at A5.
  EXPECT_EQ(lines[2].substr(17),
            " sent to 8 from 63 write mode 1 register 0x0000 count 1 payload 40 trailer 60 | "
            "A5 08 3F 05 0F A1 00 00 40 60 BF");
  EXPECT_NE(lines[3].find(" dtr down"), std::string::npos);
  EXPECT_NE(lines[4].find(" own telegram came back, 11 bytes"), std::string::npos);
  EXPECT_NE(text.find("unframed 12 bytes, while DTR was up | FF A5 08 3F"), std::string::npos);
  EXPECT_NE(text.find("frame to 63 from 8 write mode 1 register 0x0000 count 1 payload 40 | "
                      "header sum ok, data sum ok | A5 3F 08 03"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("| header sum ok, data sum bad |"), std::string::npos);
  EXPECT_NE(text.find("frame header sum bad | A5 3F 08 03 77"), std::string::npos);
  EXPECT_NE(text.find("unframed 8 bytes, after DTR dropped | 11 22 33"), std::string::npos);
  EXPECT_NE(text.find("resend: no answer for 1000 ms"), std::string::npos);
  // Times are microseconds since the start, in order.
  double last = 0;
  for (const std::string& line : lines) {
    const double t = std::stod(line.substr(0, 17));
    EXPECT_GE(t, last) << line;
    EXPECT_EQ(line[10], '.');
    last = t;
  }

  const TBusCounts& c = watch.Counts();
  EXPECT_EQ(c.TelegramsSent, 1u);
  EXPECT_EQ(c.BytesReceived, 12u + 10 + 10 + 5 + 8);
  // The good answer and the one with the bad data sum are both cut as frames; the false header is
  // not. Only the good one counts under ControllerFrames.
  EXPECT_EQ(c.FramesCut, 2u);
  EXPECT_EQ(c.ControllerFrames(), 1u);
  EXPECT_EQ(c.BadDataSums, 1u);
  EXPECT_EQ(c.BadHeaderSums, 1u);
  EXPECT_EQ(c.OwnEchoes, 1u);
  EXPECT_EQ(c.EchoBytes, 12u);  // with its lead byte
  // The 12 echoed bytes and the 8 late ones. The echo is thus counted both here and in EchoBytes.
  EXPECT_EQ(c.UnframedBytes, 12u + 8);
  EXPECT_EQ(c.LastAnswerPage, 2);

  watch.End("no_answer", 5, Diagnose(c, TEndCause::Timeout));
  const std::vector<std::string> all = Lines(Text("t.txt"));
  // The diagnosis is the last line but one, directly before the end line.
  EXPECT_NE(all[all.size() - 2].find(" diagnosis stopped: the controller answered and then "
                                     "stopped at page 2"),
            std::string::npos)
      << all[all.size() - 2];
  EXPECT_NE(all.back().find(" end no_answer, exit code 5"), std::string::npos);
}

TEST_F(BusTraceTest, JsonLinesCarryTheSameFields) {
  TBusWatch watch({}, {});
  std::string error;
  ASSERT_TRUE(watch.OpenTrace(dir_ + "/t.jsonl", true, "about", error)) << error;
  OneExchange(watch);
  watch.End("written", 0, std::nullopt);
  const std::string text = Text("t.jsonl");
  for (const std::string& line : Lines(text)) {
    // rfind from position 0 can match only at the start, so this checks how the line begins.
    EXPECT_EQ(line.rfind("{\"t_us\":", 0), 0u) << line;
    EXPECT_EQ(line.back(), '}') << line;
  }
  EXPECT_NE(
      text.find(R"("event":"sent","to":8,"from":63,"write":true,"mode":1,"register":0,)"
                R"("count":1,"flags":0,"payload":"40","trailer":"60","bytes":"A5083F050FA10000)"),
      std::string::npos)
      << text;
  EXPECT_NE(text.find(R"("header_sum_ok":true,"data_sum_ok":false)"), std::string::npos);
  EXPECT_NE(text.find(R"("event":"unframed","count":12,"fell":"dtr_up","bytes":"FFA5083F)"),
            std::string::npos);
  EXPECT_NE(text.find(R"("event":"dtr","on":false)"), std::string::npos);
  // End was given no diagnosis, so the trace must not hold an empty one.
  EXPECT_EQ(Count(text, "\"event\":\"diagnosis\""), 0u);
  EXPECT_NE(Lines(text).back().find(R"("event":"end","result":"written","exit_code":0})"),
            std::string::npos);
}

TEST_F(BusTraceTest, StopsAtItsBoundButKeepsTheEnd) {
  // One hundred exchanges need far more than this many bytes, so the bound is hit early in the
  // loop.
  constexpr std::uint64_t kLimit = 2000;
  TBusWatch watch({}, {}, kLimit);
  std::string error;
  ASSERT_TRUE(watch.OpenTrace(dir_ + "/t.txt", false, "about", error)) << error;
  for (int i = 0; i < 100; ++i) OneExchange(watch);
  watch.End("written", 0, std::nullopt);
  const std::string text = Text("t.txt");
  // The 200 bytes leave room for the truncation mark and the end line, which are still written
  // past the bound.
  EXPECT_LT(text.size(), kLimit + 200);
  EXPECT_EQ(Count(text, "truncated"), 1u);
  EXPECT_NE(Lines(text).back().find(" end written"), std::string::npos);
  // The counts go on past the bound.
  EXPECT_EQ(watch.Counts().TelegramsSent, 100u);
}

// The driver's counts, from a port that has them, go into the trace when
// they change, and a driver that keeps none is not asked again.
TEST_F(BusTraceTest, LineErrorCountsAreReadWhenBytesCome) {
  std::vector<TLineErrorCounts> readings = {{0, 0, 0, 0}, {0, 0, 0, 0}, {2, 1, 0, 0}};
  std::size_t reads = 0;
  TBusWatch watch({}, [&]() -> std::optional<TLineErrorCounts> {
    // Calls one to four get readings 0, 1, 2 and 2, since the index stops at the last entry.
    return readings[std::min(reads++, readings.size() - 1)];
  });
  std::string error;
  ASSERT_TRUE(watch.OpenTrace(dir_ + "/t.txt", false, "about", error)) << error;
  for (int i = 0; i < 4; ++i) OneExchange(watch);
  const std::string text = Text("t.txt");
  // One reading per exchange, although each exchange calls Idle twice.
  EXPECT_EQ(reads, 4u);
  // The first reading is written even though it is all zeros; the equal second one adds no line.
  // The third differs and is written, and the fourth repeats it. The total is 2 + 1 = 3.
  EXPECT_EQ(Count(text, "line errors: framing 0, parity 0"), 1u) << text;
  EXPECT_EQ(Count(text, "line errors: framing 2, parity 1, overrun 0, break 0"), 1u) << text;
  EXPECT_EQ(watch.Counts().LineErrorTotal(), 3u);

  std::size_t asked = 0;
  // No trace is opened here: the driver is asked all the same, and its first empty answer must be
  // the last time it is asked.
  TBusWatch none({}, [&]() -> std::optional<TLineErrorCounts> {
    ++asked;
    return std::nullopt;
  });
  for (int i = 0; i < 3; ++i) OneExchange(none);
  EXPECT_EQ(asked, 1u);
  EXPECT_FALSE(none.Counts().LineErrors.has_value());
}

TEST_F(BusTraceTest, AFileThatCannotBeMadeSaysWhy) {
  TBusWatch watch({}, {});
  std::string error;
  // The folders above the file do not exist, and OpenTrace must not create them but return false
  // and fill in the error.
  EXPECT_FALSE(watch.OpenTrace(dir_ + "/no/such/folder/t.txt", false, "about", error));
  EXPECT_FALSE(error.empty());
}

}  // namespace
