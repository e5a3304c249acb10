/*
 * Builds the record of one run in two halves and checks in between that its line will fit. The
 * result of RecordAtStart serves twice: RecordProblem measures its line to estimate the final
 * size, and RecordAtEnd copies it and adds the outcome. The line itself is not appended here.
 */
#include "cli/RunRecord.h"

#include <chrono>
#include <filesystem>

#include "cli/TextFormat.h"
#include "funkce/funkce.h"
#include "platform/FileSystemRoom.h"
#include "platform/PortNaming.h"

namespace {

// What the end adds to the record line at most: the controller's texts (29
// bytes each, 6 when escaped), blocks C and D in hex, the figures, the cause and
// the verdict.
constexpr std::size_t kRecordEndBytes = 1024;

// A file system block to spare beyond the line.
constexpr std::uint64_t kSpareBytes = 4096;

// Falls back to the path as given when the system cannot make it absolute. Normalising works on
// the text alone, so "/a/b/../c.bin" becomes "/a/c.bin" without following links, and the
// separators are forward slashes on Windows too.
std::string AbsolutePath(const std::string& path) {
  std::error_code error;
  // UTF-8 both ways: on Windows a narrow path would be read in another code page.
  const std::filesystem::path absolute = std::filesystem::absolute(
      std::filesystem::path(std::u8string(path.begin(), path.end())), error);
  if (error) return path;
  const auto text = absolute.lexically_normal().generic_u8string();
  return {text.begin(), text.end()};
}

}  // namespace

TUnitRecord RecordAtStart(const TCliOptions& o, const TProgramFiles& files,
                          const std::string& port) {
  TUnitRecord record;
  record.StartMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  record.Station = o.Station;
  record.Operator = o.Operator;
  record.Host = HostName();
  record.Image = AbsolutePath(o.ImagePath.value_or(files.ImageFile));
  record.Port = port;
  record.Device = o.PortPath;
  return record;
}

std::string RecordProblem(const std::string& path, const TUnitRecord& start,
                          const TProgramFiles& files, const std::string& image) {
  const std::pair<const char*, const std::string*> others[] = {
      {"the image", &image},
      {"the settings file", &files.SettingsFile},
      {"the log", &files.LogFile}};
  // These comparisons come before the append check, so a path that names the image, the settings
  // or the log is refused first.
  for (const auto& [name, other] : others) {
    if (IsSameFile(path, *other)) return std::string("it is the same file as ") + name;
  }
  int error = 0;
  if (!CanAppendToFile(path, &error)) return SystemErrorText(error);
  // The end's fields are not known yet, so a fixed allowance stands in for them: a start line of
  // 300 bytes counts as 1324, and the file system is asked for 1324 + 4096 = 5420 bytes.
  const std::size_t line = RecordLine(start).size() + kRecordEndBytes;
  if (line > kMaxRecordLine) {
    return "the line would be longer than " + std::to_string(kMaxRecordLine) +
           " bytes (--station and --operator are too long)";
  }
  return FileSystemRoomProblem(path, line + kSpareBytes);
}

TUnitRecord RecordAtEnd(const TUnitRecord& start, const TRunSummary& summary,
                        const TWriteCore* core) {
  // Works on a copy, so whatever was filled in after the start, such as the USB identity, is
  // carried over.
  TUnitRecord r = start;
  r.EndMs = summary.EndMs;
  if (summary.Image) {
    r.ImageSize = summary.Image->Size;
    r.ImageSha256 = summary.Image->Sha256;
  }
  r.Serial = summary.Serial;
  r.ProductionDate = summary.ProductionDate;
  r.Result = ResultName(summary.Result);
  r.ExitCode = summary.ExitCode;
  r.Pages = summary.PagesWritten;
  r.Subpages = summary.SubpagesConfirmed;
  r.Rewrites = summary.Counts.Rewrites;
  r.Resends = summary.Counts.Resends;
  r.Restarts = summary.Counts.Restarts;
  r.Cause = summary.Cause;
  r.Verdict = summary.Verdict;
  if (core != nullptr) {
    r.IdentificationC = HexOf(core->IdentificationBlocks()[2]);
    r.IdentificationD = HexOf(core->IdentificationBlocks()[3]);
    // A stop position is recorded only for a run that sent a subpage and did not end as Written;
    // otherwise both fields keep the values they had in start.
    if (summary.PageWriteStarted && summary.Result != TCliResult::Written) {
      r.StopPage = core->PageIndex();
      r.StopSubpage = core->SubpageIndex();
    }
  }
  return r;
}
