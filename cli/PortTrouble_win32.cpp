// Windows tells no other program which process holds a COM port, and its
// ports have no group to join: the advice stays the general one.
#include "cli/PortTrouble.h"

std::vector<TPortHolder> PortHolders(const std::string&, const std::string&) {
  return {};
}

TGroupStanding GroupStandingOf(const std::string&) {
  return {};
}
