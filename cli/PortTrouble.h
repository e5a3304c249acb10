#pragma once
// What the command line adds to a port that did not open, so the user knows
// what to do: who holds a busy port, and whether joining the device's group
// would help with a refused one.
#include <string>
#include <vector>

struct TPortHolder {
  int Pid = 0;
  std::string Name;  // its command name, /proc/<pid>/comm
};

// The processes other than this one that have the device open, in pid order,
// as /proc shows them (as fuser finds them); other users' only to root. None
// on Windows, which does not tell.
std::vector<TPortHolder> PortHolders(const std::string& device,
                                     const std::string& procRoot = "/proc");

// The group that owns the device and where the user stands with it.
struct TGroupStanding {
  std::string Group;    // empty when the device has no group that could let the user in
  bool Listed = false;  // the group database names the user (or it is the primary group)
  bool Held = false;    // this process has the group now
};

// On Windows nothing: its ports have no group.
TGroupStanding GroupStandingOf(const std::string& device);

// The advice for a port refused for permission; empty when the group is
// not what stands in the way.
std::string GroupHint(const TGroupStanding& standing);

// "It is held by process 12 (minicom); close it and try again." or, with
// nobody to name, that another program holds it.
std::string HoldersHint(const std::vector<TPortHolder>& holders);
