// Whether the service_cmdline target runs in bounded memory: inputs that
// set environment variables to values never seen before, one after the
// other, as a long fuzzing run feeds them.  The heap in use after 3,000
// such inputs may not exceed the heap after the first 200 by more than
// 48 KB (each value kept for good costs some 50 bytes).  Exit status 0 when
// it holds.
#include <malloc.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer run-time's count of the bytes allocated and not yet freed.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

size_t heapInUse()
{
#if defined(__SANITIZE_ADDRESS__)
  return __sanitizer_get_current_allocated_bytes();
#else
  return mallinfo2().uordblks;
#endif
}

void runInput(unsigned in_uiIndex)
{
  // Every option set once, one variable name of a few, a value never seen.
  const std::string input = std::string("--console") + '\0' + "--putenv" + '\0' + "VOXMANTLE_FUZZ_" +
                            std::to_string(in_uiIndex % 3) + "=value-" + std::to_string(in_uiIndex);
  (void)LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(input.data()), input.size());
}

} // namespace

int main(int argc, char** argv)
{
  (void)LLVMFuzzerInitialize(&argc, &argv);
  const unsigned kWarmUp = 200;
  const unsigned kRuns = 3000;
  for (unsigned i = 0; i < kWarmUp; ++i)
    runInput(i);
  const size_t before = heapInUse();
  for (unsigned i = kWarmUp; i < kWarmUp + kRuns; ++i)
    runInput(i);
  const size_t after = heapInUse();
  const size_t limit = 48 * 1024;
  std::printf("heap in use: %zu bytes after %u inputs, %zu after %u more\n", before, kWarmUp, after, kRuns);
  if (after > before + limit) {
    std::printf("grew by %zu bytes, more than %zu\n", after - before, limit);
    return 1;
  }
  return 0;
}
