// The ISDN caller-name decoder: the input is the contents of a Facility
// element (at most 255 octets, the element's limit); every name it yields
// is encoded again and must decode to itself.  The same octets are also
// read as a Display element.
//
// The decoder reports a malformed element's header through the foundation's
// assertion (an ERROR line, then false), as its callers expect, so this
// target leaves assertions non-fatal: only crashes, sanitizer reports and a
// broken round trip are findings.
#include "FuzzSupport.h"

#include <CallerNameTool.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
  log4cplus::Logger::getRoot().setLogLevel(log4cplus::OFF_LOG_LEVEL);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* in_pData, size_t in_szSize)
{
  const size_t szLength = in_szSize > 255 ? 255 : in_szSize;
  unsigned char* pContents = szLength ? const_cast<unsigned char*>(in_pData) : nullptr;
  for (unsigned char ucId : {0x1C, 0x28}) {
    std::unique_ptr<PSTN::ISDN::IE> pIE(
        PSTN::ISDN::InformationElementFactory::getNewInformationElement(0, ucId, szLength, pContents, false));
    if (!pIE) FuzzSupport::invariantBroken();
    std::string strName;
    const bool bDecoded = Telvaro::KorvaniISDNCallerNameTool::decode(*pIE, strName);
    if (!bDecoded || ucId != 0x1C || strName.find('\0') != std::string::npos) continue;
    std::vector<unsigned char> contents;
    if (!Telvaro::KorvaniISDNCallerNameTool::encode(strName.c_str(), contents)) FuzzSupport::invariantBroken();
    if (contents.size() > 255) continue;
    unsigned char* pEncoded = contents.data();
    std::unique_ptr<PSTN::ISDN::IE> pAgain(
        PSTN::ISDN::InformationElementFactory::getNewInformationElement(0, 0x1C, contents.size(), pEncoded, false));
    std::string strAgain;
    if (!pAgain || !Telvaro::KorvaniISDNCallerNameTool::decode(*pAgain, strAgain) || strAgain != strName)
      FuzzSupport::invariantBroken();
  }
  return 0;
}
