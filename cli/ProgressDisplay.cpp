/*
 * Draws a write's progress on err_ in one of two styles, and asks figures_ for fresh numbers at
 * the moment of drawing. Start switches drawing on; Hide and Stop switch it off. barShown_ tells
 * whether the current line holds a bar, so text for the user must go through Print, which clears
 * the bar, writes the text and draws the bar again.
 */
#include "cli/ProgressDisplay.h"

#include <algorithm>

#include "platform/Clock.h"

namespace {

constexpr std::uint32_t kRedrawMs = 100;
constexpr int kDefaultColumns = 80;

}  // namespace

TProgressDisplay::TProgressDisplay(TProgressStyle style, TTerminal terminal, std::ostream& err,
                                   std::function<TProgressFigures(std::uint32_t now)> figures)
    : style_(style), terminal_(std::move(terminal)), err_(err), figures_(std::move(figures)) {}

void TProgressDisplay::Start() {
  visible_ = true;
  printedTenths_ = 0;
  DrawBar(true);
}

void TProgressDisplay::Update(bool force) {
  DrawBar(force);
  PrintLine();
}

void TProgressDisplay::Hide() {
  if (barShown_) {
    DrawBar(true);
    err_ << '\n' << std::flush;
    barShown_ = false;
  }
  // Cleared only after the last drawing, because DrawBar returns at once when visible_ is false.
  visible_ = false;
}

void TProgressDisplay::Stop() {
  if (barShown_) {
    err_ << '\n' << std::flush;
    barShown_ = false;
  }
  visible_ = false;
}

void TProgressDisplay::Print(std::ostream& stream, const std::string& line) {
  // Read before ClearBar, which resets barShown_; read later, the bar would not come back.
  const bool redraw = barShown_;
  ClearBar();
  stream << line << '\n' << std::flush;
  if (redraw) DrawBar(true);
}

void TProgressDisplay::ClearBar() {
  if (!barShown_) return;
  if (terminal_.Escapes) {
    err_ << "\r\x1b[K";
  } else {
    err_ << '\r' << std::string(barLength_, ' ') << '\r';
  }
  err_ << std::flush;
  barShown_ = false;
  barLength_ = 0;
}

void TProgressDisplay::DrawBar(bool force) {
  if (style_ != TProgressStyle::Bar || !visible_) return;
  const std::uint32_t now = GetTickCount();
  // The unsigned difference survives the wrap of the tick counter: from 0xFFFFFFF0 to 0x10 is 32
  // ms, so this drawing is skipped.
  if (!force && barShown_ && now - lastDrawTick_ < kRedrawMs) return;
  lastDrawTick_ = now;

  const int columns = terminal_.Columns ? terminal_.Columns() : kDefaultColumns;
  const std::string line = FormatProgressLine(figures_(now), columns);
  err_ << '\r' << line;
  if (terminal_.Escapes) {
    err_ << "\x1b[K";
  } else if (line.size() < barLength_) {
    // Spaces cover what a longer bar left behind: after 70 characters, a line of 60 gets 10.
    err_ << std::string(barLength_ - line.size(), ' ');
  }
  err_ << std::flush;
  barShown_ = true;
  barLength_ = std::max(barLength_, line.size());
}

void TProgressDisplay::PrintLine() {
  if (style_ != TProgressStyle::Lines || !visible_) return;
  const TProgressFigures f = figures_(GetTickCount());
  const int tenths = ProgressPercent(f.Progress, f.Maximum) / 10;
  // A jump from 19 % to 45 % prints one line, for tenth 4; below 10 % nothing is printed.
  if (tenths <= printedTenths_) return;
  printedTenths_ = tenths;
  err_ << FormatPlainProgress(f) << '\n' << std::flush;
}
