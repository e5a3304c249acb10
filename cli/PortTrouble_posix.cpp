/*
 * Gathers from /proc and the user database what may keep a device from opening. PortHolders
 * compares the open descriptors of other processes with the device and then narrows the list by
 * the locks on it; GroupStandingOf compares the device's group with the groups of this process and
 * with the user's entry. A lookup that fails is not reported as an error: the result is then empty
 * or holds what was found.
 */
#include "cli/PortTrouble.h"

#include <dirent.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

bool AllDigits(const char* s) {
  if (*s == '\0') return false;
  for (; *s != '\0'; ++s) {
    if (*s < '0' || *s > '9') return false;
  }
  return true;
}

// One open descriptor of the process is the device: the same character
// device, whatever name it was opened by.
bool HoldsDevice(const std::string& fdFolder, dev_t device) {
  DIR* dir = opendir(fdFolder.c_str());
  // A process whose folder may not be read, or that has ended, counts as not holding the device.
  if (dir == nullptr) return false;
  bool holds = false;
  while (const dirent* entry = readdir(dir)) {
    if (!AllDigits(entry->d_name)) continue;
    struct stat info {};
    // stat follows the /proc link to what is open; a descriptor closed since readdir named it
    // fails here and is passed over.
    if (stat((fdFolder + "/" + entry->d_name).c_str(), &info) == 0 && S_ISCHR(info.st_mode) &&
        info.st_rdev == device) {
      holds = true;
      break;
    }
  }
  closedir(dir);
  return holds;
}

std::string CommandName(const std::string& procFolder) {
  std::ifstream in(procFolder + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

// The processes holding an flock on the node, from <procRoot>/locks
// ("1: FLOCK  ADVISORY  WRITE 123 00:18:5 0 EOF"): those a busy port waits
// for. The far end of a pseudo-terminal has it open too, and holds none.
std::vector<int> FlockHolders(const std::string& procRoot, const struct stat& node) {
  std::vector<int> pids;
  std::ifstream locks(procRoot + "/locks");
  for (std::string line; std::getline(locks, line);) {
    std::istringstream fields(line);
    std::string number, kind, mode, access, pid, where;
    // A request still waiting for its lock has "->" before its kind, so kind is not FLOCK and the
    // line is skipped.
    if (!(fields >> number >> kind >> mode >> access >> pid >> where) || kind != "FLOCK") continue;
    unsigned major = 0, minor = 0;
    unsigned long long inode = 0;
    // Device numbers are hexadecimal, the inode decimal: 00:18:5 is major 0, minor 24, inode 5.
    // They name the file system the node lies on, hence st_dev below, where HoldsDevice compares
    // st_rdev.
    if (std::sscanf(where.c_str(), "%x:%x:%llu", &major, &minor, &inode) != 3) continue;
    if (major == ::major(node.st_dev) && minor == ::minor(node.st_dev) && inode == node.st_ino) {
      pids.push_back(std::atoi(pid.c_str()));
    }
  }
  return pids;
}

}  // namespace

std::vector<TPortHolder> PortHolders(const std::string& device, const std::string& procRoot) {
  std::vector<TPortHolder> holders;
  struct stat info {};
  if (stat(device.c_str(), &info) != 0 || !S_ISCHR(info.st_mode)) return holders;
  DIR* proc = opendir(procRoot.c_str());
  if (proc == nullptr) return holders;
  const int self = getpid();
  while (const dirent* entry = readdir(proc)) {
    if (!AllDigits(entry->d_name)) continue;
    const int pid = std::atoi(entry->d_name);
    if (pid == self) continue;
    const std::string folder = procRoot + "/" + entry->d_name;
    if (HoldsDevice(folder + "/fd", info.st_rdev)) holders.push_back({pid, CommandName(folder)});
  }
  closedir(proc);
  const std::vector<int> locking = FlockHolders(procRoot, info);
  // Processes with a lock displace the rest: if 12 and 40 have the device open and 40 locks it, 40
  // alone remains. When no holder is known to lock it, the whole list stays.
  if (std::any_of(holders.begin(), holders.end(), [&](const TPortHolder& h) {
        return std::find(locking.begin(), locking.end(), h.Pid) != locking.end();
      })) {
    std::erase_if(holders, [&](const TPortHolder& h) {
      return std::find(locking.begin(), locking.end(), h.Pid) == locking.end();
    });
  }
  std::sort(holders.begin(), holders.end(),
            [](const TPortHolder& a, const TPortHolder& b) { return a.Pid < b.Pid; });
  return holders;
}

TGroupStanding GroupStandingOf(const std::string& device) {
  TGroupStanding standing;
  struct stat info {};
  // Root's group lets nobody in that could not open it anyway.
  if (stat(device.c_str(), &info) != 0 || info.st_gid == 0) return standing;
  const group* grp = getgrgid(info.st_gid);
  if (grp == nullptr) return standing;
  // Copied at once, as a later lookup may reuse the storage grp points to.
  standing.Group = grp->gr_name;
  std::vector<std::string> members;
  for (char** member = grp->gr_mem; member != nullptr && *member != nullptr; ++member) {
    members.emplace_back(*member);
  }

  // The effective group is tested by itself, since getgroups need not include it.
  if (getegid() == info.st_gid) standing.Held = true;
  // The first call asks just for the number of groups; a failure, -1, becomes an empty list.
  std::vector<gid_t> groups(static_cast<std::size_t>(std::max(getgroups(0, nullptr), 0)));
  const int count = getgroups(static_cast<int>(groups.size()), groups.data());
  for (int i = 0; i < count; ++i) {
    if (groups[static_cast<std::size_t>(i)] == info.st_gid) standing.Held = true;
  }

  if (const passwd* user = getpwuid(geteuid())) {
    // The primary group stands in the user's own entry and often not in the member list, so both
    // are looked at.
    standing.Listed = user->pw_gid == info.st_gid ||
                      std::find(members.begin(), members.end(), user->pw_name) != members.end();
  }
  return standing;
}
