/*
 * Checks where the settings, log and image files go: beside the program or into the user's own
 * folders. Each table row builds a real folder with a chosen mode and owner, passes the
 * environment in as plain values and compares the outcome as one text from Describe. Under root
 * the read-only rows are resolved in a child that has become nobody and sends its text back
 * through a pipe. The remaining tests use real system paths, the install prefix and the real
 * environment, whose variables are put back afterwards.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "funkce/ProgramFiles.h"
#include "tests/funkce/TempDir.h"
#include "tests/support/RowNames.h"

namespace {

using dztest::PrintTo;

constexpr uid_t kNobody = 65534;

// "{dir}" in a row stands for the test's temporary folder.
std::optional<std::string> Expand(const char* text, const std::string& dir) {
  // A null text stays an absent value, which is not the same as an empty one: the rows use both,
  // for a variable that is unset and for one set to nothing.
  if (text == nullptr) return std::nullopt;
  std::string s = text;
  // The search starts again from the front after each replacement, so it ends only if dir does not
  // itself contain "{dir}". With dir "/tmp/t", "{dir}/cfg" becomes "/tmp/t/cfg".
  for (auto at = s.find("{dir}"); at != std::string::npos; at = s.find("{dir}")) {
    s.replace(at, 5, dir);
  }
  return s;
}

// Puts all fields into one string, so that a result can cross the pipe as plain bytes and a failed
// comparison shows every field at once.
std::string Describe(const TProgramFiles& f) {
  return std::string(f.Place == TFilesPlace::ProgramFolder ? "program folder" : "user folders") +
         "\n" + f.SettingsFile + "\n" + f.LogFile + "\n" + f.ImageFile;
}

// Root may write into any folder that access() sees, so the read-only rows
// run as nobody in a child process when the test runs as root.
std::string ResolveAsUser(const std::string& folder, const TUserEnvironment& env,
                          const std::vector<std::string>& trees) {
  // A user who is not root is already held back by the folder's mode, so no child is needed.
  if (::geteuid() != 0) return Describe(ResolveProgramFiles(folder, env, trees));
  int fds[2];
  // Describe starts with "program folder" or "user folders", so this text and the failure text at
  // the end cannot match an expected result. The caller's comparison fails and shows the cause.
  if (::pipe(fds) != 0) return "pipe failed";
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(fds[0]);
    // Stays 1 when giving up root fails, so a result worked out with root's rights is never sent.
    int code = 1;
    // The order matters: once setuid has given up root, the process may no longer change its
    // groups.
    if (::setgroups(0, nullptr) == 0 && ::setgid(kNobody) == 0 && ::setuid(kNobody) == 0) {
      const std::string text = Describe(ResolveProgramFiles(folder, env, trees));
      // The text must go out in a single write; a short one counts as a failure instead of passing
      // on half a result.
      code = ::write(fds[1], text.data(), text.size()) == static_cast<ssize_t>(text.size()) ? 0 : 1;
    }
    ::_exit(code);
  }
  ::close(fds[1]);
  // The parent's own write end has to be closed before this loop. While it is open, read would
  // wait for more data instead of returning 0 at the end.
  std::string text;
  char buffer[512];
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) {
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  // The child is waited for only after the pipe is drained. The other way round, a child blocked
  // on a full pipe and a waiting parent would hold each other up.
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "the child could not become nobody";
  return text;
}

// The members with defaults stand last, so that rows for an ordinary folder can leave them out.
// The settings, log and image texts must not be null, because their expanded values are used
// without a check.
struct TPlaceRow {
  std::string name;
  // Sets the folder's mode, and also decides whether the row is resolved in this process or
  // through ResolveAsUser.
  bool writable;
  // In this and the next two members, nullptr stands for an unset variable and "" for one that is
  // set but empty.
  const char* home;
  const char* configHome;
  const char* stateHome;
  TFilesPlace place;
  const char* settings;
  const char* log;
  const char* image;
  const char* folder = "bin";  // the program folder, under the test's folder
  const char* systemTree = nullptr;
  bool otherOwner = false;  // the folder is another user's, writable all the same
};

// Shows a row by its name in the test output, in place of its raw members.
void PrintTo(const TPlaceRow& row, std::ostream* os) {
  *os << row.name;
}

class ProgramFilesTest : public TempDirTest, public ::testing::WithParamInterface<TPlaceRow> {};

TEST_P(ProgramFilesTest, ChoosesTheFolders) {
  const TPlaceRow& row = GetParam();
  const std::string dir = dir_.string();
  // The program folder is handed over with its closing separator, yet the expected paths contain
  // just one slash, as in "{dir}/bin/DazeDuzaro.ini".
  const std::string program = Path(row.folder) + "/";
  std::filesystem::create_directories(program);
  // The temporary folder itself must be open to nobody for the read-only rows.
  ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
  // An explicit chmod gives exactly these bits, whereas the mode of a newly created folder is
  // narrowed by the umask.
  ASSERT_EQ(::chmod(program.c_str(), row.writable ? 0777 : 0555), 0);
  if (row.otherOwner) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can give a folder away";
    // The mode stays 0777, so the folder can still be written to and only its owner can make the
    // difference.
    ASSERT_EQ(::chown(program.c_str(), kNobody, kNobody), 0);
  }

  const TUserEnvironment env{Expand(row.home, dir), Expand(row.configHome, dir),
                             Expand(row.stateHome, dir)};
  std::vector<std::string> trees;
  // The list holds one tree or none, so the system's real trees play no part, wherever the
  // temporary folder happens to lie.
  if (row.systemTree != nullptr) trees.push_back(*Expand(row.systemTree, dir));
  // Writable rows are resolved by the process that made the folder. In a child running as nobody,
  // root's folder would belong to another user, and that is a case with a row of its own.
  const std::string resolved = row.writable ? Describe(ResolveProgramFiles(program, env, trees))
                                            : ResolveAsUser(program, env, trees);
  const TProgramFiles expected{row.place, *Expand(row.settings, dir), *Expand(row.log, dir),
                               *Expand(row.image, dir)};
  EXPECT_EQ(resolved, Describe(expected));
  ::chmod(program.c_str(), 0755);
}

// The user folders are taken only when both can be named. With "/cfg" but neither a home nor a
// state folder, the settings stay beside the program too, so the files are not split. Relative or
// empty XDG values fall back to the home defaults, and a relative home counts as no home.
// "{dir}/st/" gives the same single slash as a value without one.
INSTANTIATE_TEST_SUITE_P(
    Table, ProgramFilesTest,
    ::testing::Values(
        TPlaceRow{"writable_folder_keeps_everything_beside_the_program", true, "/home/u", "/cfg",
                  "/state", TFilesPlace::ProgramFolder, "{dir}/bin/DazeDuzaro.ini",
                  "{dir}/bin/DazeDuzaro.log", "{dir}/bin/Doru.enc"},
        TPlaceRow{"read_only_folder_uses_home_defaults", false, "/home/u", nullptr, nullptr,
                  TFilesPlace::UserFolders, "/home/u/.config/dazeduzaro/DazeDuzaro.ini",
                  "/home/u/.local/state/dazeduzaro/DazeDuzaro.log",
                  "/home/u/.config/dazeduzaro/Doru.enc"},
        TPlaceRow{"read_only_folder_uses_xdg_folders", false, "/home/u", "{dir}/cfg", "{dir}/st/",
                  TFilesPlace::UserFolders, "{dir}/cfg/dazeduzaro/DazeDuzaro.ini",
                  "{dir}/st/dazeduzaro/DazeDuzaro.log", "{dir}/cfg/dazeduzaro/Doru.enc"},
        TPlaceRow{"relative_xdg_values_are_ignored", false, "/home/u", "cfg", "./state",
                  TFilesPlace::UserFolders, "/home/u/.config/dazeduzaro/DazeDuzaro.ini",
                  "/home/u/.local/state/dazeduzaro/DazeDuzaro.log",
                  "/home/u/.config/dazeduzaro/Doru.enc"},
        TPlaceRow{"empty_xdg_values_are_ignored", false, "/home/u/", "", "",
                  TFilesPlace::UserFolders, "/home/u/.config/dazeduzaro/DazeDuzaro.ini",
                  "/home/u/.local/state/dazeduzaro/DazeDuzaro.log",
                  "/home/u/.config/dazeduzaro/Doru.enc"},
        TPlaceRow{"no_home_but_both_xdg_folders", false, nullptr, "/cfg", "/state",
                  TFilesPlace::UserFolders, "/cfg/dazeduzaro/DazeDuzaro.ini",
                  "/state/dazeduzaro/DazeDuzaro.log", "/cfg/dazeduzaro/Doru.enc"},
        TPlaceRow{"no_home_and_no_xdg_stays_beside_the_program", false, nullptr, "/cfg", nullptr,
                  TFilesPlace::ProgramFolder, "{dir}/bin/DazeDuzaro.ini",
                  "{dir}/bin/DazeDuzaro.log", "{dir}/bin/Doru.enc"},
        TPlaceRow{"relative_home_counts_as_none", false, "home/u", nullptr, nullptr,
                  TFilesPlace::ProgramFolder, "{dir}/bin/DazeDuzaro.ini",
                  "{dir}/bin/DazeDuzaro.log", "{dir}/bin/Doru.enc"},
        // Installed: writable and the user's own, but under a system tree.
        TPlaceRow{"own_folder_under_the_install_prefix_is_installed", true, "/home/u", nullptr,
                  nullptr, TFilesPlace::UserFolders, "/home/u/.config/dazeduzaro/DazeDuzaro.ini",
                  "/home/u/.local/state/dazeduzaro/DazeDuzaro.log",
                  "/home/u/.config/dazeduzaro/Doru.enc", "prefix/bin", "{dir}/prefix"},
        TPlaceRow{"system_tree_given_with_its_separator", true, "/home/u", nullptr, nullptr,
                  TFilesPlace::UserFolders, "/home/u/.config/dazeduzaro/DazeDuzaro.ini",
                  "/home/u/.local/state/dazeduzaro/DazeDuzaro.log",
                  "/home/u/.config/dazeduzaro/Doru.enc", "prefix/bin", "{dir}/prefix/"},
        // A tree is whole folders: /usr does not hold /usrx.
        TPlaceRow{"folder_whose_name_only_starts_like_the_prefix_is_own", true, "/home/u", nullptr,
                  nullptr, TFilesPlace::ProgramFolder, "{dir}/prefixed/bin/DazeDuzaro.ini",
                  "{dir}/prefixed/bin/DazeDuzaro.log", "{dir}/prefixed/bin/Doru.enc",
                  "prefixed/bin", "{dir}/prefix"},
        // Writable to everyone, root included, but another user's.
        TPlaceRow{"writable_folder_of_another_user_is_installed", true, "/home/u", nullptr, nullptr,
                  TFilesPlace::UserFolders, "/home/u/.config/dazeduzaro/DazeDuzaro.ini",
                  "/home/u/.local/state/dazeduzaro/DazeDuzaro.log",
                  "/home/u/.config/dazeduzaro/Doru.enc", "bin", nullptr, true}),
    TRowName());

// Restores one environment variable when the test ends.
class TSavedVariable {
 public:
  explicit TSavedVariable(const char* name) : name_(name) {
    // The value is copied, because the pointer from getenv may no longer hold once the variable is
    // changed.
    if (const char* v = std::getenv(name)) value_ = v;
  }
  ~TSavedVariable() {
    // A variable that was unset is removed again; setting it to "" would leave a different
    // environment behind.
    if (value_) {
      ::setenv(name_, value_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  // A copy would restore the variable a second time, at the end of its own life.
  TSavedVariable(const TSavedVariable&) = delete;
  TSavedVariable& operator=(const TSavedVariable&) = delete;

 private:
  // Only the pointer is kept, so the name must outlive the object. The callers pass string
  // literals.
  const char* name_;
  std::optional<std::string> value_;
};

TEST(UserEnvironmentTest, ReadsTheVariablesAndFallsBackToThePasswordEntryForHome) {
  // These must be made before the first setenv below, since they save whatever is set at that
  // moment.
  const TSavedVariable home("HOME"), config("XDG_CONFIG_HOME"), state("XDG_STATE_HOME");
  ::setenv("HOME", "/somewhere", 1);
  ::setenv("XDG_CONFIG_HOME", "/c", 1);
  ::unsetenv("XDG_STATE_HOME");
  TUserEnvironment env = CurrentUserEnvironment();
  EXPECT_EQ(env.Home, "/somewhere");
  EXPECT_EQ(env.ConfigHome, "/c");
  EXPECT_FALSE(env.StateHome.has_value());

  ::unsetenv("HOME");
  env = CurrentUserEnvironment();
  // getpwuid may return storage that a later call overwrites, so the entry is fetched after the
  // environment has been read.
  const passwd* entry = ::getpwuid(::getuid());
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(env.Home, std::string(entry->pw_dir));
}

struct TSystemFolderRow {
  const char* name;
  const char* folder;
};

class SystemFolderTest : public ::testing::TestWithParam<TSystemFolderRow> {};

// Root owns these and may write them, yet nothing goes beside an installed program.
TEST_P(SystemFolderTest, InstalledProgramKeepsItsFilesInTheUserFolders) {
  // With only the home given, the log path can come from nowhere but the home default.
  const TUserEnvironment env{"/home/u", std::nullopt, std::nullopt};
  // No list of trees is passed here, unlike in the table above. The folders are not created by the
  // test, so /opt/dazeduzaro/bin/ has to count as installed even where it does not exist.
  const TProgramFiles files = ResolveProgramFiles(GetParam().folder, env);
  EXPECT_EQ(files.Place, TFilesPlace::UserFolders);
  EXPECT_EQ(files.LogFile, "/home/u/.local/state/dazeduzaro/DazeDuzaro.log");
}

INSTANTIATE_TEST_SUITE_P(Folders, SystemFolderTest,
                         ::testing::Values(TSystemFolderRow{"UsrBin", "/usr/bin/"},
                                           TSystemFolderRow{"UsrLocalBin", "/usr/local/bin/"},
                                           TSystemFolderRow{"Bin", "/bin/"},
                                           TSystemFolderRow{"Sbin", "/sbin/"},
                                           TSystemFolderRow{"Opt", "/opt/dazeduzaro/bin/"}),
                         TRowName());

TEST(SystemTreesTest, HoldTheInstallPrefix) {
  // A tree of "/" would contain every folder, so with that prefix there is nothing sensible to
  // look for.
  if (std::string(DZ_TEST_INSTALL_PREFIX) == "/") GTEST_SKIP() << "the prefix is the whole system";
  const std::vector<std::string> trees = SystemTrees();
  EXPECT_NE(std::find(trees.begin(), trees.end(), std::string(DZ_TEST_INSTALL_PREFIX)),
            trees.end());
}

struct THomeRow {
  const char* name;
  const char* home;
};

class HomeFallbackTest : public ::testing::TestWithParam<THomeRow> {};

// A home that names no folder of its own gives way to the password entry's.
TEST_P(HomeFallbackTest, HomeThatIsNoAbsolutePathGivesThePasswordEntrysHome) {
  // Saved before HOME is overwritten and restored on every way out, a failed ASSERT included.
  const TSavedVariable home("HOME");
  ::setenv("HOME", GetParam().home, 1);
  const passwd* entry = ::getpwuid(::getuid());
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(CurrentUserEnvironment().Home, std::string(entry->pw_dir));
}

// Expanding "~" is the work of a shell. Here it is a name without a leading slash, and so as
// relative as "home/u".
INSTANTIATE_TEST_SUITE_P(Homes, HomeFallbackTest,
                         ::testing::Values(THomeRow{"Empty", ""}, THomeRow{"Relative", "home/u"},
                                           THomeRow{"TildeNeverExpanded", "~"}),
                         TRowName());

}  // namespace
