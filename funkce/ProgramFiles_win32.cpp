#include "funkce/ProgramFiles.h"

#include <windows.h>

#include <cctype>
#include <cstdlib>
#include <string>

#include "funkce/SystemText_win32.h"

namespace {

constexpr const char* kUserFolderName = "dazeduzaro/";

// Paths are kept with '/', which Windows takes as well, so the helpers that
// cut a file name off its folder work alike on both systems.
std::string Forward(std::string path) {
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  return path;
}

std::optional<std::string> Variable(const wchar_t* name) {
  const wchar_t* value = _wgetenv(name);
  if (value == nullptr || *value == L'\0') return std::nullopt;
  return Forward(win32::Narrow(value));
}

// "C:/..." or "//server/...": a relative value is no folder to rely on.
bool Absolute(const std::optional<std::string>& path) {
  if (!path.has_value() || path->size() < 3) return false;
  const std::string& p = *path;
  return (std::isalpha(static_cast<unsigned char>(p[0])) != 0 && p[1] == ':' && p[2] == '/') ||
         p.starts_with("//");
}

std::string WithSeparator(std::string folder) {
  if (folder.back() != '/') folder += '/';
  return folder;
}

// Access rights on Windows are lists the C runtime's access() does not read
// (it sees only the read-only attribute); creating a file is the one sure test.
bool FolderWritable(const std::string& folder) {
  std::wstring probe;
  const int n =
      MultiByteToWideChar(CP_UTF8, 0, folder.data(), static_cast<int>(folder.size()), nullptr, 0);
  probe.assign(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, folder.data(), static_cast<int>(folder.size()), probe.data(), n);
  probe += L".dazeduzaro-" + std::to_wstring(GetCurrentProcessId()) + L".tmp";
  const HANDLE file = CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  CloseHandle(file);
  return true;
}

}  // namespace

TUserEnvironment CurrentUserEnvironment() {
  return {Variable(L"USERPROFILE"), Variable(L"APPDATA"), Variable(L"LOCALAPPDATA")};
}

TProgramFiles ProgramFilesIn(const std::string& folder) {
  return {TFilesPlace::ProgramFolder, folder + kSettingsFileName, folder + kLogFileName,
          folder + kImageFileName};
}

// A per-user install (%LOCALAPPDATA%\Programs) is the user's own and keeps its
// files beside it; Program Files is not writable.
std::vector<std::string> SystemTrees() {
  return {};
}

bool IsOwnProgramFolder(const std::string& programFolder, const std::vector<std::string>&) {
  return FolderWritable(programFolder);
}

TProgramFiles ResolveProgramFiles(const std::string& programFolder, const TUserEnvironment& env,
                                  const std::vector<std::string>& systemTrees) {
  if (IsOwnProgramFolder(programFolder, systemTrees)) return ProgramFilesIn(programFolder);
  // %APPDATA% (roaming) for the settings and the image, %LOCALAPPDATA% for the log.
  if (!Absolute(env.ConfigHome) || !Absolute(env.StateHome)) return ProgramFilesIn(programFolder);
  const std::string config = WithSeparator(*env.ConfigHome) + kUserFolderName;
  const std::string state = WithSeparator(*env.StateHome) + kUserFolderName;
  return {TFilesPlace::UserFolders, config + kSettingsFileName, state + kLogFileName,
          config + kImageFileName};
}

std::string ExecutableFolder() {
  std::wstring path(32768, L'\0');
  const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  if (n == 0 || n >= path.size()) return "./";
  path.resize(n);
  const std::string exe = Forward(win32::Narrow(path));
  return exe.substr(0, exe.rfind('/') + 1);
}

std::string UserFilePath(const std::string& given) {
  const std::string path = Forward(given);
  // "C:name" lies in that drive's working folder, not in this one.
  return path.find_first_of("/:") == std::string::npos ? "./" + path : path;
}

std::string HostName() {
  wchar_t name[MAX_COMPUTERNAME_LENGTH + 1] = {};
  DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
  if (!GetComputerNameW(name, &size)) return {};
  const int n =
      WideCharToMultiByte(CP_UTF8, 0, name, static_cast<int>(size), nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, name, static_cast<int>(size), text.data(), n, nullptr, nullptr);
  return text;
}
