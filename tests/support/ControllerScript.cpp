/*
 * Plays the controller's end of the bus in memory: bytes go in, and the answer frames come out.
 * Receive collects bytes across calls, cuts out complete telegrams, records them and passes them
 * one by one to Answer, which checks them and builds the reply with BuildFrame. Subpage writes are
 * kept by register, so a later read of the same register returns what was written.
 */
#include "tests/support/ControllerScript.h"

#include <algorithm>

namespace {

constexpr std::uint8_t kStartByte = 0xA5;
constexpr std::uint8_t kLeadByte = 0xFF;
constexpr std::size_t kSubpageSize = 26;

// Adds modulo 256. A checksum byte is the negated sum of the bytes before it, so a sound block
// including its checksum adds up to 0.
std::uint8_t Sum(std::vector<std::uint8_t>::const_iterator first,
                 std::vector<std::uint8_t>::const_iterator last) {
  std::uint8_t sum = 0;
  for (; first != last; ++first) sum = static_cast<std::uint8_t>(sum + *first);
  return sum;
}

}  // namespace

std::vector<std::uint8_t> TSentTelegram::Payload() const {
  // Nine bytes are not payload: eight up to the register and the closing checksum. The test for
  // size keeps the unsigned subtraction from wrapping.
  const std::size_t available = Bytes.size() > 9 ? Bytes.size() - 9 : 0;
  const std::size_t count = std::min<std::size_t>(static_cast<std::size_t>(Count()), available);
  return {Bytes.begin() + 8, Bytes.begin() + 8 + static_cast<std::ptrdiff_t>(count)};
}

bool TSentTelegram::HeaderSumOk() const {
  return Sum(Bytes.begin(), Bytes.begin() + 5) == 0;
}

bool TSentTelegram::DataSumOk() const {
  return Sum(Bytes.begin() + 5, Bytes.end()) == 0;
}

std::vector<std::uint8_t> BuildFrame(std::uint8_t destination, std::uint8_t source,
                                     std::uint8_t lengthFlags, std::uint8_t control,
                                     std::uint16_t registerAddress,
                                     const std::vector<std::uint8_t>& payload) {
  // The low five bits hold payload size + 2, so a payload may have at most 29 bytes; 30 would wrap
  // to 0. A 26-byte subpage gives 28 and a frame of 35 bytes.
  const auto length = static_cast<std::uint8_t>(((payload.size() + 2) & 31) | lengthFlags << 5);
  std::vector<std::uint8_t> frame{kStartByte, destination, source, length};
  frame.push_back(static_cast<std::uint8_t>(0 - Sum(frame.begin(), frame.end())));
  frame.push_back(control);
  frame.push_back(static_cast<std::uint8_t>(registerAddress & 0xFF));
  frame.push_back(static_cast<std::uint8_t>(registerAddress >> 8));
  frame.insert(frame.end(), payload.begin(), payload.end());
  frame.push_back(static_cast<std::uint8_t>(0 - Sum(frame.begin() + 5, frame.end())));
  return frame;
}

TControllerScript::TControllerScript()
    : identification_{{0, "VC 004711"}, {16, "15.03.2024"}, {32, "HW 2"}, {50, "FW 1.07"}} {}

void TControllerScript::SetIdentification(std::uint16_t registerAddress, std::string bytes) {
  identification_[registerAddress] = std::move(bytes);
}

std::vector<std::uint8_t> TControllerScript::Receive(const std::vector<std::uint8_t>& bytes) {
  received_.insert(received_.end(), bytes.begin(), bytes.end());
  std::vector<std::uint8_t> answers;
  for (;;) {
    const auto start = std::find(received_.begin(), received_.end(), kStartByte);
    // Has to be worked out before the erase, which drops the preceding byte and invalidates the
    // iterator.
    const bool lead = start != received_.begin() && *(start - 1) == kLeadByte;
    received_.erase(received_.begin(), start);
    if (received_.size() < 5) break;
    // The length field leaves out seven bytes: the five of the header, the control byte and the
    // data checksum. A field of 3 means a 10-byte telegram.
    std::size_t length = static_cast<std::size_t>(received_[3] & 31) + 7;
    // A secured one-byte write to the controller with a trailer value counts
    // the trailer value in its length byte but does not carry it.
    const bool shortSecured = received_[1] == kAddress && received_[3] == 5 &&
                              received_.size() > 5 && received_[5] >> 7 == 1 &&
                              (received_[5] & 31) == 1;
    // A length byte of 5 would mean 12 bytes; this form ends after 11.
    if (shortSecured) --length;
    if (received_.size() < length) break;
    TSentTelegram telegram;
    telegram.Bytes.assign(received_.begin(),
                          received_.begin() + static_cast<std::ptrdiff_t>(length));
    telegram.LeadByte = lead;
    received_.erase(received_.begin(), received_.begin() + static_cast<std::ptrdiff_t>(length));
    // Recorded before any check, so telegrams with wrong sums or for another address, and those
    // received while silent, are listed too.
    telegrams_.push_back(telegram);
    if (const auto answer = Answer(telegram)) {
      answers.insert(answers.end(), answer->begin(), answer->end());
    }
  }
  return answers;
}

std::optional<std::vector<std::uint8_t>> TControllerScript::Answer(const TSentTelegram& telegram) {
  if (silent_ || telegram.Destination() != kAddress || !telegram.HeaderSumOk() ||
      !telegram.DataSumOk()) {
    return std::nullopt;
  }
  const std::uint16_t reg = telegram.Register();
  const std::uint8_t to = telegram.Source();
  const bool pageArea = reg >= kPageAreaFirst && reg <= kPageAreaLast;
  // The controller stores a subpage write however it answers it.
  if (telegram.WriteFlag() && telegram.Mode() == 3 && pageArea) memory_[reg] = telegram.Payload();
  // A responder that returns nullopt falls through to the usual answer. A custom answer leaves a
  // pending echo mismatch in place.
  if (responder_) {
    if (auto custom = responder_(telegram)) return custom;
  }
  if (!telegram.WriteFlag() && telegram.Mode() == 0 && reg == kWakeUpRegister) {
    return BuildFrame(to, kAddress, 0, telegram.Control(), reg, {0x01});
  }
  // Looking up with count first keeps operator[] from adding an empty text for an unknown
  // register.
  if (!telegram.WriteFlag() && telegram.Mode() == 3 && identification_.count(reg) != 0) {
    const std::string& text = identification_[reg];
    return BuildFrame(to, kAddress, 0, telegram.Control(), reg, {text.begin(), text.end()});
  }
  if (telegram.WriteFlag() && telegram.Mode() == 3 && pageArea) {
    return BuildFrame(to, kAddress, 0, telegram.Control(), reg, {});
  }
  if (!telegram.WriteFlag() && telegram.Mode() == 3 && pageArea) {
    // The echo comes from memory, not from the request's payload; a register never written gives
    // 26 zeros.
    std::vector<std::uint8_t> echo =
        memory_.count(reg) != 0 ? memory_[reg] : std::vector<std::uint8_t>(kSubpageSize, 0);
    // erase returns 1 only if the register was marked and also clears the mark, so just one echo
    // is altered. The stored subpage stays intact because echo is a copy.
    if (mismatches_.erase(reg) != 0) echo[0] = static_cast<std::uint8_t>(echo[0] ^ 0xFF);
    return BuildFrame(to, kAddress, 0, telegram.Control(), reg, echo);
  }
  return std::nullopt;
}
