// Test simulator configuration files: the input is the file's text, read
// as the simulator reads it in master mode.  Whatever is read must be a
// list of entries within the simulator's bound on channel tests.
#include "FuzzSupport.h"

#include <telvaro/TestSimulator.h>

#include <cstdint>
#include <sstream>
#include <string>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
  FuzzSupport::quietAndStrict();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* in_pData, size_t in_szSize)
{
  std::istringstream in(std::string(reinterpret_cast<const char*>(in_pData), in_szSize));
  Telvaro::TestSimulator::TestConfig config;
  const bool bRead = config.read(in);
  if (bRead && config.m_vEntries.empty()) FuzzSupport::invariantBroken();
  std::uint64_t uiChannelTests = 0;
  for (const auto& entry : config.m_vEntries) {
    if (entry.m_strScript.empty()) FuzzSupport::invariantBroken();
    if (entry.m_uiRuns != 0) uiChannelTests += entry.m_uiInstances;
  }
  if (uiChannelTests > 100000) FuzzSupport::invariantBroken();
  return 0;
}
