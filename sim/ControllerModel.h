#pragma once
// The controller (bus address 8) as the writer meets it: bytes from the bus
// in, answer frames out, the page memory, and the check of a finished image.
// No I/O and no clock: the caller decides when bytes count as received and
// when answers leave, so the same model serves the program and the tests.
#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "link/BusAddresses.h"

// Texts the identification reads return, as bytes (Windows-1250); each is
// padded with blanks or cut to the length of its register.
struct TControllerIdentity {
  std::string Serial;
  std::string Date;
};

// How the controller words its answers. Each style is one a writer must take:
// a subpage write answered with the data it stored (a read answer, no
// separate echo request needed), answers to 191 (the writer's 63 with the top
// bit set) with length flags 4, and echoes with bytes behind the 26.
struct TAnswerStyle {
  bool DataForWrites = false;
  bool HighDestination = false;
  int EchoExtraBytes = 0;  // 0..3: a frame carries at most 29 payload bytes
};

enum class TAnswerKind { WakeUp, Identification, SubpageStored, Echo };

struct TAnswer {
  std::vector<std::uint8_t> Bytes;  // one frame from its start byte, no lead byte
  TAnswerKind Kind = TAnswerKind::WakeUp;
  // Echoes only: the page in the order its slot was first written since the
  // last wake-up (the writer sends pages in page-index order), and 0..9.
  int Page = -1;
  int Subpage = -1;
  // The echo of the parity page's last subpage; the verdict is fresh then.
  bool EndsWrite = false;
};

struct TImageVerdict {
  bool Ok = false;
  int Pages = 0;     // image pages without the parity page
  std::string Text;  // "image OK: 3 pages", or the first fault found
};

struct TModelCounters {
  int WakeUpWrites = 0;
  int WakeUpReads = 0;
  int Identifications = 0;
  int SubpagesStored = 0;
  int Echoes = 0;
  int Ignored = 0;    // sound telegrams for address 8 that get no answer
  int BadFrames = 0;  // header, data sum or CRC wrong
};

class TControllerModel {
 public:
  static constexpr std::uint8_t kAddress = bus::kControllerAddress;
  static constexpr std::uint16_t kWakeUpRegister = 0x0D01;
  static constexpr std::uint8_t kWakeUpValue = 0x01;
  static constexpr std::uint16_t kPageAreaFirst = 256;
  static constexpr std::uint16_t kPageAreaLast = 256 + 1600;
  static constexpr std::size_t kSubpageSize = 26;
  static constexpr int kSubpagesPerPage = 10;
  static constexpr std::size_t kPageSize = 256;

  using TSubpage = std::array<std::uint8_t, kSubpageSize>;

  explicit TControllerModel(TControllerIdentity identity, TAnswerStyle style = {});

  // Takes bus bytes in any cuts and returns the answers to the telegrams they
  // complete, in order. Incomplete telegrams wait for the next call.
  std::vector<TAnswer> Feed(std::span<const std::uint8_t> bytes);

  // Why telegrams got no answer since the last call, one line each.
  std::vector<std::string> TakeNotes();

  const TModelCounters& Counters() const { return counters_; }
  // The check made when the parity page's last subpage was last echoed.
  const std::optional<TImageVerdict>& Verdict() const { return verdict_; }
  // The image pages in page-index order, parity page left out, as of that
  // check; empty when an image slot was incomplete then.
  const std::vector<std::uint8_t>& Image() const { return image_; }
  std::size_t Buffered() const { return buffer_.size(); }

 private:
  std::optional<TAnswer> Handle(const std::vector<std::uint8_t>& frame, bool secured);
  std::optional<TAnswer> HandleEcho(std::uint8_t source, std::uint8_t control,
                                    std::uint16_t registerAddress);
  std::vector<std::uint8_t> AnswerFrame(std::uint8_t source, std::uint8_t control,
                                        std::uint16_t registerAddress,
                                        std::span<const std::uint8_t> payload) const;
  void ResetPages();
  void CheckImage(int paritySlot);
  void Note(std::string text);

  TControllerIdentity identity_;
  TAnswerStyle style_;
  std::vector<std::uint8_t> buffer_;
  std::map<std::uint16_t, TSubpage> subpages_;  // by register
  std::map<int, int> slotOrder_;                // slot -> order of its first write
  TModelCounters counters_;
  std::optional<TImageVerdict> verdict_;
  std::vector<std::uint8_t> image_;
  std::vector<std::string> notes_;
};
