// The readers of the hardware sections, each on small elements: numbers,
// providers, boards, interfaces, physical configurations with their
// D-channel and audio settings, the factory and the write stubs.
#include <telvaro/pstn/AudioConfig.h>
#include <telvaro/pstn/AudioConfigXmlSerializer.h>
#include <telvaro/pstn/BoardConfigXmlSerializer.h>
#include <telvaro/pstn/DChannelConfig.h>
#include <telvaro/pstn/DChannelConfigXmlSerializer.h>
#include <telvaro/pstn/InterfaceConfigXmlSerializer.h>
#include <telvaro/pstn/InterfacePhysicalConfig.h>
#include <telvaro/pstn/InterfacePhysicalConfigXmlSerializer.h>
#include <telvaro/pstn/KorvaniAnalogBoardConfig.h>
#include <telvaro/pstn/KorvaniAnalogInterfaceConfig.h>
#include <telvaro/pstn/KorvaniAudioConfig.h>
#include <telvaro/pstn/KorvaniDigitalBoardConfig.h>
#include <telvaro/pstn/KorvaniDigitalInterfaceConfig.h>
#include <telvaro/pstn/KorvaniDigitalInterfacePhysicalConfig.h>
#include <telvaro/pstn/KorvaniDigitalVirtualInterfaceConfig.h>
#include <telvaro/pstn/KorvaniProviderConfig.h>
#include <telvaro/pstn/ProviderConfigXmlSerializer.h>
#include <telvaro/pstn/XmlConfig.h>
#include <telvaro/pstn/XmlSerializerObjectFactory.h>

#include "LogCapture.h"
#include "XmlReaderSupport.h"
#include "XmlReaderTestSupport.h"

#include <gtest/gtest.h>

#include <memory>

namespace Telvaro {
namespace Pstn {
namespace Test {
namespace {

using ::Telvaro::Test::LogCapture;

// --- Numbers ----------------------------------------------------------------------

TEST(XmlNumberTest, NumbersReadAsAStreamExtractionWouldButNeverWrapRound) {
    // Each case gives the text, whether the read must succeed and the value it must yield:
    // trailing text after the digits is ignored ("7x" gives 7), leading blanks and a plus sign are
    // taken, 4294967295 is the largest accepted value, and 4294967296 is refused instead of
    // wrapping to 0, as are a minus sign, a leading letter, an empty string and blanks alone.
    const struct {
        const char* szText;
        bool bValid;
        std::uint32_t uiValue;
    } cases[] = {{"7", true, 7},           {"7x", true, 7},     {"  12", true, 12},    {"+5", true, 5},
                 {"4294967295", true, 4294967295u},         {"4294967296", false, 0}, {"x7", false, 0},
                 {"", false, 0},           {"-1", false, 0},    {"- 1", false, 0},     {" ", false, 0}};
    for (const auto& c : cases) {
        // Seeded with 99 so that a refused text is shown to leave the output untouched: the check
        // below expects 99 whenever the case is invalid.
        std::uint32_t uiValue = 99;
        EXPECT_EQ(c.bValid, XmlSupport::readUnsigned32(c.szText, uiValue)) << c.szText;
        EXPECT_EQ(c.bValid ? c.uiValue : 99u, uiValue) << c.szText;
    }
    std::int32_t iValue = 0;
    // The smallest 32-bit value must be accepted; it is spelled -2147483647 - 1 because the
    // literal 2147483648 does not fit in an int, so writing -2147483648 would not yield an int.
    EXPECT_TRUE(XmlSupport::readSigned32("-2147483648", iValue));
    EXPECT_EQ(-2147483647 - 1, iValue);
    // A leading blank and a trailing unit such as "dB" are tolerated in signed reads too, giving
    // -3.
    EXPECT_TRUE(XmlSupport::readSigned32(" -3dB", iValue));
    EXPECT_EQ(-3, iValue);
    // One past the largest signed 32-bit value is refused rather than wrapped to a negative
    // number.
    EXPECT_FALSE(XmlSupport::readSigned32("2147483648", iValue));
    std::uint64_t uiBig = 0;
    // The 64-bit reader takes its maximum, 18446744073709551615, and refuses the next value up.
    EXPECT_TRUE(XmlSupport::readUnsigned64("18446744073709551615", uiBig));
    EXPECT_FALSE(XmlSupport::readUnsigned64("18446744073709551616", uiBig));
}

// --- Attribute values -------------------------------------------------------------

TEST(XmlAttributeTest, ValuesReadInPlaceAreThoseLibxml2Gives) {
    // Values kept as one text node (inside the node when short, with the
    // parse options of a load), values libxml2 builds from references, an
    // empty one, one in a namespace and an absent one.
    const std::string strXml =
        "<r xmlns:p='urn:p' short='E1' long='a value longer than a node holds' empty='' amp='a&amp;b' "
        "chars='&#65;&#x42;c' spaced=' x  y ' p:ns='in a namespace' both='plain' p:both='other'/>";
    // "ns" appears on the root only with the p prefix, "both" appears both with and without it,
    // and "absent" not at all, so getAttribute must match xmlGetProp for each of these cases,
    // including a null result.
    const char* const aNames[] = {"short", "long", "empty", "amp", "chars", "spaced", "ns", "both", "absent"};
    // The second option set adds XML_PARSE_COMPACT, which changes where libxml2 stores short text,
    // so both storage forms of a value are read.
    const int aOptions[] = {XML_PARSE_NONET, XML_PARSE_NONET | XML_PARSE_COMPACT | XML_PARSE_NOCDATA};
    for (const int iOptions : aOptions) {
        // Each pass opens the library before parsing and closes it at the end of the pass, so the
        // two passes do not share parser state.
        XML::initializeLibrary();
        XML::DocPtr pDoc(xmlReadMemory(strXml.data(), static_cast<int>(strXml.size()), "attr.xml", nullptr, iOptions));
        ASSERT_TRUE(pDoc);
        const xmlNode* pRoot = xmlDocGetRootElement(pDoc.get());
        for (const char* szName : aNames) {
            // xmlGetProp returns a newly allocated copy that the caller must free; OwnedText holds
            // it so that it is released when the loop body ends.
            XML::OwnedText expected(xmlGetProp(pRoot, BAD_CAST szName));
            XmlSupport::XmlString actual = XmlSupport::getAttribute(pRoot, szName);
            // Null-ness is compared separately so that the empty attribute must give an empty
            // string, and only the absent one may give null.
            EXPECT_EQ(expected.isNull(), actual.isNull()) << szName << " options " << iOptions;
            EXPECT_STREQ(expected.c_str(), actual.c_str()) << szName << " options " << iOptions;
            // Moved, the text stays readable and is released once.
            XmlSupport::XmlString moved(std::move(actual));
            EXPECT_STREQ(expected.c_str(), moved.c_str()) << szName;
        }
        XML::closeLibrary();
    }
}

// --- Providers ----------------------------------------------------------------------

class ProviderReaderTest : public ::testing::Test {
protected:
    std::unique_ptr<KorvaniProviderConfig> read(const std::string& in_strChildren) {
        XmlDocument doc("<r><korvani>" + in_strChildren + "</korvani></r>");
        KorvaniProviderConfigXmlSerializer reader;
        // A null result from the reader, or one of another type, leaves the pointer empty, which
        // the fault tests check with EXPECT_FALSE.
        return std::unique_ptr<KorvaniProviderConfig>(
            dynamic_cast<KorvaniProviderConfig*>(reader.read(doc.first(), m_config)));
    }
    // Every read uses this same XmlConfig as its context, and the capture collects log records
    // from construction of the fixture onward; it is not cleared between reads, so later searches
    // also see earlier messages.
    XmlConfig m_config;
    LogCapture m_capture;
};

TEST_F(ProviderReaderTest, ThreadGroupsAndDefaults) {
    // count='4 threads' reads as 4 under the number rules tested above; priority is accepted here
    // in lower case ('normal', 'time_critical') and in upper case ('LOWEST') below.
    auto p = read("<BChannelsThreads count='4' priority='normal'/><DChannelsThreads count='4 threads' "
                  "priority='time_critical'/>");
    ASSERT_TRUE(p);
    EXPECT_EQ(4u, p->getBChannelsThreads().getCount());
    EXPECT_EQ(Priority(Priority::NORMAL), p->getBChannelsThreads().getPriority());
    EXPECT_EQ(4u, p->getDChannelsThreads().getCount());
    EXPECT_EQ(Priority(Priority::TIME_CRITICAL), p->getDChannelsThreads().getPriority());
    EXPECT_FALSE(p->getTxMediaStreamsReverseBits());
    EXPECT_FALSE(p->getRxMediaStreamsReverseBits());
    // TxMediaStreams and RxMediaStreams are optional; an RxMediaStreams element without
    // reverseBits leaves the flag false, as when the element is absent.
    p = read("<BChannelsThreads count='1' priority='LOWEST'/><DChannelsThreads count='1' priority='LOWEST'/>"
             "<TxMediaStreams reverseBits='TRUE'/><RxMediaStreams/>");
    ASSERT_TRUE(p);
    EXPECT_TRUE(p->getTxMediaStreamsReverseBits());
    EXPECT_FALSE(p->getRxMediaStreamsReverseBits());
}

TEST_F(ProviderReaderTest, FaultsNameTheElementAndLine) {
    // Without DChannelsThreads the read fails; hasExact compares the whole message, so its spacing
    // and the lone "]" must stay exactly as shown.
    EXPECT_FALSE(read("<BChannelsThreads count='1' priority='LOWEST'/>"));
    EXPECT_TRUE(m_capture.hasExact("voxmantle.pstn.config.KorvaniProviderConfigXmlSerializer",
                                   "Missing attribute /r/korvani/DChannelsThreads] for korvani provider  korvani "
                                   "declared in file test.xml at line 1. ",
                                   ERROR_LOG_LEVEL))
        << m_capture.dump();
    // reverseBits accepts only the upper-case words TRUE and FALSE; 'true' is refused.
    EXPECT_FALSE(read("<BChannelsThreads count='1' priority='LOWEST'/><DChannelsThreads count='1' "
                      "priority='LOWEST'/><TxMediaStreams reverseBits='true'/>"));
    EXPECT_TRUE(m_capture.hasExact("voxmantle.pstn.config.KorvaniProviderConfigXmlSerializer",
                                   "Invalid attribute  [/r/korvani/TxMediaStreams/reverseBits=true] for korvani "
                                   "provider  TxMediaStreams declared in file test.xml at line 1. Valid values are: "
                                   "TRUE and FALSE.",
                                   ERROR_LOG_LEVEL));
    // A count with no leading digit is refused by the thread-group reader, which logs under its
    // own logger name.
    EXPECT_FALSE(read("<BChannelsThreads count='x' priority='LOWEST'/>"));
    EXPECT_TRUE(m_capture.contains("voxmantle.pstn.config.KorvaniThreadGroupConfigXmlSerializer",
                                   "/count=x] for thread group BChannelsThreads declared in file test.xml at line 1. "
                                   "The value must be a decimal number."));
    // 'High' is not among the accepted priority names, so the read fails and the valid names are
    // listed.
    EXPECT_FALSE(read("<BChannelsThreads count='1' priority='High'/>"));
    EXPECT_TRUE(m_capture.contains("voxmantle.pstn.config.KorvaniThreadGroupConfigXmlSerializer",
                                   "Please specify one of the following prioritie values: LOWEST"));
}

// --- Boards and interfaces ----------------------------------------------------------

class BoardReaderTest : public ::testing::Test {
protected:
    template <class Reader>
    std::unique_ptr<BoardConfig> read(const std::string& in_strXml) {
        XmlDocument doc("<r>\n" + in_strXml + "</r>");
        Reader reader;
        return std::unique_ptr<BoardConfig>(reader.read(doc.first(), m_config));
    }
    XmlConfig m_config;
    LogCapture m_capture;
};

// Without primaryClockReference the interface with ID 1 becomes the clock reference; with '2' the
// flag moves from interface 1 to interface 2; '5' names no interface and the read fails.
TEST_F(BoardReaderTest, PrimaryClockReference) {
    const std::string strSpans = "<s ID='1' displayName='a' linkbay='1'/><s ID='2' displayName='b' linkbay='2'/>";
    auto p = read<KorvaniDigitalBoardConfigXmlSerializer>("<b ID='1' displayName='B' model='m'>" + strSpans + "</b>");
    ASSERT_TRUE(p);
    // A dynamic_cast to a reference throws std::bad_cast on a wrong type, so an unexpected board
    // class fails the test with an exception.
    auto& board = dynamic_cast<KorvaniDigitalBoardConfig&>(*p);
    EXPECT_TRUE(dynamic_cast<KorvaniDigitalInterfaceConfig&>(*board.getDigitalInterfaceConfig(1)).getPrimaryClockReference());
    p = read<KorvaniDigitalBoardConfigXmlSerializer>("<b ID='1' displayName='B' model='m' primaryClockReference='2'>" +
                                                    strSpans + "</b>");
    ASSERT_TRUE(p);
    auto& board2 = dynamic_cast<KorvaniDigitalBoardConfig&>(*p);
    EXPECT_FALSE(dynamic_cast<KorvaniDigitalInterfaceConfig&>(*board2.getDigitalInterfaceConfig(1)).getPrimaryClockReference());
    EXPECT_TRUE(dynamic_cast<KorvaniDigitalInterfaceConfig&>(*board2.getDigitalInterfaceConfig(2)).getPrimaryClockReference());
    EXPECT_FALSE(read<KorvaniDigitalBoardConfigXmlSerializer>(
        "<b ID='1' displayName='B' model='m' primaryClockReference='5'>" + strSpans + "</b>"));
    EXPECT_TRUE(m_capture.contains("voxmantle.pstn.config.KorvaniDigitalBoardConfigXmlSerializer",
                                   "/primaryClockReference=5] for korvani digital board  b declared in file test.xml at "
                                   "line 2. Specified interface ID value does not exist"));
    // No spans: the default reference 1 names no interface.
    EXPECT_FALSE(read<KorvaniDigitalBoardConfigXmlSerializer>("<b ID='1' displayName='B' model='m'/>"));
    // A virtual digital board with no spans reads successfully, while a plain digital board with
    // none fails because the default reference 1 names no interface.
    EXPECT_TRUE(read<KorvaniDigitalVirtualBoardConfigXmlSerializer>("<b ID='1' displayName='B' model='m'/>"));
}

// All cases run through the analog board serializer; together they show ID parsed as a number,
// displayName limited to the listed characters, and model required.
TEST_F(BoardReaderTest, BoardAttributeFaults) {
    const struct {
        const char* szXml;
        const char* szExpected;
    } cases[] = {
        {"<b ID='x' displayName='B' model='m'/>",
         "Invalid attribute  [/r/b/ID=x] for board  b declared in file test.xml at line 2. The value must be a decimal "
         "number."},
        {"<b ID='1' displayName='B.1' model='m'/>",
         "Invalid attribute  [/r/b/displayName=B.1] for board  b declared in file test.xml at line 2. Display name may "
         "contain space, '-', '_' and alpha numeric characters."},
        {"<b ID='1' displayName='B'/>", "Missing attribute /r/b/model] for board  b declared in file test.xml at line 2. "},
        // linkbay is checked before the (broken) line.
        {"<b ID='1' displayName='B' model='m'><l ID='1'/></b>",
         "Missing attribute /r/b/linkbay] for analog board  b declared in file test.xml at line 2. "},
    };
    for (const auto& c : cases) {
        // Cleared before each case so that the search sees only the messages from that case.
        m_capture.clear();
        EXPECT_FALSE(read<KorvaniAnalogBoardConfigXmlSerializer>(c.szXml));
        EXPECT_TRUE(m_capture.contains("", c.szExpected, ERROR_LOG_LEVEL)) << c.szXml << "\n" << m_capture.dump();
    }
}

TEST_F(BoardReaderTest, InterfaceAttributes) {
    // The ID '7x' reads as 7 and an empty displayName is accepted for a virtual interface; without
    // peerVirtualBoardID the peer board defaults to the enclosing board's ID 3, while the second
    // interface gives 9 explicitly.
    auto p = read<KorvaniDigitalVirtualBoardConfigXmlSerializer>(
        "<b ID='3' displayName='V' model='m'><v ID='7x' displayName='' peerVirtualInterfaceID='2'/>"
        "<v ID='8' displayName='x' peerVirtualInterfaceID='2' peerVirtualBoardID='9'/></b>");
    ASSERT_TRUE(p);
    auto& board = dynamic_cast<DigitalBoardConfig&>(*p);
    auto& first = dynamic_cast<KorvaniDigitalVirtualInterfaceConfig&>(*board.getDigitalInterfaceConfig(7));
    EXPECT_EQ(3u, first.getPeerVirtualBoardID());
    EXPECT_EQ(2u, first.getPeerVirtualInterfaceID());
    EXPECT_EQ(9u, dynamic_cast<KorvaniDigitalVirtualInterfaceConfig&>(*board.getDigitalInterfaceConfig(8))
                      .getPeerVirtualBoardID());
    // The analog line reads its type as FXS and its linkbayInterface as 3; the board itself needs
    // a linkbay.
    p = read<KorvaniAnalogBoardConfigXmlSerializer>(
        "<b ID='1' displayName='A' model='m' linkbay='4'><l ID='1' displayName='a' type='FXS' linkbayInterface='3'/></b>");
    ASSERT_TRUE(p);
    auto& line = dynamic_cast<KorvaniAnalogInterfaceConfig&>(*dynamic_cast<AnalogBoardConfig&>(*p).getAnalogInterfaceConfig(1));
    EXPECT_EQ(AnalogInterfaceConfig::eFXS, line.getType());
    EXPECT_EQ(3u, line.getLinkbayInterface());

    // Here the first line lacks linkbayInterface, and its path carries the index [1]; in this case
    // two l elements sit side by side, whereas the paths in the single-line cases carry none.
    const struct {
        const char* szXml;
        const char* szExpected;
    } faults[] = {
        {"<b ID='1' displayName='A' model='m' linkbay='4'><l/></b>", "Missing attribute /r/b/l/ID] for interface  l "},
        {"<b ID='1' displayName='A' model='m' linkbay='4'><l ID='1' displayName='a#' type='FXO' linkbayInterface='1'/></b>",
         "Display name may contains spaces, '-', '_' and alpha numeric characters."},
        {"<b ID='1' displayName='A' model='m' linkbay='4'><l ID='1' displayName='a' type='fxo' linkbayInterface='1'/></b>",
         "/type=fxo] for analog interface l declared in file test.xml at line 2. Valid values are FXO and FXS"},
        {"<b ID='1' displayName='A' model='m' linkbay='4'><l ID='1' displayName='a' type='FXO'/><l ID='1'/></b>",
         "Missing attribute /r/b/l[1]/linkbayInterface] for analog interface l "},
    };
    for (const auto& c : faults) {
        m_capture.clear();
        EXPECT_FALSE(read<KorvaniAnalogBoardConfigXmlSerializer>(c.szXml));
        EXPECT_TRUE(m_capture.contains("", c.szExpected, ERROR_LOG_LEVEL)) << c.szXml << "\n" << m_capture.dump();
        // Besides the line's own message, every failure also logs the board serializer's assertion
        // that the interface config is not null.
        EXPECT_TRUE(m_capture.contains("voxmantle.pstn.config.KorvaniAnalogBoardConfigXmlSerializer",
                                       "!pInterfaceConfig.isNull()", ERROR_LOG_LEVEL));
    }
    // The capture is cleared only here, so the search after the second read also sees the first
    // read's messages.
    m_capture.clear();
    EXPECT_FALSE(read<KorvaniDigitalBoardConfigXmlSerializer>("<b ID='1' displayName='D' model='m'><s ID='1' "
                                                             "displayName='s'/></b>"));
    EXPECT_TRUE(m_capture.contains("", "Missing attribute /r/b/s/linkbay] for digital interface  s ", ERROR_LOG_LEVEL));
    EXPECT_FALSE(read<KorvaniDigitalBoardConfigXmlSerializer>("<b ID='1' displayName='D' model='m'><s ID='1' "
                                                             "displayName='s' linkbay='z'/></b>"));
    EXPECT_TRUE(m_capture.contains("", "/linkbay=z] for digital interface s declared", ERROR_LOG_LEVEL));
}

// --- Physical configurations --------------------------------------------------------

const char* const s_szAudio =
    "<audio defaultPcmLaw='PCMA' toneSetName='t' voicePacketLengthInMs='20'>"
    "<EchoCancellation type='HARDWARE' mode='SPEECH_RECOGNIZER_FRIENDLY' comfortNoiseMode='NORMAL' "
    "tailDisplacementInMs='0' doubleTalkBehavior='MORE_CLIPPING'/>"
    "<AcousticEchoCancellation type='HARDWARE' mode='NORMAL'/>"
    "<LevelControl type='HARDWARE' mode='DISABLED' direction='ALL'/>"
    "<BackgroundNoiseAttenuation type='HARDWARE' mode='DISABLED' direction='ALL' attenuationIndB='-4'/>"
    "<DTMFRemoval type='HARDWARE' mode='ENABLED' direction='TO_PSTN'/></audio>";

// SetUp registers digital board 1, whose spans are declared in the order 3, 1, 2, and analog board
// 2 with one line; the applyTo tests rely on both boards being present.
class PhysicalReaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        XmlDocument boards("<r><d ID='1' displayName='D' model='m'><s ID='3' displayName='c' linkbay='3'/>"
                           "<s ID='1' displayName='a' linkbay='1'/><s ID='2' displayName='b' linkbay='2'/></d>"
                           "<a ID='2' displayName='A' model='m' linkbay='9'><l ID='1' displayName='l' type='FXO' "
                           "linkbayInterface='1'/></a></r>");
        KorvaniDigitalBoardConfigXmlSerializer digital;
        KorvaniAnalogBoardConfigXmlSerializer analog;
        ASSERT_TRUE(m_config.addBoardConfig(digital.read(boards.first(), m_config)));
        // The analog board is read from the element that follows the digital one, and each
        // addBoardConfig must succeed, or SetUp aborts the test.
        ASSERT_TRUE(m_config.addBoardConfig(analog.read(XML::findNextElement(boards.first()), m_config)));
    }
    TSHandle<InterfacePhysicalConfig> read(const std::string& in_strLine, const std::string& in_strApplyTo,
                                           const std::string& in_strAudio = s_szAudio) {
        XmlDocument doc("<r>\n<c ID='5' displayName='any.text'>" + in_strAudio + in_strLine + "<applyTo>" +
                        in_strApplyTo + "</applyTo></c></r>");
        KorvaniDigitalInterfacePhysicalConfigXmlSerializer reader;
        return reader.read(doc.first(), m_config);
    }
    // Looks up a span of board 1 by interface ID and dereferences the result without a null check.
    const DigitalInterfaceConfig& span(std::uint32_t in_uiID) { return *m_config.getDigitalInterfaceConfig(1, in_uiID); }
    XmlConfig m_config;
    LogCapture m_capture;
};

// Both line elements are given and the T1 one is taken; its stray E1Signaling='junk' does not fail
// the read.
TEST_F(PhysicalReaderTest, T1WinsAndDefaultsApply) {
    auto h = read("<digitalE1 framing='CRC4' lineEncoding='HDB3' clocking='NETWORK' loopbackMode='DISABLED' "
                  "E1Signaling='CAS' E1Termination='75ohm'/>"
                  "<digitalT1 framing='ESF_Japan' lineEncoding='AMI' clocking='TERMINAL' loopbackMode='DISABLED' "
                  "LBO='550-660feet' E1Signaling='junk'><DChannelE1 channelIndex='24' mtuSize='260'/></digitalT1>",
                  "<i boardID='1'/>");
    ASSERT_FALSE(h.isNull()) << m_capture.dump();
    const auto& config = dynamic_cast<const KorvaniDigitalInterfacePhysicalConfig&>(*h);
    EXPECT_EQ("any.text", config.getDisplayName());
    // Receiver sensitivity and high impedance are absent from the T1 element, so the checks below
    // show their defaults: 12 dB and false.
    EXPECT_EQ(DigitalInterfacePhysicalConfig::eT1, config.getLineType());
    EXPECT_EQ(DigitalInterfacePhysicalConfig::eESF_JAPAN, config.getFraming());
    EXPECT_EQ(DigitalInterfacePhysicalConfig::eLBO_550_660FEET, config.getLBO());
    EXPECT_EQ(DigitalInterfacePhysicalConfig::eRX_SENSITIVITY_12DB, config.getReceiverSensitivity());
    EXPECT_FALSE(config.getHighImpedance());
    ASSERT_FALSE(config.getDChannelConfig().isNull());
    // Applied to every span of the board, in ascending ID.
    for (std::uint32_t ui = 1; ui <= 3; ++ui) EXPECT_EQ(h.get(), span(ui).getPhysicalConfig().get());
    // An applyTo entry with only boardID='1' attaches this same handle to spans 1, 2 and 3.
    const auto& audio = dynamic_cast<const KorvaniAudioConfig&>(*config.getAudioConfig());
    EXPECT_EQ(Media::Format::eTYPE_PCMA, audio.getDefaultPcmLaw().getType());
    // A voicePacketLengthInMs of 20 gives 160, that is, eight per millisecond.
    EXPECT_EQ(160u, audio.getVoicePacketSize());
    const auto& ec = dynamic_cast<const HardwareEchoCancellationConfig&>(*audio.getEchoCancellationConfig());
    EXPECT_EQ(HardwareEchoCancellationConfig::eSPEECH_RECOGNIZER_FRIENDLY, ec.getMode());
    EXPECT_EQ(HardwareEchoCancellationConfig::eMORE_CLIPPING, ec.getDoubleTalkBehavior());
    EXPECT_EQ(-4, dynamic_cast<const HardwareBackgroundNoiseAttenuationConfig&>(
                      *audio.getBackgroundNoiseAttenuationConfig())
                      .getAttenuationIndB());
    EXPECT_EQ(1, audio.getEchoCancellationConfig()->getType());
}

// A null szLine stands for the valid E1 line, so only applyTo is at fault; an empty szLine leaves
// out the line element altogether, which is reported as a missing digitalT1 or digitalE1.
TEST_F(PhysicalReaderTest, LineAndReferenceFaults) {
    const std::string strE1 = "<digitalE1 framing='CRC4' lineEncoding='HDB3' clocking='NETWORK' loopbackMode='DISABLED' "
                              "E1Signaling='CAS' E1Termination='75ohm'/>";
    const struct {
        const char* szLine;
        const char* szApplyTo;
        const char* szExpected;
    } cases[] = {
        {"<digitalT1 framing='ESF' lineEncoding='AMI' clocking='TERMINAL' loopbackMode='DISABLED'/>", "",
         "Missing attribute /r/c/digitalT1/LBO] for interface physical config  digitalT1 declared in file test.xml at "
         "line 2. "},
        {"<digitalE1 framing='ESF' lineEncoding='AMI' clocking='TERMINAL' loopbackMode='DISABLED' E1Signaling='CAS'/>",
         "", "/r/c/digitalE1/E1Termination] for interface physical config  digitalE1"},
        {"<digitalE1 framing='ESF' lineEncoding='AMI' clocking='TERMINAL' loopbackMode='ENABLED' E1Signaling='CAS' "
         "E1Termination='75ohm'/>",
         "", "loopbackMode is one of DISABLED"},
        {"", "", "Missing attribute /r/c/digitalT1 or digitalE1] for interface physical config c declared"},
        {nullptr, "<i boardID='2'/>",
         "Invalid attribute  [/r/c/applyTo/i/boardID=2] for interface physical config i declared in file test.xml at "
         "line 2. Make sure to provide a valid board ID"},
        {nullptr, "<i boardID='1' interfaceID='4'/>",
         "/interfaceID=4] for interface physical config i declared in file test.xml at line 2. Make sure to provide a "
         "valid interface ID whithin the context of boardID=1"},
        {nullptr, "<i boardID='1' interfaceID='2'/><i boardID='1' interfaceID='2'/>",
         "Interface boardID=1 interfaceID=2 already as a physical configuration. Make sure to apply only one physical "
         "configuration per interface."},
        {nullptr, "<i interfaceID='2'/>", "Missing attribute /r/c/applyTo/i/boardID] for interface physical config  i "},
    };
    for (const auto& c : cases) {
        m_capture.clear();
        // Each case must give a null handle and log the expected text at ERROR; board 2 exists but
        // is analog, so applying to it is refused.
        EXPECT_TRUE(read(c.szLine ? c.szLine : strE1, c.szApplyTo).isNull());
        EXPECT_TRUE(m_capture.contains("", c.szExpected, ERROR_LOG_LEVEL)) << c.szExpected << "\n" << m_capture.dump();
    }
    // An E1 line needs no LBO; an empty applyTo applies to nothing.
    EXPECT_FALSE(read(strE1, "").isNull());
    // Span 3 is never named by a failing case, so after a read with an empty applyTo it still has
    // no physical configuration.
    EXPECT_TRUE(span(3).getPhysicalConfig().isNull());
}

TEST_F(PhysicalReaderTest, DChannelCaptureFolderStaysInsideTheInstallationDirectory) {
    // Each call parses a fresh DChannelT1 element with channelIndex 24 and mtuSize 260, plus the
    // given attributes.
    const auto dchannel = [&](const std::string& in_strAttributes) {
        XmlDocument doc("<r><DChannelT1 channelIndex='24' mtuSize='260' " + in_strAttributes + "/></r>");
        DChannelConfigXmlSerializer reader;
        return std::unique_ptr<DChannelConfig>(reader.read(doc.first(), m_config));
    };
    auto p = dchannel("");
    ASSERT_TRUE(p);
    EXPECT_FALSE(p->getRecordToPcapFile());
    // With no attributes, recording is off and the capture folder defaults to the relative
    // ./logs/DChannelPcapFiles/.
    EXPECT_EQ("./logs/DChannelPcapFiles/", p->getPcapFilesFolder());
    // An absolute folder is made relative by a leading '.', so '/etc/cron.d' becomes
    // './etc/cron.d'; RecordToPcapFile='NO' is accepted.
    p = dchannel("RecordToPcapFile='NO' PcapFilesFolder='/etc/cron.d'");
    ASSERT_TRUE(p);
    EXPECT_EQ("./etc/cron.d", p->getPcapFilesFolder());
    // A relative folder gains the './' prefix.
    p = dchannel("PcapFilesFolder='captures'");
    ASSERT_TRUE(p);
    EXPECT_EQ("./captures", p->getPcapFilesFolder());
    // A path whose '..' steps would leave the installation directory is refused outright, not
    // rewritten.
    EXPECT_FALSE(dchannel("PcapFilesFolder='/logs/../../etc'"));
    EXPECT_TRUE(m_capture.contains("voxmantle.pstn.config.DChannelConfigXmlSerializer",
                                   "refused path attribute PcapFilesFolder", ERROR_LOG_LEVEL));
    // RecordToPcapFile is compared against the upper-case "YES", so 'yes' fails with that
    // comparison in the assertion text.
    EXPECT_FALSE(dchannel("RecordToPcapFile='yes'"));
    EXPECT_TRUE(m_capture.contains("voxmantle.pstn.config.DChannelConfigXmlSerializer",
                                   "strcmp( \"YES\", XML_CSTR(pPcapRec) ) == 0", ERROR_LOG_LEVEL));
    // A non-numeric channelIndex makes the reader return null.
    XmlDocument doc("<r><DChannelT1 channelIndex='x' mtuSize='260'/></r>");
    DChannelConfigXmlSerializer reader;
    EXPECT_EQ(nullptr, reader.read(doc.first(), m_config));
    EXPECT_TRUE(m_capture.contains("", "/channelIndex=x] for DChannel  DChannelT1 declared in file test.xml at line 1. "
                                       "The value must be a decimal number."));
}

TEST_F(PhysicalReaderTest, AudioFaults) {
    const std::string strT1 = "<digitalT1 framing='ESF' lineEncoding='AMI' clocking='TERMINAL' loopbackMode='DISABLED' "
                              "LBO='0dB'/>";
    // Replaces the first occurrence of the text in the valid audio block; 'mode='NORMAL'/>' first
    // occurs in AcousticEchoCancellation, and that fault is reported as a failure to read echo
    // cancellation.
    const auto audioWith = [](const std::string& in_strFind, const std::string& in_strReplace) {
        std::string strAudio = s_szAudio;
        strAudio.replace(strAudio.find(in_strFind), in_strFind.size(), in_strReplace);
        return strAudio;
    };
    // The two SOFTWARE cases share one input: the factory rejects the type, and the audio reader
    // then asserts that the serializer is not null.
    const struct {
        std::string strAudio;
        const char* szExpected;
    } cases[] = {
        {audioWith("<LevelControl type='HARDWARE' mode='DISABLED' direction='ALL'/>", ""),
         "Missing attribute /r/c/audio/LevelControl] for audio config audio declared"},
        {audioWith("<DTMFRemoval type='HARDWARE'", "<DTMFRemoval type='SOFTWARE'"),
         "unkown DTMF removal config type: SOFTWARE"},
        {audioWith("<DTMFRemoval type='HARDWARE'", "<DTMFRemoval type='SOFTWARE'"),
         "!pDtmfRemovalConfigXmlSerializer.isNull()"},
        {audioWith("mode='NORMAL'/>", "mode='normal'/>"), "failed to read echo cancellation configuration"},
        {audioWith("mode='DISABLED' direction='ALL' attenuationIndB='-4'", "mode='DISABLED' direction='ALL'"),
         "Missing attribute /r/c/audio/BackgroundNoiseAttenuation/attenuationIndB for background noise attenuation "
         "config BackgroundNoiseAttenuation"},
        {audioWith("mode='DISABLED' direction='ALL'/>", "mode='MANUAL' direction='ALL' targetLevelIndBM0='1'/>"),
         "/LevelControl/gainIndB for level control config LevelControl declared"},
        {audioWith("voicePacketLengthInMs='20'", "voicePacketLengthInMs='600000000'"),
         "The voice packet would be too large."},
        {audioWith("toneSetName='t'", "toneSetName='../t'"), "A tone set name may not hold '/' or \"..\"."},
        {audioWith("defaultPcmLaw='PCMA'", "defaultPcmLaw='G729'"), "strcmp( \"PCMU\", XML_CSTR(pMediaFormat) ) == 0"},
    };
    // Every audio fault must also produce the enclosing "failed to read audio configuration" error
    // and a null physical configuration.
    for (const auto& c : cases) {
        m_capture.clear();
        EXPECT_TRUE(read(strT1, "", c.strAudio).isNull());
        EXPECT_TRUE(m_capture.contains("", c.szExpected, ERROR_LOG_LEVEL)) << c.szExpected << "\n" << m_capture.dump();
        EXPECT_TRUE(m_capture.contains("", "failed to read audio configuration", ERROR_LOG_LEVEL));
    }
}

// Only the value that a mode uses is read: AUTOMATIC takes targetLevelIndBM0 and ignores a
// non-numeric gainIndB, leaving the gain at 0; DISABLED needs neither value; MANUAL requires a
// numeric gainIndB.
TEST_F(PhysicalReaderTest, LevelControlReadsTheValueOfItsMode) {
    const auto level = [&](const std::string& in_strAttributes) {
        XmlDocument doc("<r><LevelControl type='HARDWARE' direction='FROM_PSTN' " + in_strAttributes + "/></r>");
        HardwareLevelControlConfigXmlSerializer reader;
        return std::unique_ptr<LevelControlConfig>(reader.read(doc.first(), m_config));
    };
    auto p = level("mode='AUTOMATIC' gainIndB='x' targetLevelIndBM0='-18'");
    ASSERT_TRUE(p);
    EXPECT_EQ(-18, dynamic_cast<HardwareLevelControlConfig&>(*p).getTargetLevelIndBM0());
    EXPECT_EQ(0, dynamic_cast<HardwareLevelControlConfig&>(*p).getGainIndB());
    p = level("mode='DISABLED'");
    ASSERT_TRUE(p);
    EXPECT_EQ(HardwareLevelControlConfig::eFROM_PSTN, dynamic_cast<HardwareLevelControlConfig&>(*p).getDirection());
    EXPECT_FALSE(level("mode='MANUAL' gainIndB='loud'"));
    EXPECT_TRUE(m_capture.contains("voxmantle.pstn.config.HardwareLevelControlConfigXmlSerializer",
                                   "Invalid attribute  [/r/LevelControl/gainIndB=loud for level control config "
                                   "LevelControl declared in file test.xml at line 1. The value must be a decimal "
                                   "number."));
}

// --- Factory and write stubs ------------------------------------------------------------

TEST(XmlSerializerFactoryTest, NamesAreExact) {
    // All four factory checks share one capture, and each hasExact searches the records gathered
    // so far.
    LogCapture capture;
    XmlSerializerObjectFactory factory;
    std::unique_ptr<BoardConfigXmlSerializer> pBoard(factory.newBoardConfigXmlSerializer("korvaniVirtualDigitalBoard"));
    EXPECT_NE(nullptr, dynamic_cast<KorvaniDigitalVirtualBoardConfigXmlSerializer*>(pBoard.get()));
    // Serializer names are matched exactly, including case: 'korvaniDigitalboard', 'hardware' and
    // 'Korvani' each return null and log an error naming the refused value.
    EXPECT_EQ(nullptr, factory.newBoardConfigXmlSerializer("korvaniDigitalboard"));
    EXPECT_TRUE(capture.hasExact("voxmantle.pstn.config.XmlSerializerObjectFactory",
                                 "unkown board config type: korvaniDigitalboard", ERROR_LOG_LEVEL));
    EXPECT_EQ(nullptr, factory.newEchoCancellationConfigXmlSerializer("hardware"));
    EXPECT_TRUE(capture.hasExact("voxmantle.pstn.config.XmlSerializerObjectFactory",
                                 "unkown echo cancellation config type: hardware", ERROR_LOG_LEVEL));
    EXPECT_EQ(nullptr, factory.newProviderConfigXmlSerializer("Korvani"));
    EXPECT_TRUE(capture.hasExact("voxmantle.pstn.config.XmlSerializerObjectFactory", "unkown provider: Korvani",
                                 ERROR_LOG_LEVEL));
    // The factory also maps 'korvaniAnalogConfig' to the analog physical-config serializer.
    std::unique_ptr<InterfacePhysicalConfigXmlSerializer> pPhysical(
        factory.newInterfacePhysicalConfigXmlSerializer("korvaniAnalogConfig"));
    EXPECT_NE(nullptr, dynamic_cast<KorvaniAnalogInterfacePhysicalConfigXmlSerializer*>(pPhysical.get()));
}

TEST(XmlSerializerFactoryTest, ReadersDoNotWrite) {
    LogCapture capture;
    KorvaniDigitalBoardConfig board;
    KorvaniDigitalBoardConfigXmlSerializer reader;
    // A reader's write refuses any call, even with a null node, and returns false after logging a
    // not-implemented assertion.
    EXPECT_FALSE(reader.write(nullptr, board));
    EXPECT_TRUE(capture.contains("", "Assertion failed (Not implemented : KorvaniDigitalBoardConfigXmlSerializer::write)",
                                 ERROR_LOG_LEVEL))
        << capture.dump();
}

} // namespace
} // namespace Test
} // namespace Pstn
} // namespace Telvaro
