#pragma once
// The controller's end of the line: a pseudo-terminal master, with a symlink
// to its slave for the writer to open.
#include <cstddef>
#include <string>

class TPtyEndpoint {
 public:
  // Creates the pseudo-terminal and the link. An existing symlink at
  // linkPath is replaced; anything else there is refused. Throws
  // std::runtime_error with the system's message on failure.
  explicit TPtyEndpoint(std::string linkPath);
  // Removes the link when it still points to this pseudo-terminal.
  ~TPtyEndpoint();
  TPtyEndpoint(const TPtyEndpoint&) = delete;
  TPtyEndpoint& operator=(const TPtyEndpoint&) = delete;

  int MasterFd() const { return master_; }  // non-blocking
  const std::string& SlavePath() const { return slavePath_; }
  const std::string& LinkPath() const { return linkPath_; }
  // Bytes written by us that the writer has not read yet.
  std::size_t PendingForWriter() const;

 private:
  std::string linkPath_;
  std::string slavePath_;
  int master_ = -1;
  // Held open and never read: without it the master sees a hang-up each
  // time the writer closes the port between two writes.
  int slave_ = -1;
  bool linked_ = false;
};
