#pragma once
// Child processes for the end-to-end tests: started with their output in
// files, waited for with a deadline, and killed when a test leaves them.
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

class TChild {
 public:
  // Starts program with args in workDir; stdout and stderr go to the files.
  // inChild runs in the child just before the program replaces it (after the
  // output files are in place), for descriptor and limit changes; only
  // async-signal-safe calls belong there.
  TChild(const std::string& program, const std::vector<std::string>& args,
         const std::string& workDir, const std::string& stdoutFile, const std::string& stderrFile,
         const std::function<void()>& inChild = {});
  ~TChild();  // kills and reaps a child that still runs
  TChild(const TChild&) = delete;
  TChild& operator=(const TChild&) = delete;

  pid_t Pid() const { return pid_; }
  bool Running();
  // The exit code, 128 + n for a death by signal n; none when the deadline passed.
  std::optional<int> Wait(std::chrono::milliseconds deadline);
  void Signal(int signalNumber);

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

std::string ReadFileText(const std::string& path);
bool FileExists(const std::string& path);
// Polls until the predicate holds or the deadline passes.
template <class F>
bool WaitUntil(F predicate, std::chrono::milliseconds deadline) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (!predicate()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}
