#pragma once
// A pseudo-terminal pair for tests: the tool opens the slave path like a
// serial device, the test talks through the master.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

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

  // Bytes that have reached the master and wait there unread.
  int PendingAtMaster() const;
  // The same once the kernel has handed over what was written: it moves bytes
  // across later, on a work queue that a loaded machine delays. Called from a
  // callback of the tool's own thread, nothing is written while it waits.
  int SettledAtMaster() const;
  // What arrives at the master until `want` bytes came or the time is up.
  std::vector<std::uint8_t> ReadMaster(std::size_t want, int timeoutMs = 1000);
  bool WriteMaster(const std::vector<std::uint8_t>& bytes);

 private:
  int master_ = -1;
  // Held open so the master never reads as hung up while the tool has the
  // slave closed (between writes, before the first open).
  int slaveKeeper_ = -1;
  std::string slavePath_;
};
