#pragma once
// A write's progress on standard error: a bar redrawn in place on a terminal,
// or a plain line every 10 % for pipes and files.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>

#include "cli/TextFormat.h"

enum class TProgressStyle {
  None,
  Bar,    // redrawn in place on a terminal
  Lines,  // a plain line every 10 %, for pipes and files
};

class TProgressDisplay {
 public:
  struct TTerminal {
    bool Escapes = true;           // it takes escape codes (TERM is not dumb)
    std::function<int()> Columns;  // its width; 80 when unset
  };
  // figures: what to show at a tick of GetTickCount, asked for only when drawing.
  TProgressDisplay(TProgressStyle style, TTerminal terminal, std::ostream& err,
                   std::function<TProgressFigures(std::uint32_t now)> figures);

  // The write started: shown from now on, drawn at once.
  void Start();
  // The bar at most every 100 ms unless forced, and the plain line at each new tenth.
  void Update(bool force);
  // The bar only: the plain lines report confirmed pages, not the identification.
  void UpdateBar() { DrawBar(false); }
  // The write started over: the plain lines count their tenths again.
  void Restart() { printedTenths_ = 0; }
  // The write's gauge is gone: the bar gets its last drawing and its line ends.
  void Hide();
  // The run ended: the bar's line ends as it stands.
  void Stop();
  // A line for the user: the bar is taken off the screen first and put back afterwards.
  void Print(std::ostream& stream, const std::string& line);

 private:
  void DrawBar(bool force);
  void PrintLine();
  void ClearBar();

  TProgressStyle style_;
  TTerminal terminal_;
  std::ostream& err_;
  std::function<TProgressFigures(std::uint32_t now)> figures_;
  bool visible_ = false;
  bool barShown_ = false;
  std::size_t barLength_ = 0;
  std::uint32_t lastDrawTick_ = 0;
  int printedTenths_ = 0;
};
