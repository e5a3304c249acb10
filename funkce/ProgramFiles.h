#pragma once
// Where the program keeps its settings, its log and its default image. Beside
// the executable when its folder is writable, as the original did; else in the
// user's folders, so that an installed program keeps its data out of /usr/bin.
#include <optional>
#include <string>

inline constexpr const char* kImageFileName = "Doru.enc";
inline constexpr const char* kSettingsFileName = "DazeDuzaro.ini";
inline constexpr const char* kLogFileName = "DazeDuzaro.log";

enum class TFilesPlace {
  ProgramFolder,  // every file beside the executable
  UserFolders,    // settings and image in $XDG_CONFIG_HOME, the log in $XDG_STATE_HOME
};

struct TProgramFiles {
  TFilesPlace Place = TFilesPlace::ProgramFolder;
  std::string SettingsFile;
  std::string LogFile;
  std::string ImageFile;
};

// The variables the choice reads; an unset variable is empty.
struct TUserEnvironment {
  std::optional<std::string> Home;
  std::optional<std::string> ConfigHome;  // XDG_CONFIG_HOME
  std::optional<std::string> StateHome;   // XDG_STATE_HOME
};

// HOME, XDG_CONFIG_HOME and XDG_STATE_HOME of this process; HOME falls back to
// the password entry of the real user when it is unset, empty or relative.
TUserEnvironment CurrentUserEnvironment();

// Every file in the folder, which ends with the path separator.
TProgramFiles ProgramFilesIn(const std::string& folder);

// The files for a program in programFolder (ending with the separator). The
// folder counts as writable by access(W_OK): a read-only mount refuses root
// too. In the user folders, relative XDG values are ignored (the XDG rule) in
// favour of ~/.config and ~/.local/state; with no absolute home either, the
// files stay in the program folder, as nothing better exists.
TProgramFiles ResolveProgramFiles(const std::string& programFolder, const TUserEnvironment& env);

// The folder of the running executable, with its trailing separator.
std::string ExecutableFolder();
