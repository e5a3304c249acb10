#pragma once
// Command line of dazeduzaro-sim.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "sim/Faults.h"

// A paced controller's default wait between the end of a request on the line
// and its answer: longer than the writer's 2 ms DTR guard after its last byte
// plus that wait's millisecond rounding, as a half-duplex bus needs.
constexpr int kPacedTurnaroundMs = 5;

struct TSimOptions {
  std::string Link;  // where the symlink to the pseudo-terminal goes
  std::string Serial = "SIM00001";
  std::string Date = "2026-12-15";
  bool Pace = false;
  int TurnaroundMs = 0;  // kPacedTurnaroundMs with --pace unless given
  TFaultSettings Faults;
  bool Once = false;
  std::string Dump;
  std::optional<std::uint64_t> Seed;  // none: a fresh seed every run
  bool Verbose = false;
};

struct TSimParse {
  std::optional<TSimOptions> Options;  // set when the program should run
  bool Help = false;
  std::string Error;  // set for a bad command line
};

// The arguments without the program name. Options take their value as the
// next argument or after '=' (--drop=0.1).
TSimParse ParseSimOptions(std::span<const std::string_view> arguments);

std::string SimUsage();
