#pragma once
// Command line of dazeduzaro-sim.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "sim/Faults.h"

// A paced controller's default wait between the end of a request on the line
// and its answer, about five character times. A master keeps its transmitter
// on for a 2 ms guard after its last byte, and its operating system adds its
// own latency to that (a millisecond or two on a PC, several in an emulator);
// a controller that answered sooner would talk into it on the half-duplex bus.
constexpr int kPacedTurnaroundMs = 10;

struct TSimOptions {
  std::string Link;  // where the symlink to the pseudo-terminal goes
  std::string Serial = "SIM00001";
  std::string Date = "2026-12-15";
  bool Pace = false;
  int TurnaroundMs = 0;  // kPacedTurnaroundMs with --pace unless given
  TFaultSettings Faults;
  TAnswerStyle Style;
  bool Once = false;
  std::string Dump;
  std::optional<std::uint64_t> Seed;  // none: a fresh seed every run
  bool Verbose = false;
  // Every byte the writer sends comes back to it at once, as through a
  // converter whose receiver DTR does not switch off.
  bool EchoWriter = false;
};

struct TSimParse {
  std::optional<TSimOptions> Options;  // set when the program should run
  bool Help = false;
  bool Version = false;
  std::string Error;  // set for a bad command line
};

// The arguments without the program name. Options take their value as the
// next argument or after '=' (--drop=0.1).
TSimParse ParseSimOptions(std::span<const std::string_view> arguments);

std::string SimUsage();
