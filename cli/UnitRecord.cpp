#include "cli/UnitRecord.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <thread>

#include "cli/JsonLine.h"
#include "cli/TextFormat.h"
#include "driver/WriteDriver.h"

namespace {

constexpr std::chrono::milliseconds kLockPoll{10};

class TDescriptor {
 public:
  explicit TDescriptor(int fd) : fd_(fd) {}
  ~TDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  TDescriptor(const TDescriptor&) = delete;
  TDescriptor& operator=(const TDescriptor&) = delete;
  int Get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

std::string RecordLine(const TUnitRecord& r) {
  return TJsonLine()
      .Str("tool", "dazeduzaro-cli")
      .Str("version", TWriteDriver::kVersion)
      .Str("start", FormatIsoTimestamp(r.StartMs))
      .Str("end", FormatIsoTimestamp(r.EndMs))
      .Str("station", r.Station)
      .Str("operator", r.Operator)
      .Str("port", r.Port)
      .Str("device", r.Device)
      .Str("usb_vid", r.UsbVid)
      .Str("usb_pid", r.UsbPid)
      .Str("usb_serial", r.UsbSerial)
      .Str("image", r.Image)
      .Int("image_size", r.ImageSize)
      .Str("image_sha256", r.ImageSha256)
      .Str("serial", r.Serial)
      .Str("production_date", r.ProductionDate)
      .Str("result", r.Result)
      .Int("exit_code", r.ExitCode)
      .Int("pages", r.Pages)
      .Int("subpages", r.Subpages)
      .Int("rewrites", r.Rewrites)
      .Int("resends", r.Resends)
      .Int("duration_ms", r.EndMs - r.StartMs)
      .Text();
}

void AddUsbIdentity(TUnitRecord& record, const TSystemRoots& roots) {
  if (record.Device.empty()) return;
  for (const TSerialPortInfo& port : ListSerialPorts(roots)) {
    if (port.Device != record.Device && !SameDevice(port.Device, record.Device)) continue;
    record.UsbVid = port.Vid;
    record.UsbPid = port.Pid;
    record.UsbSerial = port.Serial;
    return;
  }
}

bool AppendRecord(const std::string& path, const std::string& line, std::chrono::milliseconds wait,
                  std::string& reason) {
  const auto fail = [&](const std::string& why) {
    reason = path + ": " + why;
    return false;
  };
  // Missing folders are made, as for the log, which the check at the start counted on.
  const std::filesystem::path folder = std::filesystem::path(path).parent_path();
  if (std::error_code error; !folder.empty()) std::filesystem::create_directories(folder, error);
  const TDescriptor file(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
  if (file.Get() < 0) return fail(std::strerror(errno));
  // Never for ever: a reader that keeps the lock costs this run its line,
  // not the production line its station.
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (::flock(file.Get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK && errno != EINTR) return fail(std::strerror(errno));
    if (std::chrono::steady_clock::now() >= deadline) {
      return fail("another program held its lock for " + std::to_string(wait.count()) + " ms");
    }
    std::this_thread::sleep_for(kLockPoll);
  }
  struct stat info {};
  if (::fstat(file.Get(), &info) != 0) return fail(std::strerror(errno));
  if (!S_ISREG(info.st_mode)) return fail("not a regular file");
  const ssize_t written = ::write(file.Get(), line.data(), line.size());
  if (written == static_cast<ssize_t>(line.size())) return true;
  const int error = written < 0 ? errno : ENOSPC;
  // Part of a line would join the next writer's: take it out again.
  if (written > 0) {
    [[maybe_unused]] const int ignored = ::ftruncate(file.Get(), info.st_size);
  }
  return fail(std::strerror(error));
}
