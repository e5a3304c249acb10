#pragma once
// The controller (bus address 8) as the tests script it, with no line: it
// cuts the tool's telegrams out of a byte stream, records them and answers
// the way the controller does. ScriptedController puts it on a
// pseudo-terminal; the core's tests feed it the core's telegrams directly.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

// One telegram as the tool sent it: from 0xA5 to the data checksum.
struct TSentTelegram {
  std::vector<std::uint8_t> Bytes;
  bool LeadByte = false;  // a 0xFF stood right before it on the line

  std::uint8_t Destination() const { return Bytes[1]; }
  std::uint8_t Source() const { return Bytes[2]; }
  std::uint8_t Control() const { return Bytes[5]; }
  bool WriteFlag() const { return (Bytes[5] & 0x80) != 0; }
  int Mode() const { return (Bytes[5] >> 5) & 3; }
  int Count() const { return Bytes[5] & 31; }
  std::uint16_t Register() const { return static_cast<std::uint16_t>(Bytes[6] | Bytes[7] << 8); }
  // The Count bytes after the register, as far as the frame holds them
  // (a read built from a register table carries none).
  std::vector<std::uint8_t> Payload() const;
  bool HeaderSumOk() const;
  bool DataSumOk() const;
};

// A sound frame: header and data sums filled in, length = payload + 2.
std::vector<std::uint8_t> BuildFrame(std::uint8_t destination, std::uint8_t source,
                                     std::uint8_t lengthFlags, std::uint8_t control,
                                     std::uint16_t registerAddress,
                                     const std::vector<std::uint8_t>& payload);

class TControllerScript {
 public:
  static constexpr std::uint8_t kAddress = 8;
  static constexpr std::uint16_t kWakeUpRegister = 0x0D01;
  static constexpr std::uint16_t kPageAreaFirst = 256;
  static constexpr std::uint16_t kPageAreaLast = 256 + 1600;

  // Given a telegram of the tool, the frame to answer with instead of the
  // usual one, or nullopt for the usual answer.
  using TResponder = std::function<std::optional<std::vector<std::uint8_t>>(const TSentTelegram&)>;

  TControllerScript();

  // Identification texts (Windows-1250 bytes) by register: 0, 16, 32, 50.
  void SetIdentification(std::uint16_t registerAddress, std::string bytes);
  // Records, but answers nothing.
  void SetSilent(bool silent) { silent_ = silent; }
  // The next echo of this register comes back with its first byte changed.
  void MismatchNextEcho(std::uint16_t registerAddress) { mismatches_.insert(registerAddress); }
  void SetResponder(TResponder responder) { responder_ = std::move(responder); }

  // Takes bytes from the line; returns the answers to the telegrams they
  // completed, in order.
  std::vector<std::uint8_t> Receive(const std::vector<std::uint8_t>& bytes);

  const std::vector<TSentTelegram>& Telegrams() const { return telegrams_; }
  void ClearTelegrams() { telegrams_.clear(); }
  // Subpages stored by register, 26 bytes each.
  const std::map<std::uint16_t, std::vector<std::uint8_t>>& Memory() const { return memory_; }

 private:
  std::optional<std::vector<std::uint8_t>> Answer(const TSentTelegram& telegram);

  std::vector<std::uint8_t> received_;
  std::vector<TSentTelegram> telegrams_;
  std::map<std::uint16_t, std::string> identification_;
  std::map<std::uint16_t, std::vector<std::uint8_t>> memory_;
  std::set<std::uint16_t> mismatches_;
  TResponder responder_;
  bool silent_ = false;
};
