#pragma once
// A folder that cannot be searched, for as long as this lives: its mode is 0
// and, for root (whom permissions do not stop), the process's effective user
// is nobody meanwhile. Ok() is false where neither can be arranged.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

class TUnreachableFolder {
 public:
  explicit TUnreachableFolder(std::string folder) : folder_(std::move(folder)) {
    struct stat info {};
    if (::stat(folder_.c_str(), &info) != 0 || ::chmod(folder_.c_str(), 0) != 0) return;
    mode_ = info.st_mode & 07777;
    locked_ = true;
    if (::geteuid() == 0) {
      dropped_ = ::setegid(kNobody) == 0 && ::seteuid(kNobody) == 0;
      if (!dropped_) return;
    }
    ok_ = ::faccessat(AT_FDCWD, folder_.c_str(), X_OK, AT_EACCESS) != 0;
  }
  ~TUnreachableFolder() {
    if (dropped_ || ::geteuid() != ::getuid()) {
      [[maybe_unused]] const int u = ::seteuid(0);
      [[maybe_unused]] const int g = ::setegid(0);
    }
    if (locked_) ::chmod(folder_.c_str(), mode_);
  }
  TUnreachableFolder(const TUnreachableFolder&) = delete;
  TUnreachableFolder& operator=(const TUnreachableFolder&) = delete;

  bool Ok() const { return ok_; }

 private:
  static constexpr uid_t kNobody = 65534;
  std::string folder_;
  mode_t mode_ = 0;
  bool locked_ = false;
  bool dropped_ = false;
  bool ok_ = false;
};
