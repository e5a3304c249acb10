/*
 * Runs a program as a child process with its output in files, and reads those files back. The
 * constructor forks and execs; Running() reaps the child without blocking and stores its result in
 * status_, which Wait(), Signal() and the destructor rely on to know whether pid_ is still theirs.
 */
#include "tests/e2e/Processes.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

TChild::TChild(const std::string& program, const std::vector<std::string>& args,
               const std::string& workDir, const std::string& stdoutFile,
               const std::string& stderrFile, const std::function<void()>& inChild) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  // O_CLOEXEC closes these descriptors at exec, while the dup2 copies on stdout and stderr stay
  // open.
  const int out = open(stdoutFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const int err = open(stderrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0 || err < 0) throw std::runtime_error("cannot create the output files");
  pid_ = fork();
  if (pid_ == 0) {
    // Only async-signal-safe calls between fork and exec.
    if (chdir(workDir.c_str()) != 0 || dup2(out, STDOUT_FILENO) < 0 ||
        dup2(err, STDERR_FILENO) < 0) {
      _exit(126);
    }
    const int devNull = open("/dev/null", O_RDONLY);
    if (devNull >= 0) dup2(devNull, STDIN_FILENO);
    if (inChild) inChild();
    execv(program.c_str(), argv.data());
    // Reached only when execv fails, so a program that cannot start shows up as exit code 127.
    _exit(127);
  }
  close(out);
  close(err);
  if (pid_ < 0) throw std::runtime_error("fork failed");
}

TChild::~TChild() {
  if (!status_ && pid_ > 0) {
    kill(pid_, SIGKILL);
    int st;
    waitpid(pid_, &st, 0);
  }
}

bool TChild::Running() {
  if (status_) return false;
  int st;
  if (waitpid(pid_, &st, WNOHANG) == pid_) {
    // A child killed by SIGKILL (9) gives 137.
    status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return false;
  }
  return true;
}

std::optional<int> TChild::Wait(std::chrono::milliseconds deadline) {
  WaitUntil([this] { return !Running(); }, deadline);
  return status_;
}

void TChild::Signal(int signalNumber) {
  // Once reaped, the pid may belong to another process.
  if (!status_) kill(pid_, signalNumber);
}

std::string ReadFileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool FileExists(const std::string& path) {
  struct stat st;
  // lstat does not follow links, so a dangling symlink counts as existing.
  return lstat(path.c_str(), &st) == 0;
}
