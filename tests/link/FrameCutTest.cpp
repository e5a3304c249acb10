// The frame reader's cut observer: every byte that leaves the buffer is told
// once, in order, with what became of it, as a bus trace needs.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "link/FrameReader.h"
#include "link/WriteGeometry.h"
#include "tests/support/SummedFrame.h"

namespace {

using TBytes = std::vector<std::uint8_t>;

using dztest::Summed;

// Holds a copy of the bytes, as a span only views them. The defaulted comparison lets a whole log
// be checked with one EXPECT_EQ.
struct TTold {
  TCut Cut;
  TBytes Bytes;
  bool Decoded;
  bool operator==(const TTold&) const = default;
};

// The observer captures this, so a log must stay where it was constructed; a copy or move would
// leave the lambda pointing at the old object.
struct TCutLog {
  std::vector<TTold> Told;
  int Handed = 0;
  TFrameReader Reader;

  TCutLog() {
    Reader.SetCutObserver(
        [this](TCut cut, std::span<const std::uint8_t> bytes, const TFrame* frame) {
          Told.push_back({cut, TBytes(bytes.begin(), bytes.end()), frame != nullptr});
          // A frame passed along with a cut must cover exactly the bytes of that cut, also when
          // its data sum is wrong.
          if (frame != nullptr) {
            EXPECT_EQ(TBytes(frame->Bytes.begin(), frame->Bytes.end()), Told.back().Bytes);
          }
        });
  }
  void Feed(const TBytes& bytes) {
    Reader.ReceiveData(bytes, [this](const TFrame&) { ++Handed; });
  }
};

const TBytes kAnswer = Summed({0xA5, 0x3F, 0x08, 0x03, 0, 0xA1, 0x00, 0x00, 0x40, 0});

TEST(FrameCut, TellsEveryByteOnceWithWhatBecameOfIt) {
  TBytes bad = kAnswer;
  // Index 8 is the payload byte, so the header sum still holds and only the data sum fails. Such a
  // frame is decoded for the observer but not handed on, which is why Handed ends at 2 and not 3.
  bad[8] ^= 0x01;
  // The first four bytes add up to 0xEF, so the matching sum would be 0x11; 0x77 is wrong and no
  // frame can be decoded.
  const TBytes falseHeader = {0xA5, 0x3F, 0x08, 0x03, 0x77};
  TBytes stream = {0x11, 0x22};
  for (const TBytes& part : {kAnswer, bad, falseHeader, kAnswer}) {
    stream.insert(stream.end(), part.begin(), part.end());
  }
  stream.insert(stream.end(), {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09});

  TCutLog log;
  log.Feed(stream);
  EXPECT_EQ(log.Handed, 2);
  const std::vector<TTold> expected = {
      {TCut::Unframed, {0x11, 0x22}, false}, {TCut::Frame, kAnswer, true},
      {TCut::BadDataSum, bad, true},         {TCut::BadHeaderSum, falseHeader, false},
      {TCut::Frame, kAnswer, true},          {TCut::Unframed, {1, 2, 3, 4, 5, 6, 7, 8, 9}, false}};
  // The expected cuts hold 2 + 10 + 10 + 5 + 10 + 9 = 46 bytes, the length of the stream, so no
  // byte is missing or told twice.
  EXPECT_EQ(log.Told, expected);
}

TEST(FrameCut, BytesPastTheBoundAreToldFirst) {
  TCutLog log;
  // Zeros contain no 0xA5, so nothing here can start a frame. The overflow of 10 bytes comes as a
  // cut of its own before the rest.
  log.Feed(TBytes(geometry::kReceiveBufferLimit + 10, 0x00));
  ASSERT_EQ(log.Told.size(), 2u);
  EXPECT_EQ(log.Told[0].Cut, TCut::Unframed);
  EXPECT_EQ(log.Told[0].Bytes.size(), 10u);
  EXPECT_EQ(log.Told[1].Cut, TCut::Unframed);
  EXPECT_EQ(log.Told[1].Bytes.size(), geometry::kReceiveBufferLimit);
}

}  // namespace
