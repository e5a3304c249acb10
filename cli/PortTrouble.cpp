// The advice texts, the same on every system; what they are made from is the
// system's (PortTrouble_posix.cpp, PortTrouble_win32.cpp).
#include "cli/PortTrouble.h"

std::string GroupHint(const TGroupStanding& standing) {
  // Without a group, or with one this process already has, joining it would change nothing, so
  // there is no advice.
  if (standing.Group.empty() || standing.Held) return {};
  // Listed but not held: a session gets its groups at login, so a new membership needs a fresh
  // one.
  if (standing.Listed) {
    return "The user is in the group " + standing.Group +
           ", but this login does not have it yet: log out and in again.";
  }
  return "The device belongs to the group " + standing.Group + ": sudo usermod -aG " +
         standing.Group + " \"$USER\", then log out and in again.";
}

std::string HoldersHint(const std::vector<TPortHolder>& holders) {
  if (holders.empty()) return "Another program holds it; close it and try again.";
  // Pids 12 and 40 give "processes 12 (a), 40 (b)".
  std::string text = holders.size() == 1 ? "It is held by process " : "It is held by processes ";
  for (std::size_t i = 0; i < holders.size(); ++i) {
    if (i > 0) text += ", ";
    text += std::to_string(holders[i].Pid) + " (" + holders[i].Name + ")";
  }
  return text + "; close it and try again.";
}
