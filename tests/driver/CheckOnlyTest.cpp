// The dry run: everything a start checks, with nothing sent and nothing logged.
#include <filesystem>

#include "platform/CommPortDriver.h"
#include "tests/driver/DriverFixture.h"

namespace {

using CheckOnlyTest = DriverFixture;

// The call must leave nothing behind but the loaded pages: no running write, no open port, no log
// file.
TEST_F(CheckOnlyTest, FitImageAndPortAreLoadedOpenedAndClosedWithNothingSent) {
  WriteImage(3);
  std::vector<TPage> pages;
  ASSERT_TRUE(driver_->CheckOnly(controller_.SlavePath(), pages));

  ASSERT_EQ(pages.size(), 3U);  // the image pages only, no parity page
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(TPageBytes(pages[k].begin(), pages[k].end()), ImagePage(k)) << "page " << k;
  }
  EXPECT_FALSE(driver_->Running());
  EXPECT_FALSE(driver_->Port().Connected());
  // Reads the line first, so that the empty list means nothing was sent and not merely that
  // nothing had been read yet.
  controller_.ReadPending();
  EXPECT_TRUE(controller_.Telegrams().empty());
  EXPECT_TRUE(view_.refusals.empty());
  EXPECT_FALSE(std::filesystem::exists(folder_ + "DazeDuzaro.log"));
  // Closed for real: another program can take the port.
  TCommPortDriver other;
  other.SetPortName(controller_.SlavePath());
  EXPECT_TRUE(other.Connect());
}

// The view keeps its earlier refusals, so the expected count grows by one with each call: 1, 2, 3.
// With no image on disk, the usable port does not keep the first call from failing.
TEST_F(CheckOnlyTest, RefusalsAreReportedAsAStartsAre) {
  std::vector<TPage> pages;
  EXPECT_FALSE(driver_->CheckOnly(controller_.SlavePath(), pages));
  ASSERT_EQ(view_.refusals.size(), 1U);
  EXPECT_EQ(view_.refusals[0].Kind, TRefusalKind::ImageMissing);

  WriteImage(1);
  EXPECT_FALSE(driver_->CheckOnly(folder_ + "no-such-tty", pages));
  ASSERT_EQ(view_.refusals.size(), 2U);
  EXPECT_EQ(view_.refusals[1].Kind, TRefusalKind::PortUnavailable);
  EXPECT_EQ(view_.refusals[1].PortError, TPortError::NotFound);
  EXPECT_EQ(view_.refusals[1].Device, folder_ + "no-such-tty");

  // The one-page image written above is still there, so this refusal can come only from port
  // number 0, which names no port.
  EXPECT_FALSE(driver_->CheckOnly(0, pages));
  ASSERT_EQ(view_.refusals.size(), 3U);
  EXPECT_EQ(view_.refusals[2].Kind, TRefusalKind::NoPort);
  EXPECT_FALSE(std::filesystem::exists(folder_ + "DazeDuzaro.log"));
}

TEST_F(CheckOnlyTest, AWriteCanStartOnThePortAfterwards) {
  WriteImage(1);
  std::vector<TPage> pages;
  ASSERT_TRUE(driver_->CheckOnly(controller_.SlavePath(), pages));
  // A silent controller answers none of the wake-up, so the write stays running with just its
  // three wake-up telegrams sent.
  controller_.SetSilent(true);
  driver_->Btn_ZapsatProgramClick(controller_.SlavePath());
  ReadSent();
  EXPECT_TRUE(driver_->Running());
  EXPECT_EQ(controller_.Telegrams().size(), 3U);
}

}  // namespace
