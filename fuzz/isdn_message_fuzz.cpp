// Q.931 messages of the PSTN library (PSTN::ISDN::Message) from arbitrary
// octets: every length and shift is checked against the octets present;
// the elements read are consistent with the input.
#include <pstn/IsdnMessage.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* in_pData, size_t in_szSize) {
    const PSTN::ISDN::Message msg(in_pData, static_cast<unsigned long>(in_szSize));
    unsigned long ulContents = 0;
    for (const PSTN::ISDN::IEPtr& p : msg.getIEs()) {
        if (p->getCodeset() > 7) std::abort();
        const unsigned long ulLength = p->getLength();
        ulContents += ulLength;
        if (ulLength != 0) {
            const unsigned char* pContents = p->getData();
            if (pContents == nullptr || pContents[ulLength - 1] != p->getOctet(ulLength - 1)) std::abort();
        }
    }
    if (ulContents > in_szSize) std::abort();
    std::ostringstream out;
    msg.write(out);
    return 0;
}
