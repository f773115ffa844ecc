// The stack handler's information-element work: an incoming SETUP or
// FACILITY into the call record, and the elements of an outgoing SETUP.
#include "TSoftHandler.h"

#include "CodeTables.h"
#include "LogHandler.h"

#include <CallerNameTool.h>

#include <algorithm>
#include <cstring>
#include <string>

// Logs only when pLog is set, so these functions also run without a logger; the do-while lets the
// macro stand as one statement after an if.
#define PLOG(...) \
    do { \
        if (pLog) pLog->printL(__VA_ARGS__); \
    } while (0)

namespace {

// Digits of a number element from content octet in_uiFirst on, through the
// IA5 table, at most in_uiMax of them.
int collectDigits(const PSTN::ISDN::IE& in_ie, unsigned long in_ulFirst, char* out_sz, int in_iMax) {
    // Writes at most in_iMax characters plus a terminator, so out_sz needs in_iMax + 1 bytes; the
    // count returned leaves out the terminator. Example: a 6-octet element read from octet 2 gives
    // 4 characters.
    int n = 0;
    for (unsigned long i = in_ulFirst; i < in_ie.getLength() && n < in_iMax; ++i)
        out_sz[n++] = ia5Char(in_ie.getOctet(i));
    out_sz[n] = '\0';
    return n;
}

} // namespace

// Takes the ISDN message out of a stack event and decodes it with the message overload. A null
// event, or one without a message, is logged and gives false, and the call is not touched.
bool TSoftHandler::getIeInfo(const Telvaro::ZurediduStackEventHandle& in_event, KpridCall* io_pCall) {
    Telvaro::CountedObjPtr<PSTN::ISDN::Message> pMessage;
    if (in_event.isNull() || !in_event->getIsdnMessage(pMessage) || pMessage.isNull()) {
        PLOG(logTypeError, 0, "Isdn message is null\n");
        return false;
    }
    return getIeInfo(*pMessage, io_pCall);
}

// Walks every element of the message and copies what it recognises into the call; other ids are
// only logged at verbose level. Each field is set only when the element is long enough to hold it,
// so a short element leaves the call's earlier value. Returns false only for a null call.
bool TSoftHandler::getIeInfo(const PSTN::ISDN::Message& in_message, KpridCall* io_pCall) {
    if (io_pCall == nullptr) return false;
    for (const PSTN::ISDN::IEPtr& pIE : in_message.getIEs()) {
        if (pIE.isNull()) continue;
        const PSTN::ISDN::IE& ie = *pIE;
        const unsigned long ulLength = ie.getLength();
        switch (ie.getID()) {
        case 0x04:
            // Each value keeps the low five bits of its octet and drops the top three.
            if (ulLength >= 1) io_pCall->bcTransferCap = ie.getOctet(0) & 0x1F;
            if (ulLength >= 2) io_pCall->bcTransferRate = ie.getOctet(1) & 0x1F;
            if (ulLength > 2) io_pCall->bcL1Prot = ie.getOctet(2) & 0x1F;
            break;
        case 0x1C:
        case 0x28: {
            std::string strName;
            // Both ids are decoded as a caller name. A leading octet with its top bit set is
            // dropped, the name is cut at its first NUL, and a terminated copy is handed over with
            // the length before the terminator.
            if (Telvaro::KorvaniISDNCallerNameTool::decode(ie, strName)) {
                if (!strName.empty() && (static_cast<unsigned char>(strName[0]) & 0x80)) strName.erase(0, 1);
                const size_t nul = strName.find('\0');
                if (nul != std::string::npos) strName.resize(nul);
                std::vector<char> buf(strName.begin(), strName.end());
                buf.push_back('\0');
                io_pCall->setCallingName(buf.data(), static_cast<int>(strName.size()));
            } else {
                PLOG(logTypeError, 0, "Could not decode caller name from Dislay or Facility IE's\n");
            }
            break;
        }
        case 0x37:
            // Decoded only when at least one octet follows the first and the first octet's low
            // five bits are 4; bits 5-7 of that octet choose the digit encoding.
            if (ulLength > 1 && (ie.getOctet(0) & 0x1F) == 4) {
                const int iEncoding = (ie.getOctet(0) >> 5) & 7;
                int iNumber = 0;
                // Encodings 0 and 1 take two digits per octet, low nibble first; encoding 2 takes
                // one ASCII digit per octet; any other encoding adds nothing. Example: octets 0x21
                // 0x43 give 1234. Reading stops once the value reaches 10000000.
                for (unsigned long i = 1; i < ulLength && iNumber < 10000000; ++i) {
                    const unsigned char o = ie.getOctet(i);
                    if (iEncoding == 0 || iEncoding == 1) {
                        iNumber = iNumber * 10 + (o & 0x0F);
                        iNumber = iNumber * 10 + ((o >> 4) & 0x0F);
                    } else if (iEncoding == 2) {
                        iNumber = iNumber * 10 + (o - '0');
                    }
                }
                io_pCall->setAni2(iNumber);
            }
            break;
        case 0x6C:
        case 0x74: {
            // One branch serves both ids: b6C picks the calling fields and an 81-digit limit,
            // otherwise the rdnis fields and a 31-digit limit.
            if (ulLength < 1) break;
            const unsigned char o3 = ie.getOctet(0);
            unsigned long ulFirst = 1;
            const bool b6C = ie.getID() == 0x6C;
            (b6C ? io_pCall->callingTon : io_pCall->rdnisTon) = (o3 >> 4) & 7;
            (b6C ? io_pCall->callingNpi : io_pCall->rdnisNpi) = o3 & 0x0F;
            // A clear top bit in the first octet means a second octet follows, with presentation
            // in bits 5-6 and screening in bits 0-1, and the digits start one octet later.
            // Example: first octet 0x21 gives type 2 and plan 1, octet 1 gives presentation and
            // screening, and the digits start at octet 2.
            if (!(o3 & 0x80) && ulLength >= 2) {
                const unsigned char o3a = ie.getOctet(1);
                (b6C ? io_pCall->callingPresentation : io_pCall->rdnisPresentation) = (o3a >> 5) & 3;
                (b6C ? io_pCall->callingScreening : io_pCall->rdnisScreening) = o3a & 3;
                ulFirst = 2;
            }
            if (b6C) {
                char sz[82];
                const int n = collectDigits(ie, ulFirst, sz, 81);
                io_pCall->setCallingNumber(sz, n);
            } else {
                char sz[32];
                const int n = collectDigits(ie, ulFirst, sz, 31);
                io_pCall->setRdnis(sz, n);
            }
            break;
        }
        case 0x70:
            if (ulLength >= 1) {
                io_pCall->calledTon = (ie.getOctet(0) >> 4) & 7;
                io_pCall->calledNpi = ie.getOctet(0) & 0x0F;
            }
            break;
        default:
            PLOG(logTypeVerbose, 9, "Not decoding IE:%d\n", ie.getID());
            break;
        }
    }
    return true;
}

// Builds an element of in_uiCodeset and in_uiIeId from in_contents and appends it to io_parms.
// Empty contents, a failed factory call, or an id already in m_vecIE each log and return false
// with io_parms unchanged, so each id appears at most once.
bool TSoftHandler::addNewIeInfo(Telvaro::ZurediduStack::ConnectRequestParms& io_parms, unsigned int in_uiCodeset,
                                unsigned int in_uiIeId, std::vector<unsigned char> in_contents) {
    if (in_contents.empty()) {
        PLOG(logTypeError, 0, "Failed to create new IE (%s)\n", getCode2Txt(static_cast<int>(in_uiIeId), dcodQ931IEIDTable));
        return false;
    }
    unsigned char* pContents = in_contents.data();
    PSTN::ISDN::IE* pRaw = PSTN::ISDN::InformationElementFactory::getNewInformationElement(
        in_uiCodeset, static_cast<unsigned char>(in_uiIeId), in_contents.size(), pContents, false);
    if (pRaw == nullptr) {
        PLOG(logTypeError, 0, "Failed to create new IE (%s)\n", getCode2Txt(static_cast<int>(in_uiIeId), dcodQ931IEIDTable));
        return false;
    }
    PSTN::ISDN::IEPtr pIE(pRaw);
    const auto it = std::find_if(io_parms.m_vecIE.begin(), io_parms.m_vecIE.end(),
                                 PSTN::ISDN::PSTNISDNInformationElementBaseImpl::IdentifierPredicate(
                                     static_cast<unsigned char>(in_uiIeId)));
    if (it != io_parms.m_vecIE.end()) {
        PLOG(logTypeError, 0, "Error trying to insert IE more than once\n");
        return false;
    }
    io_parms.m_vecIE.push_back(pIE);
    return true;
}

// Fills io_parms with the SETUP elements of a call that has a requested B-channel on a span, and
// fails without one. Span settings that are not negative override the call's own type, plan and
// bearer values before the elements are built, so the call keeps those values afterwards. The
// first element that fails stops the build and returns false, and the elements already added stay
// in io_parms.
bool TSoftHandler::setIeInfo(Telvaro::ZurediduStack::ConnectRequestParms& io_parms, KpridCall* in_pCall) {
    if (in_pCall == nullptr || in_pCall->reqBChan == nullptr || in_pCall->reqBChan->getSpan() == nullptr) return false;
    const Span* pSpan = in_pCall->reqBChan->getSpan();
    if (pSpan->calledTon >= 0) in_pCall->calledTon = static_cast<uint8_t>(pSpan->calledTon);
    if (pSpan->calledNpi >= 0) in_pCall->calledNpi = static_cast<uint8_t>(pSpan->calledNpi);
    if (pSpan->callingTon >= 0) in_pCall->callingTon = static_cast<uint8_t>(pSpan->callingTon);
    if (pSpan->callingNpi >= 0) in_pCall->callingNpi = static_cast<uint8_t>(pSpan->callingNpi);
    if (pSpan->bcTransferCap >= 0) in_pCall->bcTransferCap = static_cast<uint8_t>(pSpan->bcTransferCap);
    if (pSpan->bcL1Prot >= 0) in_pCall->bcL1Prot = static_cast<uint8_t>(pSpan->bcL1Prot);

    // Appends the characters as raw octets, with no terminator.
    auto digits = [](const char* in_sz, int in_iCount, std::vector<unsigned char>& io_v) {
        io_v.insert(io_v.end(), in_sz, in_sz + in_iCount);
    };
    if (in_pCall->getCalledNumberCnt() > 0) {
        // One octet: top bit set, type in bits 4-6, plan in bits 0-3. Example: type 2 and plan 1
        // give 0xA1, then the digits.
        std::vector<unsigned char> v{static_cast<unsigned char>(0x80 | (in_pCall->calledTon & 7) << 4 | (in_pCall->calledNpi & 0x0F))};
        digits(in_pCall->getCalledNumber(), in_pCall->getCalledNumberCnt(), v);
        if (!addNewIeInfo(io_parms, 0, 0x70, v)) {
            PLOG(logTypeError, 0, "Failed to add Called Party IE\n");
            return false;
        }
    }
    if (in_pCall->getCallingNumberCnt() > 0) {
        // The first octet keeps its top bit clear, so the second octet, with presentation and
        // screening, is read as its extension.
        std::vector<unsigned char> v{
            static_cast<unsigned char>((in_pCall->callingTon & 7) << 4 | (in_pCall->callingNpi & 0x0F)),
            static_cast<unsigned char>(0x80 | (in_pCall->callingPresentation & 3) << 5 | (in_pCall->callingScreening & 3))};
        digits(in_pCall->getCallingNumber(), in_pCall->getCallingNumberCnt(), v);
        if (!addNewIeInfo(io_parms, 0, 0x6C, v)) {
            PLOG(logTypeError, 0, "Failed to add Calling Party IE\n");
            return false;
        }
    }
    if (in_pCall->getCallingNameCnt() > 0) {
        // The name is left out on switch type 1, on switch type 4 with signalling 1, or when the
        // span disables the display element; otherwise it goes in codeset 6 under id 0x28.
        if (pSpan->getSwitchType() == 1 || (pSpan->getSwitchType() == 4 && pSpan->getSignalling() == 1) ||
            pSpan->disableDisplayIe) {
            PLOG(logTypeVerbose, 7, "Ignoring Calling Name\n");
        } else {
            std::vector<unsigned char> v;
            digits(in_pCall->getCallingName(), in_pCall->getCallingNameCnt(), v);
            if (!addNewIeInfo(io_parms, 6, 0x28, v)) {
                PLOG(logTypeError, 0, "Failed to add Calling Name IE\n");
                return false;
            }
        }
    }
    {
        // Always added, built from the transfer capability, rate and layer-1 protocol the call
        // holds at this point, after the span overrides above.
        std::vector<unsigned char> v{static_cast<unsigned char>(0x80 | (in_pCall->bcTransferCap & 0x1F)),
                                     static_cast<unsigned char>(0x80 | (in_pCall->bcTransferRate & 0x1F)),
                                     static_cast<unsigned char>(0xA0 | (in_pCall->bcL1Prot & 0x1F))};
        if (!addNewIeInfo(io_parms, 0, 0x04, v)) {
            PLOG(logTypeError, 0, "Failed to add Bearer Cap IE\n");
            return false;
        }
    }
    if (pSpan->getSendProgressIndicator()) {
        if (!addNewIeInfo(io_parms, 0, 0x1E, {0x80, 0x03})) {
            PLOG(logTypeError, 0, "Failed to Progress Ind IE\n");
            return false;
        }
    }
    // Three octets come before the digits: type and plan, presentation and screening, then the
    // reason. The id in codeset 6 is 0x73 on switch type 2, otherwise 0x74.
    if (in_pCall->getRdnisCnt() > 0) {
        std::vector<unsigned char> v{
            static_cast<unsigned char>((in_pCall->rdnisTon & 7) << 4 | (in_pCall->rdnisNpi & 0x0F)),
            static_cast<unsigned char>((in_pCall->rdnisPresentation & 3) << 5 | (in_pCall->rdnisScreening & 3)),
            static_cast<unsigned char>(0x80 | (in_pCall->rdnisReason & 0x0F))};
        digits(in_pCall->getRdnis(), in_pCall->getRdnisCnt(), v);
        if (!addNewIeInfo(io_parms, 6, pSpan->getSwitchType() == 2 ? 0x73 : 0x74, v)) {
            PLOG(logTypeError, 0, "Failed to add RDNIS IE\n");
            return false;
        }
    }
    // Elements were added in this code's fixed order; the library's comparison predicate puts the
    // request's elements in the order it defines.
    if (!io_parms.m_vecIE.empty())
        std::sort(io_parms.m_vecIE.begin(), io_parms.m_vecIE.end(),
                  PSTN::ISDN::PSTNISDNInformationElementBaseImpl::ComparisonPredicate());
    return true;
}

// Sends the SETUP on the stack channel that matches in_uiTSoftId and in_uiChannel. If building the
// elements fails, that is only logged: the request still goes to the stack with whatever elements
// were added.
bool TSoftHandler::sendConnectRequest(KpridCall* io_pCall, unsigned int in_uiTSoftId, unsigned int in_uiChannel) {
    if (io_pCall == nullptr) return false;
    Telvaro::ZurediduStack::ConnectRequestParms parms;
    parms.m_usChanType = getTSoftChanType(static_cast<unsigned char>(in_uiTSoftId), static_cast<unsigned char>(in_uiChannel));
    parms.m_usConnId = 0;
    if (!setIeInfo(parms, io_pCall)) PLOG(logTypeError, 0, "s%dc%d Failed to set IE's\n", in_uiTSoftId, in_uiChannel);
    const bool bSent = m_pStack->connectRequest(parms);
    if (!bSent) PLOG(logTypeError, 0, "s%dc%d Failed to send CONNECT RQ\n", in_uiTSoftId, in_uiChannel);
    if (parms.m_usConnId == 0xFFFF) PLOG(logTypeError, 0, "Invalid T-Soft ID assigned (%d)\n", 0xFFFF);
    // The call takes whatever id the stack left in parms, even 0 or 0xFFFF.
    io_pCall->tsoftId = parms.m_usConnId;
    // A connection id handed out means the stack has the call, whatever the
    // send reported: its events will follow.
    return parms.m_usConnId != 0 && parms.m_usConnId != 0xFFFF;
}
