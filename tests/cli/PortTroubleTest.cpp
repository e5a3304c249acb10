// Who holds a port and the user's standing with its group, read from the
// running system: a real process holding a real pseudo-terminal, real files
// in real groups.
#include "cli/PortTrouble.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

TEST(PortHolders, NameTheProcessThatHasTheDeviceOpen) {
  // The slave is given to a forked child, so the test knows which process ID PortHolders must
  // report. O_NOCTTY keeps either end from becoming a controlling terminal.
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const std::string slave = ptsname(master);
  // The pipe is the starting signal: the child writes its byte only after trying to open the
  // slave, so the parent never scans before the descriptor exists. '0' tells it that the open
  // failed.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const int fd = open(slave.c_str(), O_RDWR | O_NOCTTY);
    const char byte = fd >= 0 ? '1' : '0';
    [[maybe_unused]] const ssize_t n = write(ready[1], &byte, 1);
    // Sleeping keeps the descriptor open for the scan; the parent ends the child with SIGKILL.
    pause();
    _exit(0);
  }
  // With the parent's write end closed, a child that dies early makes the read return 0 instead of
  // blocking for good.
  close(ready[1]);
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  close(ready[0]);
  ASSERT_EQ(byte, '1');

  const std::vector<TPortHolder> holders = PortHolders(slave);
  // This process holds only the master, which is another device.
  ASSERT_EQ(holders.size(), 1u);
  EXPECT_EQ(holders[0].Pid, child);
  // The child was forked without an exec, so it still carries this process's name, and the
  // parent's own comm file gives the expected text.
  std::string name;
  std::getline(std::ifstream("/proc/self/comm"), name);
  EXPECT_EQ(holders[0].Name, name);

  kill(child, SIGKILL);
  // Waiting makes sure the child is gone and its descriptors are closed before the last scan,
  // which must find nobody.
  waitpid(child, nullptr, 0);
  close(master);
  EXPECT_TRUE(PortHolders(slave).empty());
}

// A pseudo-terminal's far end (a simulator) has it open too; the one to
// close is the process whose lock makes the port busy.
TEST(PortHolders, NameOnlyTheLockHolderWhenOneLocksIt) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const std::string slave = ptsname(master);
  std::vector<pid_t> children;
  // Two children open the same slave: children[0] without a lock, children[1] with one. Both stay
  // alive during the scan, so a single result shows that the lock decided it.
  for (const bool lock : {false, true}) {
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const int fd = open(slave.c_str(), O_RDWR | O_NOCTTY);
      // LOCK_NB makes a lock that is already taken report '0' at once; a blocking flock would
      // leave the parent waiting in read.
      const char byte = fd >= 0 && (!lock || flock(fd, LOCK_EX | LOCK_NB) == 0) ? '1' : '0';
      [[maybe_unused]] const ssize_t n = write(ready[1], &byte, 1);
      pause();
      _exit(0);
    }
    close(ready[1]);
    char byte = 0;
    EXPECT_EQ(read(ready[0], &byte, 1), 1);
    close(ready[0]);
    EXPECT_EQ(byte, '1');
    children.push_back(child);
  }

  const std::vector<TPortHolder> holders = PortHolders(slave);
  ASSERT_EQ(holders.size(), 1u);
  EXPECT_EQ(holders[0].Pid, children[1]);

  for (const pid_t child : children) {
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
  }
  close(master);
}

TEST(PortHolders, NoneForAMissingDevice) {
  EXPECT_TRUE(PortHolders("/dev/no-such-tty").empty());
}

TEST(GroupStanding, OfADeviceInAGroupTheProcessLacks) {
  const group* grp = getgrnam("dialout");
  if (grp == nullptr) GTEST_SKIP() << "no dialout group here";
  const gid_t dialout = grp->gr_gid;
  // The first getgroups call only counts the groups and the second fills the list. The max turns a
  // failure's -1 into an empty list, where a cast alone would ask for a huge one.
  std::vector<gid_t> groups(static_cast<std::size_t>(getgroups(0, nullptr)));
  groups.resize(static_cast<std::size_t>(
      std::max(0, getgroups(static_cast<int>(groups.size()), groups.data()))));
  // The effective group is checked separately because getgroups need not include it.
  if (getegid() == dialout || std::find(groups.begin(), groups.end(), dialout) != groups.end()) {
    GTEST_SKIP() << "the tests run in the dialout group";
  }
  const std::string file = std::filesystem::temp_directory_path() / "dz-group-standing";
  std::ofstream(file).close();
  // An owner of -1 leaves the owner as it is. Giving a file to a group one is not in takes
  // privilege, so an ordinary user's run ends in the skip.
  if (chown(file.c_str(), static_cast<uid_t>(-1), dialout) != 0) {
    std::filesystem::remove(file);
    GTEST_SKIP() << "cannot give a file to the dialout group here";
  }
  const TGroupStanding standing = GroupStandingOf(file);
  std::filesystem::remove(file);
  EXPECT_EQ(standing.Group, "dialout");
  EXPECT_FALSE(standing.Held);
  EXPECT_FALSE(GroupHint(standing).empty());
}

TEST(GroupStanding, OfADeviceInRootsGroupGivesNoHint) {
  struct stat info {};
  ASSERT_EQ(stat("/dev/null", &info), 0);
  // Group ID 0 is the condition under test, so a system that gives /dev/null another group has
  // nothing to check here.
  if (info.st_gid != 0) GTEST_SKIP() << "/dev/null is not in root's group here";
  EXPECT_EQ(GroupStandingOf("/dev/null").Group, "");
  EXPECT_EQ(GroupHint(GroupStandingOf("/dev/null")), "");
}

}  // namespace
