// The image's size rule and the parity page, on the core alone.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "tests/engine/CoreFixture.h"
#include "tests/support/RowNames.h"

namespace {

using dztest::PrintTo;

struct SizeRow {
  // RowName turns this into the case's suffix, so it must be unique within the suite and hold only
  // letters, digits and underscores.
  const char* name;
  // Signed, so that a row can pass -1, which must come back as WrongSize and not as Empty.
  std::int64_t bytes;
  TImageSizeFault fault;
};

class ImageSizeTest : public ::testing::TestWithParam<SizeRow> {};

TEST_P(ImageSizeTest, AcceptsWholePagesUpToTheLastSlot) {
  EXPECT_EQ(CheckImageSize(GetParam().bytes), GetParam().fault);
}

// 159 pages (40704 bytes) is the largest size accepted; 160 pages is refused though it divides
// evenly by 256, and 0 has a fault of its own.
INSTANTIATE_TEST_SUITE_P(Sizes, ImageSizeTest,
                         ::testing::Values(SizeRow{"Size300", 300, TImageSizeFault::WrongSize},
                                           SizeRow{"Empty", 0, TImageSizeFault::Empty},
                                           SizeRow{"OnePage", 256, TImageSizeFault::None},
                                           SizeRow{"TwoPages", 512, TImageSizeFault::None},
                                           SizeRow{"Pages159", 159 * 256, TImageSizeFault::None},
                                           SizeRow{"Pages160", 160 * 256,
                                                   TImageSizeFault::WrongSize},
                                           SizeRow{"Unsizable", -1, TImageSizeFault::WrongSize}),
                         RowName());

TEST(ParityPage, IsTheByteWiseExclusiveOrOfTheImagePages) {
  TPage a{};
  TPage b{};
  for (std::size_t i = 0; i < a.size(); ++i) {
    // The casts wrap modulo 256. At i = 1 the pages hold 10 and 53, so the parity byte must be 63.
    a[i] = static_cast<std::uint8_t>(i * 7 + 3);
    b[i] = static_cast<std::uint8_t>(i * 13 + 40);
  }
  std::vector<TPage> pages{a, b};
  AppendParityPage(pages);
  // Must stop the test here, since the loop below indexes pages[2].
  ASSERT_EQ(pages.size(), 3U);
  for (std::size_t i = 0; i < a.size(); ++i) ASSERT_EQ(pages[2][i], a[i] ^ b[i]) << i;
}

TEST(ParityPage, OfASinglePageIsThatPage) {
  TPage a{};
  a.fill(0x5A);
  std::vector<TPage> pages{a};
  AppendParityPage(pages);
  ASSERT_EQ(pages.size(), 2U);
  EXPECT_EQ(pages[1], a);
}

TEST(ParityPage, OfAnEvenNumberOfEqualPagesIsZero) {
  TPage a{};
  a.fill(0xC3);
  std::vector<TPage> pages{a, a, a, a};
  AppendParityPage(pages);
  // Equal bytes cancel in pairs; without an appended page, back() would still be 0xC3 throughout
  // and fail.
  EXPECT_EQ(pages.back(), TPage{});
}

}  // namespace
