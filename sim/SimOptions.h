#pragma once
// Command line of dazeduzaro-sim.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "sim/Faults.h"

struct TSimOptions {
  std::string Link;  // where the symlink to the pseudo-terminal goes
  std::string Serial = "SIM00001";
  std::string Date = "2026-12-15";
  bool Pace = false;
  int TurnaroundMs = 0;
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
