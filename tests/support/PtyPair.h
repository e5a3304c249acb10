#pragma once
// A pseudo-terminal pair for tests: the tool opens the slave path like a
// serial device, the test talks through the master.
#include <string>

class PtyPair {
 public:
  // Throws std::runtime_error when no pseudo-terminal can be had.
  PtyPair();
  ~PtyPair();
  PtyPair(const PtyPair&) = delete;
  PtyPair& operator=(const PtyPair&) = delete;

  // Non-blocking; -1 once closed.
  int MasterFd() const { return master_; }
  const std::string& SlavePath() const { return slavePath_; }
  // Hangs up the line: whoever holds the slave sees the device vanish.
  void CloseMaster();

 private:
  int master_ = -1;
  // Held open so the master never reads as hung up while the tool has the
  // slave closed (between writes, before the first open).
  int slaveKeeper_ = -1;
  std::string slavePath_;
};
