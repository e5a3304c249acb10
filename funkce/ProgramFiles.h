#pragma once
// Where the program keeps its settings, its log and its default image. Beside
// the executable when the program folder is the user's own, so a copied
// program folder carries them; an installed program keeps them in the user's
// folders instead, so that nothing lands in /usr/bin, for root neither.
#include <optional>
#include <string>
#include <vector>

inline constexpr const char* kImageFileName = "Doru.enc";
inline constexpr const char* kSettingsFileName = "DazeDuzaro.ini";
inline constexpr const char* kLogFileName = "DazeDuzaro.log";

enum class TFilesPlace {
  ProgramFolder,  // every file beside the executable, in a folder of the user's own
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

// This machine's name (UTF-8), for the records a production line keeps; empty
// when the system gives none.
std::string HostName();

// Every file in the folder, which ends with the path separator.
TProgramFiles ProgramFilesIn(const std::string& folder);

// The trees of installed programs: the install prefix the program was built
// for, and /usr, /bin, /sbin and /opt. None on Windows, where a folder the
// user may write is the user's own.
std::vector<std::string> SystemTrees();

// Whether the program in programFolder is a copy of the user's own, which
// keeps its files beside it: the folder lies in none of the system trees, is
// owned by the user who runs it (the real user) and is writable (access(W_OK),
// so a read-only mount refuses root too). Any other program counts as
// installed: root owns /usr/bin, but a program there is still installed.
bool IsOwnProgramFolder(const std::string& programFolder,
                        const std::vector<std::string>& systemTrees);

// The files for a program in programFolder (ending with the separator): all
// beside it in a folder of the user's own; else in the user folders, where
// relative XDG values are ignored (the XDG rule) in favour of ~/.config and
// ~/.local/state; with no absolute home either, the files stay in the program
// folder, as nothing better exists.
TProgramFiles ResolveProgramFiles(const std::string& programFolder, const TUserEnvironment& env,
                                  const std::vector<std::string>& systemTrees = SystemTrees());

// The folder of the running executable, with its trailing separator.
std::string ExecutableFolder();

// A file the user named, in the form the file routines take: on Windows '\\'
// becomes '/', and a bare name stands in the working folder ("./name"), where
// the routines would otherwise find no folder to make the file in.
std::string UserFilePath(const std::string& given);
