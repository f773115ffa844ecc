// ISDN information elements and messages.
#include <pstn/IsdnMessage.h>

#include <telvaro/Assertion.h>

#include <cstdio>

namespace PSTN {
namespace ISDN {

namespace {

// Writes each octet as two lower-case hex digits separated by single spaces, so {0x81, 0x0a} gives
// "81 0a". szHex holds the two digits and the terminator.
void writeOctets(std::ostream& out, const unsigned char* in_p, std::size_t in_sz) {
    char szHex[4];
    for (std::size_t i = 0; i < in_sz; ++i) {
        std::snprintf(szHex, sizeof(szHex), "%02x", in_p[i]);
        out << (i == 0 ? "" : " ") << szHex;
    }
}

} // namespace

// Copies the contents, so the element does not depend on the caller's buffer. A null pointer or
// zero length gives an empty element.
PSTNISDNInformationElementBaseImpl::PSTNISDNInformationElementBaseImpl(unsigned int in_uiCodeset,
                                                                       unsigned char in_ucId,
                                                                       const unsigned char* in_pContents,
                                                                       unsigned long in_ulLength)
    : m_uiCodeset(in_uiCodeset), m_ucId(in_ucId) {
    if (in_pContents != nullptr && in_ulLength != 0) m_vecContents.assign(in_pContents, in_pContents + in_ulLength);
}

PSTNISDNInformationElementBaseImpl::~PSTNISDNInformationElementBaseImpl() {}

// An index past the end trips the assertion, and if execution continues it returns 0.
unsigned char PSTNISDNInformationElementBaseImpl::getOctet(unsigned long in_ulIndex) const {
    if (in_ulIndex >= m_vecContents.size()) {
        TELVARO_ASSERT(in_ulIndex < m_vecContents.size());
        return 0;
    }
    return m_vecContents[in_ulIndex];
}

// Prints, for example, "IE(codeset=0, id=0x04, len=2: 80 90)". The octets follow the colon only
// when there are contents.
std::ostream& PSTNISDNInformationElementBaseImpl::write(std::ostream& out) const {
    char szId[8];
    std::snprintf(szId, sizeof(szId), "0x%02x", m_ucId);
    out << "IE(codeset=" << m_uiCodeset << ", id=" << szId << ", len=" << m_vecContents.size();
    if (!m_vecContents.empty()) {
        out << ": ";
        writeOctets(out, m_vecContents.data(), m_vecContents.size());
    }
    return out << ")";
}

// Orders elements by codeset, then by ID. Equal keys answer false, so the predicate stays a strict
// weak ordering.
bool PSTNISDNInformationElementBaseImpl::ComparisonPredicate::operator()(const IEPtr& in_a, const IEPtr& in_b) const {
    if (in_a->getCodeset() != in_b->getCodeset()) return in_a->getCodeset() < in_b->getCodeset();
    if (in_a->getID() != in_b->getID()) return in_a->getID() < in_b->getID();
    // The standard algorithms compare an element with itself; only two
    // distinct elements with the same key are a fault.
    TELVARO_ASSERT(in_a.get() == in_b.get());
    return false;
}

IE* InformationElementFactory::getNewInformationElement(unsigned int in_uiCodeset, unsigned char in_ucId,
                                                        unsigned long in_ulLength,
                                                        unsigned char* const& in_pContents, bool) {
    // Refuses a codeset or length above the class limits, and a null buffer with a non-zero
    // length. A null buffer of length 0 yields an empty element.
    if (in_uiCodeset > PSTNISDNInformationElementBaseImpl::MAX_CODESET ||
        in_ulLength > PSTNISDNInformationElementBaseImpl::MAX_LENGTH || (in_pContents == nullptr && in_ulLength != 0)) {
        return nullptr;
    }
    return new PSTNISDNInformationElementBaseImpl(in_uiCodeset, in_ucId, in_pContents, in_ulLength);
}

Message::Message(const unsigned char* in_pOctets, unsigned long in_ulLength)
    : m_ucPd(0), m_uiCrLength(0), m_ulCr(0), m_bCrFlag(false), m_ucType(0) {
    parse(in_pOctets, in_ulLength);
}

Message::~Message() {}

// Reads the octets in order: protocol discriminator, a call-reference length in the low four bits,
// that many call-reference octets, the message type, then elements. On an error it keeps
// everything read so far and stores the reason in m_strError.
void Message::parse(const unsigned char* in_p, unsigned long in_ulLength) {
    if (in_p == nullptr || in_ulLength < 3) {
        m_strError = "message shorter than its header";
        return;
    }
    unsigned long ul = 0;
    m_ucPd = in_p[ul++];
    m_uiCrLength = in_p[ul++] & 0x0F;
    // The + 1 reserves the message-type octet: a length of 2 in a 4-octet message gives 2 + 2 + 1
    // = 5 > 4, which is refused.
    if (ul + m_uiCrLength + 1 > in_ulLength) {
        m_strError = "call reference longer than the message";
        return;
    }
    // Caps the length so the accumulation below fits in an unsigned long.
    if (m_uiCrLength > sizeof(unsigned long)) {
        m_strError = "call reference longer than " + std::to_string(sizeof(unsigned long)) + " octets";
        return;
    }
    for (unsigned int ui = 0; ui < m_uiCrLength; ++ui) {
        unsigned char uc = in_p[ul++];
        // The top bit of the first octet is the flag, not part of the value: octets 0x81 0x02 give
        // the flag set and reference 0x0102.
        if (ui == 0) {
            m_bCrFlag = (uc & 0x80) != 0;
            uc &= 0x7F;
        }
        m_ulCr = m_ulCr << 8 | uc;
    }
    m_ucType = in_p[ul++];
    unsigned int uiLocked = 0;
    // Each element starts with a shift octet, a single-octet element with its top bit set, or an
    // ID followed by a length octet and that many contents.
    while (ul < in_ulLength) {
        const unsigned char ucId = in_p[ul++];
        unsigned int uiCodeset = uiLocked;
        // For 0x90 to 0x9F the low three bits name a codeset. With bit 3 clear, as in 0x95,
        // codeset 5 applies to all later elements. With it set, as in 0x9D, codeset 5 applies to
        // the next element only.
        if ((ucId & 0xF0) == 0x90) {  // shift
            const unsigned int uiNew = ucId & 0x07;
            if ((ucId & 0x08) == 0) {
                uiLocked = uiNew;
                continue;
            }
            // Non-locking: the next element only.
            if (ul >= in_ulLength) {
                m_strError = "non-locking shift at the end of the message";
                return;
            }
            uiCodeset = uiNew;
            const unsigned char ucNext = in_p[ul++];
            if ((ucNext & 0x80) != 0) {
                m_vecIEs.push_back(IEPtr(new PSTNISDNInformationElementBaseImpl(uiCodeset, ucNext, nullptr, 0)));
                continue;
            }
            // Checks that the length octet exists and that the contents fit before reading either.
            if (ul >= in_ulLength || ul + 1 + in_p[ul] > in_ulLength) {
                m_strError = "element longer than the message";
                return;
            }
            const unsigned char ucLen = in_p[ul++];
            m_vecIEs.push_back(IEPtr(new PSTNISDNInformationElementBaseImpl(uiCodeset, ucNext, in_p + ul, ucLen)));
            ul += ucLen;
            continue;
        }
        if ((ucId & 0x80) != 0) {
            m_vecIEs.push_back(IEPtr(new PSTNISDNInformationElementBaseImpl(uiCodeset, ucId, nullptr, 0)));
            continue;
        }
        if (ul >= in_ulLength) {
            m_strError = "element without its length octet";
            return;
        }
        const unsigned char ucLen = in_p[ul++];
        // At ul = 10 with length 4 in a 13-octet message, 14 > 13 is refused.
        if (ul + ucLen > in_ulLength) {
            m_strError = "element longer than the message";
            return;
        }
        m_vecIEs.push_back(IEPtr(new PSTNISDNInformationElementBaseImpl(uiCodeset, ucId, in_p + ul, ucLen)));
        ul += ucLen;
    }
}

// Returns the first element matching both codeset and ID, or a null IEPtr when none matches.
IEPtr Message::findIE(unsigned int in_uiCodeset, unsigned char in_ucId) const {
    for (const IEPtr& p : m_vecIEs) {
        if (p->getCodeset() == in_uiCodeset && p->getID() == in_ucId) return p;
    }
    return IEPtr();
}

std::ostream& Message::write(std::ostream& out) const {
    char szBuf[16];
    std::snprintf(szBuf, sizeof(szBuf), "0x%02x", m_ucType);
    // The call reference is printed as value/flag, for example "cr=258/1".
    out << "Message(type=" << szBuf << ", cr=" << m_ulCr << (m_bCrFlag ? "/1" : "/0") << ", " << m_vecIEs.size()
        << " IEs";
    for (const IEPtr& p : m_vecIEs) {
        out << " ";
        p->write(out);
    }
    // The error is appended after the elements, so a message that failed partway shows what was
    // read before the error.
    if (!isValid()) out << ", error: " << m_strError;
    return out << ")";
}

} // namespace ISDN
} // namespace PSTN
