// libvoxmantle-pstn: ISDN information elements and messages (the part the
// daemon and the caller-name decoder use).
//
//   IE                                 one information element (codeset,
//                                      identifier, content octets)
//   InformationElementFactory          makes an element from its parts
//   Message                            a Q.931 message parsed from octets:
//                                      header and its elements in order
//   PSTNISDNInformationElementBaseImpl the element class, with the sort and
//                                      search predicates
//
// Octets come from the line: every length is checked against the octets
// actually there; a message that does not parse keeps the elements read so
// far and says where it stopped.
#ifndef PSTN_ISDNMESSAGE_H
#define PSTN_ISDNMESSAGE_H

#include <telvaro/CountedObjPtr.h>
#include <telvaro/Object.h>
#include <telvaro/ReferenceCount.h>

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

namespace PSTN {
namespace ISDN {

class IE : public Telvaro::OutputStreamable {
public:
    ~IE() override {}
    // Codeset 0..7.
    virtual unsigned int getCodeset() const = 0;
    // The identifier octet.
    virtual unsigned char getID() const = 0;
    // Number of content octets (0 for a single-octet element).
    virtual unsigned long getLength() const = 0;
    // Content octet in_ulIndex (0: the octet after the length octet); 0 and
    // an assertion failure past the end.
    virtual unsigned char getOctet(unsigned long in_ulIndex) const = 0;
    // The content octets (null when there are none).
    virtual const unsigned char* getData() const = 0;
};

typedef Telvaro::CountedObjPtr<IE, Telvaro::ReferenceCount> IEPtr;

class PSTNISDNInformationElementBaseImpl : public IE {
public:
    enum { MAX_CODESET = 7, MAX_LENGTH = 255 };

    PSTNISDNInformationElementBaseImpl(unsigned int in_uiCodeset, unsigned char in_ucId,
                                       const unsigned char* in_pContents, unsigned long in_ulLength);
    ~PSTNISDNInformationElementBaseImpl() override;

    unsigned int getCodeset() const override { return m_uiCodeset; }
    unsigned char getID() const override { return m_ucId; }
    unsigned long getLength() const override { return static_cast<unsigned long>(m_vecContents.size()); }
    unsigned char getOctet(unsigned long in_ulIndex) const override;
    const unsigned char* getData() const override { return m_vecContents.empty() ? nullptr : m_vecContents.data(); }
    // "IE(codeset=0, id=0x6c, len=3: 00 81 31)"
    std::ostream& write(std::ostream& out) const override;

    // Orders by codeset, then identifier; two elements with the same codeset
    // and identifier fail an assertion and compare as not less.
    struct ComparisonPredicate {
        bool operator()(const IEPtr& in_a, const IEPtr& in_b) const;
    };
    // Matches an element with the given identifier.
    struct IdentifierPredicate {
        explicit IdentifierPredicate(unsigned char in_ucId) : m_ucId(in_ucId) {}
        bool operator()(const IEPtr& in_p) const { return !in_p.isNull() && in_p->getID() == m_ucId; }
        unsigned char m_ucId;
    };

private:
    unsigned int m_uiCodeset;
    unsigned char m_ucId;
    std::vector<unsigned char> m_vecContents;
};

class InformationElementFactory {
public:
    // A new element (the caller owns it) of that codeset and identifier with
    // in_ulLength content octets; null for a codeset above 7, more than 255
    // octets, or a null pointer with octets to read.  The flag is not used.
    static IE* getNewInformationElement(unsigned int in_uiCodeset, unsigned char in_ucId,
                                        unsigned long in_ulLength, unsigned char* const& in_pContents,
                                        bool in_bFlag);
};

class Message : public Telvaro::OutputStreamable {
public:
    typedef std::vector<IEPtr> IEVector;

    // Parses in_ulLength octets of a layer-3 message: protocol
    // discriminator, call reference (length octet and up to 15 value
    // octets; the flag is the top bit of the first one), message type,
    // then the elements.  Shift elements (0x9x) switch codesets as Q.931
    // says (locking for bit 4 clear, one element only for it set) and are
    // not listed; other single-octet elements (top bit set) are listed
    // with no contents.
    Message(const unsigned char* in_pOctets, unsigned long in_ulLength);
    ~Message() override;

    // False when the octets did not parse to the end; getError() says why
    // and the elements before the fault are kept.
    bool isValid() const { return m_strError.empty(); }
    const std::string& getError() const { return m_strError; }

    unsigned char getProtocolDiscriminator() const { return m_ucPd; }
    unsigned int getCallReferenceLength() const { return m_uiCrLength; }
    // The call reference value without its flag.
    unsigned long getCallReference() const { return m_ulCr; }
    bool getCallReferenceFlag() const { return m_bCrFlag; }
    // Inverts the call-reference flag (a message read as the peer sent it,
    // turned to our side's view).
    void complementCallRefFlag() { m_bCrFlag = !m_bCrFlag; }
    unsigned char getMessageType() const { return m_ucType; }
    const IEVector& getIEs() const { return m_vecIEs; }
    // The first element of that codeset and identifier; null when none.
    IEPtr findIE(unsigned int in_uiCodeset, unsigned char in_ucId) const;
    std::ostream& write(std::ostream& out) const override;

private:
    void parse(const unsigned char* in_pOctets, unsigned long in_ulLength);

    unsigned char m_ucPd;
    unsigned int m_uiCrLength;
    unsigned long m_ulCr;
    bool m_bCrFlag;
    unsigned char m_ucType;
    IEVector m_vecIEs;
    std::string m_strError;
};

typedef Telvaro::CountedObjPtr<Message, Telvaro::ReferenceCount> MessagePtr;

} // namespace ISDN
} // namespace PSTN

#endif
