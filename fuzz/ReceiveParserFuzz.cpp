// libFuzzer target: controller traffic, in cuts taken from the input's first
// bytes, into a write core in the middle of a write. Broken invariants abort
// (ReceiveHarness.h); ASan and UBSan catch the rest.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "fuzz/ReceiveHarness.h"

namespace {

TReceiveHarness* harness = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  harness = new TReceiveHarness(true);
  std::atexit([] { delete harness; });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  harness->Run(data, size);
  return 0;
}
