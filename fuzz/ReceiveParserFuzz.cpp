// libFuzzer target: controller traffic, in cuts taken from the input's first
// bytes, into the receive parser of an engine in the middle of a write.
// Broken invariants abort (ReceiveHarness.h); ASan and UBSan catch the rest.
#include <QCoreApplication>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "fuzz/ReceiveHarness.h"

namespace {

// The application is never destroyed: at exit Qt's own globals may be gone
// before it. The harness goes first, taking its temporary folder with it.
QCoreApplication* app = nullptr;
TReceiveHarness* harness = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  app = new QCoreApplication(*argc, *argv);
  harness = new TReceiveHarness(true);
  std::atexit([] { delete harness; });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  harness->Run(data, size);
  return 0;
}
