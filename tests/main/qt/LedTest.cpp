/*
 * Checks the blinking LED, which keeps two states apart: Value, whether it is switched on, and
 * Lit, whether it is drawn lit at the moment. While it is on and blinking, each timer tick flips
 * Lit and then calls OnTimer, where the owner may switch it off. The timed cases run the event
 * loop until enough ticks have come, then run it longer to show that no more follow.
 */
#include "main/qt/Led.h"

#include <gtest/gtest.h>

#include <QImage>

#include "tests/support/RunUntil.h"

namespace {

const QColor kLit(0x00, 0xFF, 0x00);
const QColor kOff(0xC0, 0xC0, 0xC0);

// Grabbing renders the widget even though it was never shown.
QColor CentreColour(TALed& led) {
  const QImage image = led.grab().toImage();
  return image.pixelColor(image.width() / 2, image.height() / 2);
}

class BlinkingLed : public ::testing::Test {
 protected:
  void SetUp() override {
    led.resize(16, 16);
    led.SetBlink(true);
    // Short enough that the waits of 60 and 80 ms below would let several ticks through if the
    // timer still ran.
    led.SetBlinkInterval(20);
  }
  TALed led;
  int ticks = 0;
};

TEST(Led, StartsOffWithSeventyFiveMillisecondBlink) {
  TALed led;
  led.resize(16, 16);
  EXPECT_FALSE(led.Value());
  EXPECT_FALSE(led.Lit());
  EXPECT_EQ(led.BlinkInterval(), 75);
  EXPECT_EQ(CentreColour(led), kOff);
}

TEST(Led, WithoutBlinkingStaysLitAndHasNoTimer) {
  TALed led;
  led.resize(16, 16);
  led.SetValue(true);
  EXPECT_TRUE(led.Lit());
  EXPECT_FALSE(led.BlinkTimerActive());
  EXPECT_EQ(CentreColour(led), kLit);
  led.SetValue(false);
  EXPECT_EQ(CentreColour(led), kOff);
}

TEST_F(BlinkingLed, EachTickTogglesTheImageAndRaisesOnTimer) {
  std::vector<bool> litAtTick;
  // Lit is read after the flip, so the first tick of a lit LED records false.
  led.OnTimer = [&] { litAtTick.push_back(led.Lit()); };
  led.SetValue(true);
  EXPECT_TRUE(led.Lit());
  EXPECT_TRUE(led.BlinkTimerActive());
  ASSERT_TRUE(RunUntil([&] { return litAtTick.size() >= 3; }));
  EXPECT_EQ(litAtTick[0], false);
  EXPECT_EQ(litAtTick[1], true);
  EXPECT_EQ(litAtTick[2], false);
  EXPECT_TRUE(led.Value());

  led.SetValue(false);
  EXPECT_FALSE(led.Lit());
  EXPECT_FALSE(led.BlinkTimerActive());
  const std::size_t stopped = litAtTick.size();
  RunFor(80);
  EXPECT_EQ(litAtTick.size(), stopped);
}

TEST_F(BlinkingLed, TwoQuickConfirmationsGiveOneFlash) {
  // The window's handler: off and disabled after one blink interval.
  led.OnTimer = [&] {
    ++ticks;
    led.SetValue(false);
    led.setEnabled(false);
  };
  led.setEnabled(true);
  led.SetValue(true);
  led.SetValue(true);  // already on: changes nothing
  EXPECT_TRUE(led.Lit());
  EXPECT_EQ(CentreColour(led), kLit);
  // The handler switches the LED off from inside its own tick, which must also stop the timer.
  ASSERT_TRUE(RunUntil([&] { return ticks == 1; }));
  RunFor(80);
  EXPECT_EQ(ticks, 1);
  EXPECT_FALSE(led.Value());
  EXPECT_FALSE(led.Lit());
  EXPECT_FALSE(led.isEnabled());
  EXPECT_EQ(CentreColour(led), kOff);

  led.setEnabled(true);
  led.SetValue(true);  // the next confirmation flashes again
  ASSERT_TRUE(RunUntil([&] { return ticks == 2; }));
}

TEST_F(BlinkingLed, SettingOffWhenOffDoesNothing) {
  led.OnTimer = [&] { ++ticks; };
  led.SetValue(false);
  EXPECT_FALSE(led.BlinkTimerActive());
  RunFor(60);
  EXPECT_EQ(ticks, 0);
}

// The tick leaves the LED on but drawn dark. Ending the blinking there has to light it again, or
// it would stay dark while switched on.
TEST_F(BlinkingLed, SwitchingBlinkOffWhileOnShowsItSteadilyLit) {
  led.OnTimer = [&] { ++ticks; };
  led.SetValue(true);
  ASSERT_TRUE(RunUntil([&] { return ticks == 1; }));  // drawn off by the tick
  led.SetBlink(false);
  EXPECT_FALSE(led.BlinkTimerActive());
  EXPECT_TRUE(led.Lit());
  led.SetBlink(true);
  EXPECT_TRUE(led.BlinkTimerActive());
}

}  // namespace
