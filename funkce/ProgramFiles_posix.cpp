/*
 * Works out where the program's files belong from the executable's folder, the user's environment
 * and the list of system trees. ResolveProgramFiles decides: it asks IsOwnProgramFolder first,
 * then builds paths from the XDG folders or the home folder. The functions keep no shared state
 * and only put paths together; none of them creates a folder or file.
 */
#include "funkce/ProgramFiles.h"

#include <cstdlib>
#include <vector>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char* kUserFolderName = "dazeduzaro/";

std::optional<std::string> Variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

bool Absolute(const std::optional<std::string>& path) {
  return path.has_value() && !path->empty() && path->front() == '/';
}

std::string WithSeparator(std::string folder) {
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder;
}

// $variable when it is absolute, else home + fallback.
std::string BaseFolder(const std::optional<std::string>& variable, const std::string& home,
                       const char* fallback) {
  if (Absolute(variable)) return WithSeparator(*variable);
  // The fallback must end in '/', as the callers append the program's folder name directly:
  // "/home/u" and ".config/" give "/home/u/.config/".
  return WithSeparator(home) + fallback;
}

}  // namespace

TUserEnvironment CurrentUserEnvironment() {
  TUserEnvironment env{Variable("HOME"), Variable("XDG_CONFIG_HOME"), Variable("XDG_STATE_HOME")};
  // An empty or relative HOME (a service's environment, "HOME=~" never
  // expanded) would put the files wherever the working directory is.
  if (!Absolute(env.Home)) {
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    // getpwuid_r also returns 0 when the user has no entry, so the found pointer decides. The
    // folder's text lies in the buffer and is copied out while that lives.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
        found != nullptr && found->pw_dir != nullptr) {
      env.Home = std::string(found->pw_dir);
    }
  }
  return env;
}

TProgramFiles ProgramFilesIn(const std::string& folder) {
  return {TFilesPlace::ProgramFolder, folder + kSettingsFileName, folder + kLogFileName,
          folder + kImageFileName};
}

std::vector<std::string> SystemTrees() {
  std::vector<std::string> trees{"/usr", "/bin", "/sbin", "/opt"};
  // A prefix of "/" would make every folder a system one; the trees above remain.
  const std::string prefix = DZ_INSTALL_PREFIX;
  if (Absolute(prefix) && prefix.find_first_not_of('/') != std::string::npos) {
    trees.push_back(prefix);
  }
  return trees;
}

bool IsOwnProgramFolder(const std::string& programFolder,
                        const std::vector<std::string>& systemTrees) {
  const std::string folder = WithSeparator(programFolder);
  for (const std::string& tree : systemTrees) {
    // An empty tree would turn into "/" and match every absolute folder.
    if (tree.empty()) continue;
    // Both sides end in '/', so "/usr" covers "/usr/bin/" but not "/usrlocal/".
    if (folder.starts_with(WithSeparator(tree))) return false;
  }
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0 || info.st_uid != ::getuid()) return false;
  return ::access(folder.c_str(), W_OK) == 0;
}

TProgramFiles ResolveProgramFiles(const std::string& programFolder, const TUserEnvironment& env,
                                  const std::vector<std::string>& systemTrees) {
  if (IsOwnProgramFolder(programFolder, systemTrees)) return ProgramFilesIn(programFolder);
  const bool homeKnown = Absolute(env.Home);
  // Without a home both XDG folders must be absolute, since either one missing would need the home
  // to stand in.
  if (!homeKnown && (!Absolute(env.ConfigHome) || !Absolute(env.StateHome))) {
    return ProgramFilesIn(programFolder);
  }
  // The "/" is only a filler: without a home both variables are absolute here, and BaseFolder then
  // ignores it.
  const std::string home = homeKnown ? *env.Home : std::string("/");
  const std::string config = BaseFolder(env.ConfigHome, home, ".config/") + kUserFolderName;
  const std::string state = BaseFolder(env.StateHome, home, ".local/state/") + kUserFolderName;
  return {TFilesPlace::UserFolders, config + kSettingsFileName, state + kLogFileName,
          config + kImageFileName};
}

std::string ExecutableFolder() {
  std::vector<char> path(4096);
  const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
  // readlink cuts a long path without notice, so a full buffer counts as a failure. It also adds
  // no terminator, hence the string built from the count.
  if (n <= 0 || static_cast<std::size_t>(n) >= path.size()) return "./";
  const std::string exe(path.data(), static_cast<std::size_t>(n));
  return exe.substr(0, exe.rfind('/') + 1);
}

std::string UserFilePath(const std::string& given) {
  return given.find('/') == std::string::npos ? "./" + given : given;
}

std::string HostName() {
  char name[256] = {};
  // The last byte stays zero, which ends the text even if a long name is cut off.
  if (::gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}
