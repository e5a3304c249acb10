/*
 * Checks the progress gauge by its numbers and by its picture. The numeric cases set a maximum and
 * then a progress value, and expect the value kept within 0 and the maximum and the percentage
 * rounded down. The drawing cases grab the widget into an image, without showing it, and sample
 * single pixels.
 */
#include "main/qt/Gauge.h"

#include <gtest/gtest.h>

#include <QImage>

#include "tests/support/RowNames.h"

namespace {

using dztest::PrintTo;

struct PercentRow {
  const char* name;
  int maxValue;
  int progress;
  int expectedProgress;
  int expectedPercent;
};

class GaugePercent : public ::testing::TestWithParam<PercentRow> {};

TEST_P(GaugePercent, ShowsWholePercentRoundedDown) {
  TGauge gauge;
  gauge.SetMaxValue(GetParam().maxValue);
  gauge.SetProgress(GetParam().progress);
  EXPECT_EQ(gauge.Progress(), GetParam().expectedProgress);
  EXPECT_EQ(gauge.PercentDone(), GetParam().expectedPercent);
}

// In LargeImage, 1000000000 * 100 does not fit in 32 bits, so the percentage needs wider
// arithmetic. ZeroMaximum must give 0 without dividing by it.
INSTANTIATE_TEST_SUITE_P(
    Values, GaugePercent,
    ::testing::Values(PercentRow{"Start", 100, 0, 0, 0}, PercentRow{"Part", 100, 37, 37, 37},
                      PercentRow{"OneThird", 3, 1, 1, 33}, PercentRow{"TwoThirds", 3, 2, 2, 66},
                      PercentRow{"Full", 10, 10, 10, 100}, PercentRow{"ZeroMaximum", 0, 5, 0, 0},
                      PercentRow{"BeyondMaximum", 50, 80, 50, 100},
                      PercentRow{"Negative", 50, -3, 0, 0},
                      PercentRow{"LargeImage", 2000000000, 1000000000, 1000000000, 50}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(Gauge, AddsStepsAndFollowsLowerMaximum) {
  TGauge gauge;
  gauge.SetMaxValue(1300);
  // 481 of 1300 is exactly 37 %, where a floating-point product rounded down could slip to 36.
  for (int i = 0; i < 481; ++i) gauge.AddProgress(1);
  EXPECT_EQ(gauge.Progress(), 481);
  EXPECT_EQ(gauge.PercentDone(), 37);
  // Lowering the maximum cuts the progress from 481 to 400.
  gauge.SetMaxValue(400);
  EXPECT_EQ(gauge.Progress(), 400);
  EXPECT_EQ(gauge.PercentDone(), 100);
}

TEST(Gauge, DrawsBlueBarOnWhiteWithPercentage) {
  TGauge gauge;
  gauge.resize(145, 12);
  gauge.SetMaxValue(100);
  gauge.SetProgress(25);
  // A quarter of 145 pixels is about 36, so x = 10 is inside the bar and x = 130 outside.
  const QImage quarter = gauge.grab().toImage();
  // Sampled away from the centred text.
  EXPECT_EQ(quarter.pixelColor(10, 6), QColor(Qt::blue));
  EXPECT_EQ(quarter.pixelColor(130, 6), QColor(Qt::white));
  EXPECT_NE(quarter.pixelColor(0, 0), QColor(Qt::white));  // border

  gauge.SetProgress(26);
  const QImage next = gauge.grab().toImage();
  EXPECT_NE(quarter, next);
  // Only the text changes in the middle; the ends look the same.
  EXPECT_EQ(next.pixelColor(130, 6), QColor(Qt::white));
}

TEST(Gauge, EmptyGaugeHasNoBar) {
  TGauge gauge;
  gauge.resize(145, 12);
  gauge.SetMaxValue(0);
  const QImage image = gauge.grab().toImage();
  EXPECT_EQ(image.pixelColor(3, 6), QColor(Qt::white));
}

}  // namespace
