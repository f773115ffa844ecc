// Capture file names from outside: the clean-up and refusal rules of the
// capture writer, and the backup name made from an accepted name.
// Input: the file name (bytes as they come).
#include "FuzzSupport.h"

#include <telvaro/PcapLogger.h>

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
  FuzzSupport::quietAndStrict();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  const std::string raw(reinterpret_cast<const char*>(data), size);
  const std::string name = Telvaro::PcapLoggerImpl::cleanFileName(raw.c_str());
  if (name.empty())
    return 0;
  // An accepted name stays one file name inside the capture folder.
  if (name.find('/') != std::string::npos || name.find("..") != std::string::npos ||
      name.find(' ') != std::string::npos || name.find('(') != std::string::npos ||
      name.find(')') != std::string::npos)
    FuzzSupport::invariantBroken();
  const std::string folder = "/logs/DChannelPcapFiles/";
  for (unsigned counter : {0u, 7u}) {
    const std::string backup = Telvaro::PcapLoggerImpl::backupName(folder + name, 31, 12, 2026, counter);
    if (backup.compare(0, folder.size(), folder) != 0 || backup.find('/', folder.size()) != std::string::npos ||
        backup.find("_backup_31_12_2026") == std::string::npos || backup == folder + name)
      FuzzSupport::invariantBroken();
  }
  return 0;
}
