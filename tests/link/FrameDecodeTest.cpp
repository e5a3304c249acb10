// The decoded frame: its fields, where its payload ends and its trailer
// begins, and the verdicts of both sums, for frames received and telegrams sent.
#include <gtest/gtest.h>

#include <bitset>
#include <cstdint>
#include <vector>

#include "link/BusAddresses.h"
#include "link/FrameReader.h"
#include "link/Komunikace.h"
#include "tests/link/LinkTestUtil.h"
#include "tests/support/SummedFrame.h"

namespace {

using TBytes = std::vector<std::uint8_t>;

using dztest::Summed;

TEST(DecodeFrame, CarriesTheHeaderAndWhatTheLengthFieldHolds) {
  // 0x7D splits into flags 3 and a low five-bit length of 29, which counts the two register bytes,
  // leaving 27 for data. 0xEF is the write bit, mode 3 and count 15. The register comes low byte
  // first, so 0x13 0x01 reads as 0x0113.
  TBytes bytes{0xA5, 0x3F, 0x88, 0x7D, 0, 0xEF, 0x13, 0x01};
  // Eight bytes up to the register, 27 of data and one data sum make 36, the same as the length 29
  // plus 7.
  bytes.resize(bytes.size() + 27 + 1, 0x41);
  bytes = Summed(bytes);
  const auto frame = DecodeFrame(bytes);
  ASSERT_TRUE(frame.has_value());
  const TReplyHeader& h = frame->Header;
  EXPECT_EQ(h.Destination, 0x3F);
  EXPECT_EQ(h.Source, 0x88);
  EXPECT_EQ(h.LengthFlags, 3);
  EXPECT_EQ(h.PayloadCount, 27);
  EXPECT_TRUE(h.WriteFlag);
  EXPECT_EQ(h.Mode, 3);
  EXPECT_EQ(h.Count, 15);
  EXPECT_EQ(h.Register, 0x0113);
  EXPECT_EQ(frame->Data.size(), 27U);
  EXPECT_EQ(frame->Payload().size(), 15U);
  // What the count leaves over of the data is the trailer: 27 - 15 = 12.
  EXPECT_EQ(frame->Trailer().size(), 12U);
  EXPECT_EQ(frame->Bytes.size(), bytes.size());
  EXPECT_TRUE(frame->HeaderSumHolds);
  EXPECT_TRUE(frame->DataSumHolds);
}

TEST(DecodeFrame, ALengthFieldBelowTwoCarriesNoData) {
  // The register is still read from bytes 6 and 7, where the data sum stands.
  const TBytes bytes = Summed({0xA5, 0x3F, 0x08, 0x81, 0, 0x20, 0x00, 0});
  const auto frame = DecodeFrame(bytes);
  ASSERT_TRUE(frame.has_value());
  EXPECT_TRUE(frame->Data.empty());
  // 0x20 and 0x00 give the data sum 0xE0, which sits in byte 7 and is read as the register's high
  // byte.
  EXPECT_EQ(frame->Header.Register, 0xE000);
  EXPECT_TRUE(frame->DataSumHolds);
}

TEST(DecodeFrame, GivesTheVerdictOfEachSum) {
  const TBytes sound = Summed({0xA5, 0x3F, 0x08, 0x03, 0, 0x01, 0x01, 0x0D, 0x2A, 0});
  TBytes header = sound;
  // Byte 4 is the header sum itself. The data sum does not cover it, so each change upsets one
  // verdict and leaves the other. A wrong sum still yields a frame, which is why the results can
  // be dereferenced.
  header[4] ^= 1;
  TBytes data = sound;
  data.back() ^= 1;
  EXPECT_FALSE(DecodeFrame(header)->HeaderSumHolds);
  EXPECT_TRUE(DecodeFrame(header)->DataSumHolds);
  EXPECT_TRUE(DecodeFrame(data)->HeaderSumHolds);
  EXPECT_FALSE(DecodeFrame(data)->DataSumHolds);
}

TEST(DecodeFrame, GivesNothingForBytesThatEndBeforeTheFrame) {
  const TBytes sound = Summed({0xA5, 0x3F, 0x08, 0x03, 0, 0x01, 0x01, 0x0D, 0x2A, 0});
  // The length byte 3 asks for 3 + 7 = 10 bytes, so nine are too few; seven do not even reach the
  // end of the register.
  EXPECT_FALSE(DecodeFrame(TBytes(sound.begin(), sound.end() - 1)).has_value());
  EXPECT_FALSE(DecodeFrame(TBytes(sound.begin(), sound.begin() + 7)).has_value());
  // Bytes past the frame are not part of it.
  TBytes longer = sound;
  longer.push_back(0x55);
  EXPECT_EQ(DecodeFrame(longer)->Bytes.size(), sound.size());
}

TEST(DecodeFrame, SplitsASecuredTelegramIntoPayloadAndTrailer) {
  // A write to a secured station carries the marker, its value and the CRC
  // behind the payload; the control byte counts the payload alone.
  TKomunikace link;
  std::bitset<256> secured;
  secured.set(20);
  link.SetSecuredDestinations(secured);
  // The payload has to be staged before the telegram is built.
  Stage(link, {0x07});
  link.BuildTelegram(bus::kOwnAddress, 20, 1, 1, 0x0123, 1, 0x05, 0);
  const TBytes built = Built(link);
  const auto frame = DecodeFrame(built);
  ASSERT_TRUE(frame.has_value());
  EXPECT_EQ(frame->Header.Destination, 20);
  EXPECT_EQ(frame->Header.Source, bus::kOwnAddress);
  EXPECT_EQ(frame->Header.Count, 1);
  EXPECT_EQ(TBytes(frame->Payload().begin(), frame->Payload().end()), TBytes{0x07});
  const TBytes trailer(frame->Trailer().begin(), frame->Trailer().end());
  ASSERT_EQ(trailer.size(), 3U);
  EXPECT_EQ(trailer[0], 0xC3);
  EXPECT_EQ(trailer[1], 0x05);
  // The CRC covers six bytes from the control byte on: control, two register bytes, payload,
  // marker and value. It stands at index 11, just before the data sum.
  EXPECT_EQ(trailer[2], Crc8(built.data() + 5, 6, 0));
  EXPECT_TRUE(frame->HeaderSumHolds);
  EXPECT_TRUE(frame->DataSumHolds);
}

TEST(DecodeFrame, DecodesATelegramHandedOutToSend) {
  TKomunikace link;
  // The window spans all 16-bit addresses, so 0x0113 and the 26 bytes from there lie inside it.
  link.SetAddressWindow(0, 65535);
  Stage(link, Ramp(26));
  link.QueueTelegram(bus::kOwnAddress, bus::kControllerAddress, 1, 3, 0x0113, 26, 0);
  const std::span<const std::uint8_t> sent = link.SendNext();
  ASSERT_FALSE(sent.empty());
  ASSERT_EQ(sent[0], TKomunikace::kLeadByte);
  // SendNext puts the lead byte in front of the frame, and DecodeFrame expects 0xA5 first, so that
  // byte is skipped.
  const auto frame = DecodeFrame(sent.subspan(1));
  ASSERT_TRUE(frame.has_value());
  EXPECT_EQ(frame->Header.Destination, bus::kControllerAddress);
  EXPECT_TRUE(frame->Header.WriteFlag);
  EXPECT_EQ(frame->Header.Mode, 3);
  EXPECT_EQ(frame->Header.Register, 0x0113);
  EXPECT_EQ(TBytes(frame->Payload().begin(), frame->Payload().end()), Ramp(26));
  // The trailer value is 0 and no destination was marked as secured, so the payload fills all the
  // data.
  EXPECT_TRUE(frame->Trailer().empty());
  EXPECT_EQ(frame->Bytes.size(), sent.size() - 1);
}

}  // namespace
