// ISDN information elements and messages of the PSTN library.
#include <pstn/IsdnMessage.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <sstream>
#include <vector>

using namespace PSTN::ISDN;

namespace {

typedef std::vector<unsigned char> Bytes;

Message parse(const Bytes& in_bytes) {
    return Message(in_bytes.data(), static_cast<unsigned long>(in_bytes.size()));
}

} // namespace

// Checks the header fields and that elements are kept in wire order: index 2 is the third element
// given, the calling number. getOctet counts from 0 within the element's contents, so octet 2 is
// the first digit, and getData covers all four content octets.
TEST(IsdnMessageTest, SetupWithElementsInOrder) {
    // SETUP, call reference 2 octets 0x0001 from the originating side,
    // bearer capability, channel id, calling number, display.
    const Bytes bytes = {0x08, 0x02, 0x00, 0x01, 0x05, 0x04, 0x03, 0x80, 0x90, 0xa2, 0x18, 0x03, 0xa9, 0x83,
                         0x81, 0x6c, 0x04, 0x00, 0x81, '3', '1', 0x28, 0x03, 'B', 'o', 'b'};
    const Message msg = parse(bytes);
    ASSERT_TRUE(msg.isValid()) << msg.getError();
    EXPECT_EQ(0x08, msg.getProtocolDiscriminator());
    EXPECT_EQ(2u, msg.getCallReferenceLength());
    EXPECT_EQ(1ul, msg.getCallReference());
    EXPECT_FALSE(msg.getCallReferenceFlag());
    EXPECT_EQ(0x05, msg.getMessageType());
    ASSERT_EQ(4u, msg.getIEs().size());
    const IEPtr& pCalling = msg.getIEs()[2];
    EXPECT_EQ(0x6C, pCalling->getID());
    EXPECT_EQ(0u, pCalling->getCodeset());
    ASSERT_EQ(4ul, pCalling->getLength());
    EXPECT_EQ('3', pCalling->getOctet(2));
    EXPECT_EQ(0, std::memcmp(pCalling->getData(), "\x00\x81" "31", 4));
    EXPECT_EQ('B', msg.findIE(0, 0x28)->getOctet(0));
    // The display is found under codeset 0 but not under codeset 6, so findIE matches on both the
    // codeset and the id.
    EXPECT_TRUE(msg.findIE(6, 0x28).isNull());
}

// The assertions show the shift rules. A locking shift applies to every later element. A
// non-locking shift applies only to the next element, after which the codeset returns to the
// locked one, not to 0. The shift octets themselves are not kept as elements: four remain.
TEST(IsdnMessageTest, ShiftsChangeTheCodeset) {
    // Locking shift to 6 then a display; non-locking shift to 5 for one
    // element; a single-octet element (sending complete, 0xa1).
    const Bytes bytes = {0x08, 0x02, 0x80, 0x05, 0x45, 0x96, 0x28, 0x01, 'x', 0x9d, 0x70, 0x01, '1',
                         0x28, 0x01, 'y', 0xa1};
    const Message msg = parse(bytes);
    ASSERT_TRUE(msg.isValid()) << msg.getError();
    EXPECT_TRUE(msg.getCallReferenceFlag());
    EXPECT_EQ(5ul, msg.getCallReference());
    ASSERT_EQ(4u, msg.getIEs().size());
    EXPECT_EQ(6u, msg.getIEs()[0]->getCodeset());
    EXPECT_EQ(5u, msg.getIEs()[1]->getCodeset());
    EXPECT_EQ(6u, msg.getIEs()[2]->getCodeset());  // back to the locked codeset
    EXPECT_EQ(0xA1, msg.getIEs()[3]->getID());
    EXPECT_EQ(0ul, msg.getIEs()[3]->getLength());
    // A single-octet element has no contents, so its length is 0 and its data pointer is null
    // rather than pointing into the message.
    EXPECT_EQ(nullptr, msg.getIEs()[3]->getData());
}

// Each input is cut or overruns at a different point. The message must be invalid with a non-empty
// error, and any element parsed before the fault is kept. Only the "element length past the end"
// case has a complete element before the bad one, so it keeps 1.
TEST(IsdnMessageTest, LengthsPastTheEndAreRefusedAndEarlierElementsKept) {
    struct Case {
        const char* name;
        Bytes bytes;
        std::size_t elements;
    };
    // With the empty vector, data() may be null, so the Message gets zero length and possibly a
    // null pointer; it must be refused either way.
    const Case cases[] = {
        {"empty", {}, 0},
        {"header cut", {0x08, 0x02}, 0},
        {"call reference longer than the message", {0x08, 0x0F, 0x01, 0x02}, 0},
        {"element length past the end", {0x08, 0x01, 0x01, 0x05, 0x04, 0x01, 0x80, 0x6c, 0x09, 0x00}, 1},
        {"element without length", {0x08, 0x01, 0x01, 0x05, 0x18}, 0},
        {"non-locking shift at the end", {0x08, 0x01, 0x01, 0x05, 0x9e}, 0},
        {"shifted element past the end", {0x08, 0x01, 0x01, 0x05, 0x9e, 0x28, 0x05, 'a'}, 0},
    };
    for (const Case& c : cases) {
        const Message msg = parse(c.bytes);
        EXPECT_FALSE(msg.isValid()) << c.name;
        EXPECT_FALSE(msg.getError().empty()) << c.name;
        EXPECT_EQ(c.elements, msg.getIEs().size()) << c.name;
    }
    // A null buffer with a non-zero length is refused rather than read.
    EXPECT_FALSE(Message(nullptr, 10).isValid());
}

// getOctet past the element's length yields 0 instead of reading beyond the contents. write prints
// the codeset, the id in hex, the length and each content octet as two hex digits.
TEST(IsdnMessageTest, OctetPastTheEndIsZeroNotARead) {
    unsigned char aucContents[] = {0x41, 0x42};
    unsigned char* pContents = aucContents;
    IEPtr p(InformationElementFactory::getNewInformationElement(0, 0x28, 2, pContents, false));
    ASSERT_FALSE(p.isNull());
    EXPECT_EQ(0x42, p->getOctet(1));
    EXPECT_EQ(0, p->getOctet(2));  // assertion failure, no read
    std::ostringstream out;
    p->write(out);
    EXPECT_EQ("IE(codeset=0, id=0x28, len=2: 41 42)", out.str());
}

// The factory returns null for codeset 8, for length 256 even though 300 octets are available, and
// for null contents with a non-zero length. Null contents with zero length are accepted.
TEST(IsdnMessageTest, FactoryRefusesImpossibleElements) {
    unsigned char auc[300] = {};
    unsigned char* p = auc;
    unsigned char* pNull = nullptr;
    EXPECT_EQ(nullptr, InformationElementFactory::getNewInformationElement(8, 0x28, 1, p, false));
    EXPECT_EQ(nullptr, InformationElementFactory::getNewInformationElement(0, 0x28, 256, p, false));
    EXPECT_EQ(nullptr, InformationElementFactory::getNewInformationElement(0, 0x28, 1, pNull, false));
    IEPtr pEmpty(InformationElementFactory::getNewInformationElement(6, 0x73, 0, pNull, false));
    ASSERT_FALSE(pEmpty.isNull());
    EXPECT_EQ(6u, pEmpty->getCodeset());
    EXPECT_EQ(0ul, pEmpty->getLength());
}

// ComparisonPredicate orders by codeset first, then id. The four keys sort to (0,0x1E), (0,0x70),
// (5,0x04), (6,0x28). IdentifierPredicate matches the id alone, so 0x04 is found in codeset 5.
TEST(IsdnMessageTest, PredicatesSortByCodesetThenIdAndSearchById) {
    unsigned char* pNull = nullptr;
    std::vector<IEPtr> vec;
    const std::pair<unsigned, unsigned char> keys[] = {{6, 0x28}, {0, 0x70}, {0, 0x1E}, {5, 0x04}};
    for (const auto& key : keys) {
        vec.push_back(IEPtr(InformationElementFactory::getNewInformationElement(key.first, key.second, 0, pNull, false)));
    }
    std::sort(vec.begin(), vec.end(), PSTNISDNInformationElementBaseImpl::ComparisonPredicate());
    EXPECT_EQ(0x1E, vec[0]->getID());
    EXPECT_EQ(0x70, vec[1]->getID());
    EXPECT_EQ(0x04, vec[2]->getID());
    EXPECT_EQ(0x28, vec[3]->getID());
    auto ite = std::find_if(vec.begin(), vec.end(), PSTNISDNInformationElementBaseImpl::IdentifierPredicate(0x04));
    ASSERT_NE(vec.end(), ite);
    EXPECT_EQ(5u, (*ite)->getCodeset());
    // Two distinct elements with one key: not less either way.
    IEPtr pTwin(InformationElementFactory::getNewInformationElement(0, 0x70, 0, pNull, false));
    // Elements are compared by key, not by identity: vec[1] and a separate element with the same
    // key (0,0x70) are not less than each other.
    EXPECT_FALSE(PSTNISDNInformationElementBaseImpl::ComparisonPredicate()(vec[1], pTwin));
}
