// The command line's own CPU time (user + system) for a whole 159-page write
// against the unpaced simulator (--paced: one that keeps 4800-baud line time),
// next to its wall time, without and with --trace side by side, and the
// trace's size. The wall time is mostly the guard and line waits around DTR;
// the CPU time shows whether the tool burns a core meanwhile, and the trace may
// cost CPU but never wall time. Runs the built programs as a user would, or the
// command line and simulator named as its two arguments, so that builds can be
// compared.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

constexpr int kPages = 159;
constexpr int kPageSize = 256;

namespace fs = std::filesystem;

struct TChild {
  pid_t pid = -1;
};

// Starts a program; with `output` its standard output and error go to that file.
TChild Spawn(const std::vector<std::string>& args, const std::string& output = {}) {
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  if (!output.empty()) {
    ::posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(),
                                       O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  }
  TChild child;
  const int err = ::posix_spawn(&child.pid, argv[0], &actions, nullptr, argv.data(), environ);
  ::posix_spawn_file_actions_destroy(&actions);
  if (err != 0) throw std::runtime_error("cannot start " + args[0] + ": " + std::strerror(err));
  return child;
}

struct TEnd {
  int exitCode = -1;
  double userSeconds = 0;
  double systemSeconds = 0;
};

double Seconds(const timeval& tv) {
  return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1e6;
}

TEnd Wait(TChild child) {
  int status = 0;
  rusage usage{};
  while (::wait4(child.pid, &status, 0, &usage) < 0) {
    if (errno != EINTR) throw std::runtime_error("wait4 failed");
  }
  return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), Seconds(usage.ru_utime),
          Seconds(usage.ru_stime)};
}

// A program folder of its own, so the log lands there and not beside the build.
class TFolder {
 public:
  TFolder() {
    std::string pattern = (fs::temp_directory_path() / "dz-cli-cpu.XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  TFolder(const TFolder&) = delete;
  TFolder& operator=(const TFolder&) = delete;

  const fs::path& Path() const { return path_; }

 private:
  fs::path path_;
};

struct TRun {
  double wall = 0;
  TEnd cli;
};

// One whole write from a fresh simulator; the trace goes to `trace` when given.
TRun WriteOnce(const TFolder& folder, const fs::path& cli, const std::string& simProgram,
               const fs::path& image, bool paced, const fs::path& trace) {
  const fs::path link = folder.Path() / "ttySIM";
  const fs::path simLog = folder.Path() / "sim.log";
  std::vector<std::string> simArgs = {simProgram, "--link", link.string(), "--once"};
  if (paced) simArgs.push_back("--pace");
  TChild sim = Spawn(simArgs, simLog.string());
  for (int i = 0; i < 200 && !fs::is_symlink(link); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  if (!fs::is_symlink(link)) throw std::runtime_error("the simulator did not start");

  std::vector<std::string> cliArgs = {cli.string(), "--port",       link.string(),
                                      "--image",    image.string(), "--quiet"};
  if (!trace.empty()) {
    cliArgs.push_back("--trace");
    cliArgs.push_back(trace.string());
  }
  TRun run;
  const auto started = std::chrono::steady_clock::now();
  run.cli = Wait(Spawn(cliArgs));
  run.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  if (run.cli.exitCode != 0) ::kill(sim.pid, SIGTERM);
  const TEnd simEnd = Wait(sim);
  if (run.cli.exitCode != 0 || simEnd.exitCode != 0) {
    std::ifstream log(simLog);
    throw std::runtime_error("the write failed: cli exit code " + std::to_string(run.cli.exitCode) +
                             ", simulator exit code " + std::to_string(simEnd.exitCode) + "\n" +
                             std::string(std::istreambuf_iterator<char>(log), {}));
  }
  return run;
}

void Print(const char* what, bool paced, const TRun& run) {
  std::printf(
      "dazeduzaro-cli, %d-page write against the %s simulator%s: CPU %.2f s "
      "(user %.2f s + system %.2f s) of %.1f s wall\n",
      kPages, paced ? "paced" : "unpaced", what, run.cli.userSeconds + run.cli.systemSeconds,
      run.cli.userSeconds, run.cli.systemSeconds, run.wall);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  const bool paced = !args.empty() && args.front() == "--paced";
  if (paced) args.erase(args.begin());
  if (args.size() != 0 && args.size() != 2) {
    std::fprintf(stderr, "usage: cli_cpu_bench [--paced] [CLI SIMULATOR]\n");
    return 2;
  }
  const std::string cliProgram = args.size() == 2 ? args[0] : DZ_CLI_PATH;
  const std::string simProgram = args.size() == 2 ? args[1] : DZ_SIM_PATH;
  try {
    TFolder folder;
    const fs::path cli = folder.Path() / "dazeduzaro-cli";
    fs::copy_file(cliProgram, cli);
    const fs::path image = folder.Path() / "Doru.enc";
    {
      std::vector<char> bytes(static_cast<std::size_t>(kPages) * kPageSize);
      for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<char>((i * 31 + i / kPageSize) & 0xFF);
      }
      std::ofstream(image, std::ios::binary)
          .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    const fs::path trace = folder.Path() / "bus.trace";
    Print("", paced, WriteOnce(folder, cli, simProgram, image, paced, {}));
    Print(" with --trace", paced, WriteOnce(folder, cli, simProgram, image, paced, trace));
    std::printf("the trace: %.2f MB\n", static_cast<double>(fs::file_size(trace)) / 1e6);
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "cli_cpu_bench: %s\n", error.what());
    return 1;
  }
}
