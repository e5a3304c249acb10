#include "sim/Faults.h"

#include <algorithm>
#include <utility>

#include "link/Checksums.h"

namespace {

constexpr std::size_t kHeaderSize = 5;
constexpr std::size_t kPayloadAt = 8;
constexpr std::size_t kMaxNoiseBytes = 8;
constexpr std::size_t kMaxChunkBytes = 6;
constexpr int kMaxPauseMs = 15;

}  // namespace

std::vector<std::uint8_t> AsReadAtHalfSpeed(const std::vector<std::uint8_t>& bytes) {
  // The line, a bit a sample: idle high, then per byte a low start bit, eight
  // data bits least significant first and a high stop bit.
  std::vector<bool> line(4, true);
  for (std::uint8_t byte : bytes) {
    line.push_back(false);
    for (int bit = 0; bit < 8; ++bit) line.push_back(((byte >> bit) & 1) != 0);
    line.push_back(true);
  }
  line.insert(line.end(), 20, true);
  std::vector<std::uint8_t> read;
  std::size_t at = 0;
  // The receiver's bit lasts two of the line's; it samples in the middle.
  while (at + 20 <= line.size()) {
    if (line[at]) {
      ++at;
      continue;
    }
    std::uint8_t value = 0;
    for (int bit = 0; bit < 8; ++bit) {
      if (line[at + 1 + 2 * (bit + 1) - 1]) value = static_cast<std::uint8_t>(value | (1u << bit));
    }
    read.push_back(value);
    at += 20;  // past the stop bit, framing error or not
  }
  return read;
}

std::vector<std::uint8_t> ChatterTelegram() {
  // A read of two bytes at register 0x0010, mode 0; length byte 4.
  std::vector<std::uint8_t> frame = {0xA5, 60, 20, 4, 0, 0x02, 0x10, 0x00, 0x12, 0x34, 0};
  frame[4] = Checksum8(frame.data(), 4);
  frame[10] = Checksum8(frame.data() + kHeaderSize, 5);
  return frame;
}

TFaults::TFaults(TFaultSettings settings, std::uint64_t seed)
    : settings_(std::move(settings)), random_(seed) {}

bool TFaults::Chance(double probability) {
  if (probability <= 0) return false;
  if (probability >= 1) return true;
  // 53 random bits, so the draw does not depend on the library's distributions.
  const double draw = static_cast<double>(random_() >> 11) * 0x1.0p-53;
  return draw < probability;
}

std::size_t TFaults::Below(std::size_t bound) {
  return static_cast<std::size_t>(random_() % bound);
}

TDelivery TFaults::Plan(const TAnswer& answer) {
  TDelivery delivery;
  if (settings_.StopAtPage && answer.Kind == TAnswerKind::Echo &&
      answer.Page >= *settings_.StopAtPage) {
    stopped_ = true;
  }
  if (settings_.Silent || stopped_) {
    delivery.Dropped = true;
    return delivery;
  }
  if (settings_.Chatter) {
    delivery.Chatter = true;
    delivery.Chunks.push_back({ChatterTelegram(), std::chrono::milliseconds(0)});
    return delivery;
  }
  std::vector<std::uint8_t> bytes = answer.Bytes;
  if (settings_.WakeUpEvery > 0 && answer.Kind == TAnswerKind::Echo &&
      ++echoes_ % settings_.WakeUpEvery == 0) {
    // The answer to the wake-up read (register 0x0D01, mode 0, value 1).
    bytes = {bytes[0], bytes[1], bytes[2], 0x80 | 3, 0, 0x01, 0x01, 0x0D, 0x01, 0};
    bytes[4] = Checksum8(bytes.data(), 4);
    bytes[9] = Checksum8(bytes.data() + kHeaderSize, 4);
    delivery.WakeUpInstead = true;
    ++counters_.WakeUps;
  }

  if (Chance(settings_.Noise)) {
    std::vector<std::uint8_t> noise(1 + Below(kMaxNoiseBytes));
    for (std::uint8_t& byte : noise) byte = static_cast<std::uint8_t>(Below(256));
    delivery.NoiseBytes = noise.size();
    delivery.Chunks.push_back({std::move(noise), std::chrono::milliseconds(0)});
    ++counters_.NoiseBursts;
  }

  if (Chance(settings_.Drop)) {
    delivery.Dropped = true;
    ++counters_.Dropped;
    return delivery;
  }

  if (settings_.Mismatch && !mismatchDone_ && !delivery.WakeUpInstead &&
      answer.Kind == TAnswerKind::Echo && answer.Page == settings_.Mismatch->Page &&
      answer.Subpage == settings_.Mismatch->Subpage && bytes.size() > kPayloadAt + 1) {
    // A sound frame with a wrong payload byte, so the writer sees a differing
    // echo rather than a damaged frame.
    const std::size_t at = kPayloadAt + Below(bytes.size() - kPayloadAt - 1);
    bytes[at] = static_cast<std::uint8_t>(bytes[at] ^ (1 + Below(255)));
    bytes.back() = Checksum8(bytes.data() + kHeaderSize,
                             static_cast<std::uint8_t>(bytes.size() - kHeaderSize - 1));
    mismatchDone_ = !settings_.MismatchEvery;
    delivery.Mismatched = true;
    ++counters_.Mismatched;
  }

  // A mismatch must reach the writer as a sound frame.
  if (!delivery.Mismatched && Chance(settings_.Corrupt)) {
    const std::size_t at = Below(bytes.size());
    bytes[at] = static_cast<std::uint8_t>(bytes[at] ^ (1 + Below(255)));
    delivery.Corrupted = true;
    ++counters_.Corrupted;
  }

  if (settings_.WrongSpeed) bytes = AsReadAtHalfSpeed(bytes);
  if (settings_.Inverted) {
    for (std::uint8_t& byte : bytes) byte = static_cast<std::uint8_t>(~byte);
  }
  delivery.Corrupted = delivery.Corrupted || settings_.WrongSpeed || settings_.Inverted;

  if (!settings_.Split) {
    delivery.Chunks.push_back({std::move(bytes), std::chrono::milliseconds(0)});
    return delivery;
  }
  std::size_t at = 0;
  bool first = true;
  while (at < bytes.size()) {
    const std::size_t take = std::min(bytes.size() - at, 1 + Below(kMaxChunkBytes));
    const auto pause =
        first ? std::chrono::milliseconds(0) : std::chrono::milliseconds(1 + Below(kMaxPauseMs));
    delivery.Chunks.push_back(
        {std::vector<std::uint8_t>(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                                   bytes.begin() + static_cast<std::ptrdiff_t>(at + take)),
         pause});
    at += take;
    first = false;
  }
  return delivery;
}
