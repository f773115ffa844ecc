// The readers of the call-control section on small elements: channel
// groups, ISDN common settings, FAS and NFAS groups with their ranges, FXO
// sections and disconnect supervision.
#include <telvaro/pstn/AnalogCallControlConfig.h>
#include <telvaro/pstn/AnalogCallControlConfigXmlSerializer.h>
#include <telvaro/pstn/AnalogDisconnectDetectorConfig.h>
#include <telvaro/pstn/AnalogDisconnectSupervisionConfig.h>
#include <telvaro/pstn/AnalogFxoConfig.h>
#include <telvaro/pstn/BChannelRangeConfig.h>
#include <telvaro/pstn/BoardConfigXmlSerializer.h>
#include <telvaro/pstn/CallControlConfig.h>
#include <telvaro/pstn/CallControlConfigXmlSerializer.h>
#include <telvaro/pstn/ChannelGroupConfig.h>
#include <telvaro/pstn/InterfacePhysicalConfig.h>
#include <telvaro/pstn/InterfacePhysicalConfigXmlSerializer.h>
#include <telvaro/pstn/IsdnConfig.h>
#include <telvaro/pstn/IsdnConfigXmlSerializer.h>
#include <telvaro/pstn/IsdnFasConfig.h>
#include <telvaro/pstn/IsdnNfasConfig.h>
#include <telvaro/pstn/IsdnNfasGroupMemberConfig.h>
#include <telvaro/pstn/XmlConfig.h>

#include "LogCapture.h"
#include "XmlReaderTestSupport.h"

#include <gtest/gtest.h>

#include <memory>

namespace Telvaro {
namespace Pstn {
namespace Test {
namespace {

using ::Telvaro::Test::LogCapture;

// Reads call-control XML against a fixed board model and checks both the objects built and the
// exact texts logged for each refused input. SetUp reads one digital board, one analog board and
// two physical configurations into an XmlConfig, then clears the log capture. Each test calls
// read, which wraps its fragment in a callControl element that declares the channel groups 'in'
// and 'out', so every reference resolves against that model. The shared audio section only
// completes the physical configurations. The line numbers in expected messages follow the newlines
// placed by read and fxo.
const char* const s_szAudio =
    "<audio defaultPcmLaw='PCMU' toneSetName='t' voicePacketLengthInMs='20'>"
    "<EchoCancellation type='HARDWARE' mode='NORMAL' comfortNoiseMode='NORMAL' tailDisplacementInMs='0' "
    "doubleTalkBehavior='OPTIMAL'/><AcousticEchoCancellation type='HARDWARE' mode='NORMAL'/>"
    "<LevelControl type='HARDWARE' mode='DISABLED' direction='ALL'/>"
    "<BackgroundNoiseAttenuation type='HARDWARE' mode='DISABLED' direction='ALL' attenuationIndB='0'/>"
    "<DTMFRemoval type='HARDWARE' mode='DISABLED' direction='ALL'/></audio>";

// Board 1: digital spans 1 to 3 with a D-channel, span 4 without; board 2:
// analog lines 3, 1 and 2.  Call control is read over this model.
class CallControlReaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        XmlDocument boards("<r><d ID='1' displayName='D' model='m'><s ID='1' displayName='a' linkbay='1'/>"
                           "<s ID='2' displayName='b' linkbay='2'/><s ID='3' displayName='c' linkbay='3'/>"
                           "<s ID='4' displayName='e' linkbay='4'/></d>"
                           "<a ID='2' displayName='A' model='m' linkbay='9'><l ID='3' displayName='l3' type='FXO' "
                           "linkbayInterface='3'/><l ID='1' displayName='l1' type='FXO' linkbayInterface='1'/>"
                           "<l ID='2' displayName='l2' type='FXS' linkbayInterface='2'/></a></r>");
        KorvaniDigitalBoardConfigXmlSerializer digital;
        KorvaniAnalogBoardConfigXmlSerializer analog;
        // ASSERT ends SetUp on a refused board, so no test body runs over a partial model.
        ASSERT_TRUE(m_config.addBoardConfig(digital.read(boards.first(), m_config)));
        // findNextElement steps to the analog board, the sibling after the digital one.
        ASSERT_TRUE(m_config.addBoardConfig(analog.read(XML::findNextElement(boards.first()), m_config)));
        const std::string strLine = "<digitalT1 framing='ESF' lineEncoding='B8ZS' clocking='TERMINAL' "
                                    "loopbackMode='DISABLED' LBO='0dB'>";
        // Configuration 1 carries a T1 D-channel at channel index 24 and applies to spans 1 to 3.
        // Configuration 2 has no D-channel and applies to span 4.
        XmlDocument physical(std::string("<r><c ID='1' displayName='x'>") + s_szAudio + strLine +
                             "<DChannelT1 channelIndex='24' mtuSize='260'/></digitalT1><applyTo><i boardID='1' "
                             "interfaceID='1'/><i boardID='1' interfaceID='2'/><i boardID='1' interfaceID='3'/>"
                             "</applyTo></c><c ID='2' displayName='y'>" +
                             s_szAudio + strLine + "</digitalT1><applyTo><i boardID='1' interfaceID='4'/></applyTo>"
                             "</c></r>");
        KorvaniDigitalInterfacePhysicalConfigXmlSerializer reader;
        ASSERT_FALSE(reader.read(physical.first(), m_config).isNull());
        ASSERT_FALSE(reader.read(XML::findNextElement(physical.first()), m_config).isNull());
        // Clearing here drops SetUp's own messages, so each test sees only what its reads log.
        m_capture.clear();
    }

    TSHandle<CallControlConfig> read(const std::string& in_strChildren) {
        XmlDocument doc("<r>\n<callControl><channelGroups><g ID='in' direction='IN'/><g ID='out' direction='OUT' "
                        "outboundHuntingScheme='LINEAR'/></channelGroups>\n" +
                        in_strChildren + "</callControl></r>");
        CallControlConfigXmlSerializer reader;
        return reader.read(doc.first(), m_config);
    }

    // (group, interface ID, first, last) of the ranges of one channel group.
    std::vector<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>> ranges(const CallControlConfig& in_callControl,
                                                                                const char* in_szGroup) {
        // at throws if the group name is absent. The tuples come in the order the group keeps its
        // ranges.
        std::vector<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>> vec;
        for (const auto& hRange : in_callControl.getChannelGroupConfigs().at(in_szGroup)->getBChannelRangeConfigs())
            vec.emplace_back(hRange->getInterfaceConfig()->getID(), hRange->getFirstChannel(), hRange->getLastChannel());
        return vec;
    }

    // Matches error-level messages by text only, with an empty logger argument. Tests that need a
    // specific logger use hasExact instead.
    bool logged(const std::string& in_strText) { return m_capture.contains("", in_strText, ERROR_LOG_LEVEL); }

    XmlConfig m_config;
    LogCapture m_capture;
};

const char* const s_szCommon = "termination='TERMINAL' switchVariant='NI2' BChannelNegotiation='EXCLUSIVE'";

TEST_F(CallControlReaderTest, ChannelGroups) {
    // An empty ID is read, and the scheme attribute of an IN group is not validated. Direction
    // values are case-sensitive, so 'out' is refused. A BIDIR group without outboundHuntingScheme
    // is refused. The bare <g/> is never read here.
    XmlDocument doc("<r><g ID='' direction='IN' outboundHuntingScheme='whatever'/><g ID='a' direction='out'/>"
                    "<g ID='b' direction='BIDIR'/><g/></r>");
    ChannelGroupConfigXmlSerializer reader;
    // The reader returns an object the caller owns, so unique_ptr frees it at the end of the test.
    std::unique_ptr<ChannelGroupConfig> p(reader.read(doc.first(), m_config));
    ASSERT_TRUE(p);
    EXPECT_EQ("", p->getID());
    EXPECT_EQ(ChannelGroupConfig::eIN, p->getDirection());
    xmlNode* pSecond = XML::findNextElement(doc.first());
    EXPECT_EQ(nullptr, reader.read(pSecond, m_config));
    // g[2] in the path is the element's position among its siblings. The text is compared exactly,
    // including its trailing space.
    EXPECT_TRUE(m_capture.hasExact("voxmantle.pstn.config.ChannelGroupConfigXmlSerializer",
                                   "Invalid attribute value [/r/g[2]/direction=out] for channel group g declared in "
                                   "file test.xml at line 1. ",
                                   ERROR_LOG_LEVEL));
    EXPECT_EQ(nullptr, reader.read(XML::findNextElement(pSecond), m_config));
    EXPECT_TRUE(m_capture.hasExact("voxmantle.pstn.config.ChannelGroupConfigXmlSerializer",
                                   "Missing attribute [/r/g[3]/outboundHuntingScheme] for channel group g declared in "
                                   "file test.xml at line 1",
                                   ERROR_LOG_LEVEL));
    // Two groups of one ID fail the section; no channelGroups element too.
    XmlDocument twice("<r><callControl><channelGroups><g ID='x' direction='IN'/><g ID='x' direction='IN'/>"
                      "</channelGroups></callControl></r>");
    CallControlConfigXmlSerializer callControl;
    // A duplicate group ID refuses the whole call-control section, not only the second group.
    EXPECT_TRUE(callControl.read(twice.first(), m_config).isNull());
    XmlDocument none("<r><callControl/></r>");
    EXPECT_TRUE(callControl.read(none.first(), m_config).isNull());
    EXPECT_TRUE(logged("Missing element /r/callControl/channelGroups for call control config callControl declared in "
                       "file test.xml at line 1. "));
    // Only channel groups: no ISDN, no analog part.
    auto h = read("");
    ASSERT_FALSE(h.isNull());
    EXPECT_TRUE(h->getIsdnConfig().isNull());
    EXPECT_TRUE(h->getAnalogConfig().isNull());
}

TEST_F(CallControlReaderTest, IsdnCommonSettings) {
    // The first section's ID ' 5', with a leading space, is read as 5. Its non-numeric
    // waitFacilityDelayMs is ignored and the delay stays 0, because callerNameLocation is left at
    // DISABLED.
    auto h = read("<isdn><fasConfig ID=' 5' " + std::string(s_szCommon) +
                  " waitFacilityDelayMs='junk'><applyTo/></fasConfig>"
                  "<fasConfig ID='6' termination='NETWORK' switchVariant='EuroISDN' BChannelNegotiation='PREFERRED' "
                  "initiateRestartProcedure='NO' callerNameLocation='IN-SETUP-MSG' waitFacilityDelayMs='250ms' "
                  "inbandProgressTonesIndicator='ALERTING'><applyTo/></fasConfig></isdn>");
    ASSERT_FALSE(h.isNull()) << m_capture.dump();
    const IsdnFasConfig& first = *h->getIsdnConfig()->getFasConfigs().at(5);
    EXPECT_TRUE(first.getInitiateRestartProcedure());
    EXPECT_EQ(IsdnCommonConfig::eAS_NEEDED, first.getInbandProgressTonesGeneration());
    EXPECT_EQ(IsdnCommonConfig::ePROGRESS, first.getInbandProgressTonesIndicator());
    EXPECT_EQ(IsdnCommonConfig::eDISABLED, first.getCallerNameLocation());
    EXPECT_EQ(0, first.getWaitFacilityDelayMs());
    EXPECT_TRUE(m_capture.hasExact("voxmantle.pstn.config.IsdnCommonConfigXmlSerializer",
                                   "m_eInbandProgressTonesIndicator = PROGRESS (DEFAULT)", DEBUG_LOG_LEVEL));
    const IsdnFasConfig& second = *h->getIsdnConfig()->getFasConfigs().at(6);
    // 'EuroISDN' is read as eETSI and 'NO' as false. '250ms' gives 250, so a unit suffix after the
    // number is accepted.
    EXPECT_EQ(IsdnCommonConfig::eETSI, second.getSwitchVariant());
    EXPECT_FALSE(second.getInitiateRestartProcedure());
    EXPECT_EQ(IsdnCommonConfig::eIN_SETUP_MSG, second.getCallerNameLocation());
    EXPECT_EQ(250, second.getWaitFacilityDelayMs());
    EXPECT_EQ(IsdnCommonConfig::eALERTING, second.getInbandProgressTonesIndicator());

    // Each of these inputs is refused: termination is required, values are case-sensitive, and
    // IN-FACILITY-MSG makes waitFacilityDelayMs both required and numeric. 3000000000 is refused
    // although it fits in an unsigned 32-bit number.
    const struct {
        const char* szAttributes;
        const char* szExpected;
    } faults[] = {
        {"ID='1' switchVariant='etsi'", "Missing attribute /r/callControl/isdn/fasConfig/termination] for isdn config  "
                                        "fasConfig declared in file test.xml at line 3. "},
        {"ID='1' termination='TERMINAL' switchVariant='etsi' BChannelNegotiation='EXCLUSIVE'",
         "Invalid attribute  [/r/callControl/isdn/fasConfig/switchVariant=etsi] for isdn config  fasConfig declared in "
         "file test.xml at line 3. "},
        {"ID='1' termination='TERMINAL' switchVariant='NI2' BChannelNegotiation='EXCLUSIVE' "
         "callerNameLocation='IN-FACILITY-MSG'",
         "Missing attribute /r/callControl/isdn/fasConfig/waitFacilityDelayMs] for isdn config  fasConfig"},
        {"ID='1' termination='TERMINAL' switchVariant='NI2' BChannelNegotiation='EXCLUSIVE' "
         "callerNameLocation='IN-FACILITY-MSG' waitFacilityDelayMs='soon'",
         "/waitFacilityDelayMs=soon] for isdn config  fasConfig declared in file test.xml at line 3. The value must be "
         "an integer number."},
        {"ID='1' termination='TERMINAL' switchVariant='NI2' BChannelNegotiation='EXCLUSIVE' "
         "callerNameLocation='IN-FACILITY-MSG' waitFacilityDelayMs='3000000000'",
         "/waitFacilityDelayMs=3000000000] for isdn config  fasConfig"},
    };
    for (const auto& c : faults) {
        // Clearing before each read means each expected text is matched only against that case's
        // messages.
        m_capture.clear();
        EXPECT_TRUE(read(std::string("<isdn><fasConfig ") + c.szAttributes + "><applyTo/></fasConfig></isdn>").isNull());
        EXPECT_TRUE(logged(c.szExpected)) << c.szExpected << "\n" << m_capture.dump();
    }
}

TEST_F(CallControlReaderTest, FasRangesOnEveryReferencedSpan) {
    // A board reference applies to every span with a D-channel; span 4 has none.
    EXPECT_TRUE(read("<isdn><fasConfig ID='1' " + std::string(s_szCommon) +
                     "><applyTo><x boardID='1'><r channelGroupID='in' firstChannel='1' lastChannel='2'/></x>"
                     "</applyTo></fasConfig></isdn>")
                    .isNull());
    // The message names the board, because span 4 was reached through the board-wide reference.
    EXPECT_TRUE(logged("failed to add Digital interfaces from board ID= 1 to FAS config 1"));
    // Interface 2 is written before interface 1, and channel 12 on span 1 appears in both groups.
    // The read is accepted, and each group's ranges come back ordered by interface ID.
    auto h = read("<isdn><fasConfig ID='1' " + std::string(s_szCommon) +
                  "><applyTo><x boardID='1' interfaceID='2'><r channelGroupID='in' firstChannel='20' "
                  "lastChannel='23'/><r channelGroupID='out' firstChannel='1' lastChannel='12'/></x>"
                  "<x boardID='1' interfaceID='1'><r channelGroupID='in' firstChannel='1' lastChannel='12'/>"
                  "<r channelGroupID='out' firstChannel='12' lastChannel='23'/></x></applyTo></fasConfig></isdn>");
    ASSERT_FALSE(h.isNull()) << m_capture.dump();
    EXPECT_EQ((std::vector<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>>{{1, 1, 12}, {2, 20, 23}}),
              ranges(*h, "in"));
    EXPECT_EQ((std::vector<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>>{{1, 12, 23}, {2, 1, 12}}),
              ranges(*h, "out"));
    // Refused inputs: a span reference with no range; board 2, which is analog; an unknown channel
    // group; a range missing either bound; two ranges of one group meeting at channel 12 on one
    // span, reported against the second, r[2]; and a reversed range, listed twice because both of
    // its messages are expected.
    const struct {
        const char* szReference;
        const char* szExpected;
    } faults[] = {
        {"<x boardID='1' interfaceID='1'/>",
         "Missing attribute /r/callControl/isdn/fasConfig/applyTo/x/BChannelRange] for isdn fas config  x declared"},
        {"<x boardID='2' interfaceID='1'><r channelGroupID='in' firstChannel='1' lastChannel='2'/></x>",
         "/boardID=2] for isdn fas config x declared in file test.xml at line 4. Make sure to provide a valid board ID"},
        {"<x boardID='1' interfaceID='1'><r channelGroupID='nope' firstChannel='1' lastChannel='2'/></x>",
         "Could not retrieve channel group config nope"},
        {"<x boardID='1' interfaceID='1'><r channelGroupID='in' lastChannel='2'/></x>",
         "Missing attribute /r/callControl/isdn/fasConfig/applyTo/x/r/firstChannel] for fas config  r declared"},
        {"<x boardID='1' interfaceID='1'><r channelGroupID='in' firstChannel='1'/></x>",
         "Missing attribute /r/callControl/isdn/fasConfig/applyTo/x/r/lastChannel] for isdn fas config  r declared"},
        {"<x boardID='1' interfaceID='1'><r channelGroupID='in' firstChannel='1' lastChannel='12'/>"
         "<r channelGroupID='in' firstChannel='12' lastChannel='23'/></x>",
         "Invalid B-Channel range /r/callControl/isdn/fasConfig/applyTo/x/r[2] for isdn fas config x declared in file "
         "test.xml at line 4."},
        // A reversed range reads, but the channel group refuses it (it could
        // not be ordered among the group's ranges): the load fails naming it.
        {"<x boardID='1' interfaceID='1'><r channelGroupID='in' firstChannel='20' lastChannel='10'/></x>",
         "Invalid B-Channel range /r/callControl/isdn/fasConfig/applyTo/x/r for isdn fas config x declared in file "
         "test.xml at line 4."},
        {"<x boardID='1' interfaceID='1'><r channelGroupID='in' firstChannel='20' lastChannel='10'/></x>",
         "The first channel of this range is above its last channel."},
    };
    for (const auto& c : faults) {
        m_capture.clear();
        EXPECT_TRUE(read("<isdn><fasConfig ID='1' " + std::string(s_szCommon) + ">\n<applyTo>" + c.szReference +
                         "</applyTo></fasConfig></isdn>")
                        .isNull());
        EXPECT_TRUE(logged(c.szExpected)) << c.szExpected << "\n" << m_capture.dump();
    }
}

TEST_F(CallControlReaderTest, NfasGroupsAreReadFirstAndCheckTheirMembers) {
    // Member 1 is the PRIMARY D-channel at NFAS index 0 on span 1, covering channels 1 to 23.
    // Member 4 puts span 4 at index 1 with mode DISABLED, and its range runs to channel 24.
    const std::string strMember1 = "<m nfasInterfaceID='0' DChannelMode='PRIMARY' boardID='1' interfaceID='1'><r "
                                   "channelGroupID='in' firstChannel='1' lastChannel='23'/></m>";
    const std::string strMember4 = "<m nfasInterfaceID='1' DChannelMode='DISABLED' boardID='1' interfaceID='4'><r "
                                   "channelGroupID='in' firstChannel='1' lastChannel='24'/></m>";
    // The FAS group written first overlaps the NFAS range: the FAS one is refused.
    EXPECT_TRUE(read("<isdn><fasConfig ID='1' " + std::string(s_szCommon) +
                     "><applyTo><x boardID='1' interfaceID='1'><r channelGroupID='in' firstChannel='5' "
                     "lastChannel='6'/></x></applyTo></fasConfig><nfasGroup ID='1' " +
                     s_szCommon + "><members>" + strMember1 + "</members></nfasGroup></isdn>")
                    .isNull());
    // The FAS range is the one refused even though the FAS section comes first in the text.
    EXPECT_TRUE(logged("Invalid B-Channel range /r/callControl/isdn/fasConfig/applyTo/x/r for isdn fas config x"));
    auto h = read("<isdn><nfasGroup ID='1' " + std::string(s_szCommon) + "><members>" + strMember1 + strMember4 +
                  "</members></nfasGroup></isdn>");
    ASSERT_FALSE(h.isNull()) << m_capture.dump();
    const IsdnNfasConfig& group = *h->getIsdnConfig()->getNfasConfigs().at(1);
    ASSERT_EQ(2u, group.getMembers().size());
    // Index 1 holds the second member, span 4, with the mode it was given.
    EXPECT_EQ(IsdnNfasGroupMemberConfig::eDISABLED, group.getMembers()[1].second->getDChannelMode());
    EXPECT_EQ(4u, group.getMembers()[1].second->getInterfaceMember()->getID());
    // Each member adds one range to 'in'.
    EXPECT_EQ(2u, ranges(*h, "in").size());

    // Refused inputs: BACKUP on span 4, which has no D-channel, logs both texts listed; DISABLED
    // at NFAS index 0 on span 2 is refused; mode values are case-sensitive; index 0 used twice; a
    // missing interfaceID; a non-numeric first channel; a member without a range; and a negative
    // index.
    const struct {
        std::string strMembers;
        const char* szExpected;
    } faults[] = {
        {"<m nfasInterfaceID='0' DChannelMode='BACKUP' boardID='1' interfaceID='4'><r channelGroupID='in' "
         "firstChannel='1' lastChannel='2'/></m>",
         "failed to add Digital interface b1(D)di4(e) to NFAS group 1 because this interface has no D-Channel"},
        {"<m nfasInterfaceID='0' DChannelMode='BACKUP' boardID='1' interfaceID='4'><r channelGroupID='in' "
         "firstChannel='1' lastChannel='2'/></m>",
         "failed to set Digital interface b1(D)di4(e) as NFAS interface 0"},
        {"<m nfasInterfaceID='0' DChannelMode='DISABLED' boardID='1' interfaceID='2'><r channelGroupID='in' "
         "firstChannel='1' lastChannel='2'/></m>",
         "failed to set Digital interface b1(D)di2(b) as NFAS interface 0"},
        {"<m nfasInterfaceID='0' DChannelMode='primary' boardID='1' interfaceID='1'/>",
         "Invalid attribute  [/r/callControl/isdn/nfasGroup/members/m/DChannelMode=primary] for isdn fas config m "
         "declared in file test.xml at line 3. "},
        {strMember1 + "<m nfasInterfaceID='0' DChannelMode='BACKUP' boardID='1' interfaceID='2'><r "
                      "channelGroupID='out' firstChannel='1' lastChannel='2'/></m>",
         "is already used by interface"},
        {"<m nfasInterfaceID='0' DChannelMode='PRIMARY' boardID='1'/>",
         "failed to retrieve digital interface ID= interfaceID of board ID= 1"},
        {"<m nfasInterfaceID='0' DChannelMode='PRIMARY' boardID='1' interfaceID='1'><r channelGroupID='in' "
         "firstChannel='one' lastChannel='2'/></m>",
         "/m/fisrtChannel=one] for isdn fas config m declared in file test.xml at line 3. The value must be a positive "
         "integer number."},
        {"<m nfasInterfaceID='0' DChannelMode='PRIMARY' boardID='1' interfaceID='1'/>",
         "Missing attribute /r/callControl/isdn/nfasGroup/members/m/BChannelRange] for Nfas group memeber config  m"},
        {"<m nfasInterfaceID='-1' DChannelMode='PRIMARY' boardID='1' interfaceID='1'/>",
         "/nfasInterfaceID=-1] for isdn fas config m declared in file test.xml at line 3. The value must be apositive "
         "integer."},
    };
    for (const auto& c : faults) {
        m_capture.clear();
        EXPECT_TRUE(read("<isdn><nfasGroup ID='1' " + std::string(s_szCommon) + "><members>" + c.strMembers +
                         "</members></nfasGroup></isdn>")
                        .isNull());
        EXPECT_TRUE(logged(c.szExpected)) << c.szExpected << "\n" << m_capture.dump();
    }
}

// --- Analog -----------------------------------------------------------------------------

std::string fxo(const std::string& in_strApplyTo, const std::string& in_strNotify = "condition='ON-FIRST-RING' "
                                                                                   "delayInMs='0'",
                const std::string& in_strLineSide = "condition='AFTER-DIALING-DESTINATION-NUMBER'",
                const std::string& in_strDetectors = "<ringCadenceDetector active='NO' ringCadenceOffDelayMs='x'/>") {
    return "<analog><analogFxoConfig ID='1' displayName='' minimumOnHookDurationMs='300ms'>\n"
           "<inboundCallHandling><notifyOutboundSide " +
           in_strNotify +
           "/><connect condition='ON-OUTBOUNDSIDE-MEDIA-AVAILABLE'/><callerID type='Bellcore-FSK-SDMF-MDMF'/>"
           "</inboundCallHandling><outboundCallHandling><dial active='NO' waitForDialTone='YES' preDialDelayInMs='0' "
           "interDigitDelayInMs='0' DTMFDigitDurationInMs='0'/><connectSupervision><connectOutboundSide " +
           in_strLineSide +
           "/><connect condition='ON-INBOUNDSIDE-NOTIFICATION' delayInMs='0'/></connectSupervision>"
           "</outboundCallHandling><disconnectSupervision><disconnectDetectors>" +
           in_strDetectors + "</disconnectDetectors></disconnectSupervision><applyTo>" + in_strApplyTo +
           "</applyTo></analogFxoConfig></analog>";
}

TEST_F(CallControlReaderTest, FxoSectionAppliesToLinesInAscendingOrder) {
    auto h = read(fxo("<l boardID='2' channelGroupID='in'/><l boardID='2' interfaceID='1' channelGroupID='out'/>"));
    ASSERT_FALSE(h.isNull()) << m_capture.dump();
    const AnalogFxoConfig& section = *h->getAnalogConfig()->getFxoConfigs().at(1);
    // '300ms' is read as 300.
    EXPECT_EQ(300u, section.getMinimumOnHookDurationMs());
    ASSERT_EQ(4u, section.getApplyToAnalogInterfaces().size());
    EXPECT_EQ(1u, section.getApplyToAnalogInterfaces()[0]->getID());
    EXPECT_EQ(2u, section.getApplyToAnalogInterfaces()[1]->getID());
    EXPECT_EQ(3u, section.getApplyToAnalogInterfaces()[2]->getID());
    EXPECT_EQ(1u, section.getApplyToAnalogInterfaces()[3]->getID());
    // An analog line adds a single-channel range whose first and last channel are both 1.
    EXPECT_EQ((std::vector<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>>{{1, 1, 1}, {2, 1, 1}, {3, 1, 1}}),
              ranges(*h, "in"));
    const auto& supervision = *section.getDisconnectSupervisionConfig();
    EXPECT_FALSE(supervision.getRingCadenceDetectorActive());
    // With the detector inactive, the off delay 'x' is not parsed, and the getter returns the
    // all-ones 32-bit value.
    EXPECT_EQ(static_cast<std::uint32_t>(-1), supervision.getRingCadenceOffDelayMs());
    EXPECT_EQ(AnalogFxoConfig::OutboundCallHandlingConfig::eAFTER_DIALING_DESTINATION_NUMBER,
              section.getOutboundCallHandlingConfig()->getConnectOutBoundSideCondition());
    EXPECT_EQ(AnalogFxoConfig::OutboundCallHandlingConfig::eON_INBOUNDSIDE_NOTIFICATION,
              section.getOutboundCallHandlingConfig()->getConnectCondition());

    // The same line twice in one group is refused.
    EXPECT_TRUE(read(fxo("<l boardID='2' interfaceID='1' channelGroupID='in'/><l boardID='2' interfaceID='1' "
                         "channelGroupID='in'/>"))
                    .isNull());
    EXPECT_TRUE(logged("failed to add BChannel range to channel group ID= in"));
}

TEST_F(CallControlReaderTest, FxoFaults) {
    const std::string strLine = "<l boardID='2' interfaceID='1' channelGroupID='in'/>";
    const struct {
        std::string strAnalog;
        const char* szExpected;
    } faults[] = {
        {fxo(strLine, "condition='AFTER-N-RING' delayInMs='0'"),
         "Missing attribute /r/callControl/analog/analogFxoConfig/numberOfRings] for fxo analog config  "
         "analogFxoConfig declared in file test.xml at line 3. "},
        {fxo(strLine, "condition='on-first-ring' delayInMs='0'"),
         "/notifyOutboundSide/condition=on-first-ring] for fxo analog config  notifyOutboundSide declared"},
        {fxo(strLine, "condition='ON-FIRST-RING' delayInMs='soon'"),
         "/delayInMs=soon] for fxo analog config  notifyOutboundSide declared in file test.xml at line 4. The value "
         "must be a positive interger."},
        // The missing timeout is reported, not the unknown condition.
        {fxo(strLine, "condition='ON-FIRST-RING' delayInMs='0'", "condition='WHENEVER'"),
         "Missing attribute /r/callControl/analog/analogFxoConfig/outboundCallHandling/connectSupervision/"
         "connectOutboundSide/disconnectTimeoutMs] for fxo analog config  connectOutboundSide"},
        {fxo(strLine, "condition='ON-FIRST-RING' delayInMs='0'", "condition='ON-REMOTE-RING-STOPPED' "
                                                                 "disconnectTimeoutMs='1'"),
         "/connectOnNoRemoteRingTimeoutMs] for fxo analog config  connectOutboundSide"},
        {fxo(strLine, "condition='ON-FIRST-RING' delayInMs='0'", "condition='ON-VOICE' disconnectTimeoutMs='1'",
             "<ringCadenceDetector active='yes'/>"),
         "/ringCadenceDetector/active=yes] for fxo analog config  ringCadenceDetector declared in file test.xml at line "
         "4. "},
        {fxo(strLine, "condition='ON-FIRST-RING' delayInMs='0'", "condition='ON-VOICE' disconnectTimeoutMs='1'",
             "<detector name='d' sequence='a/b/c'/>"),
         "Could not parse detector sequence for disconnect detector d"},
        {fxo("<l boardID='1' channelGroupID='in'/>"), "/boardID=1] for fxo analog config  l declared in file test.xml "
                                                      "at line 4. Make sure to provide a valid board ID"},
        {fxo("<l boardID='2' interfaceID='7' channelGroupID='in'/>"),
         "Make sure to provide a valid interface ID whithin the context of boardID=2"},
        {fxo("<l boardID='2' channelGroupID='nope'/>"), "failed to get channel group: nope"},
        {"<analog><analogFxsConfig ID='1' displayName='x' minimumOnHookDurationMs='1'/></analog>",
         "Not implemented : AnalogFxsConfigXmlSerializer::read"},
        {"<analog><analogFxsConfig ID='1' displayName='x' minimumOnHookDurationMs='1'/></analog>", "pNewFXSConfig"},
        {"<analog><analogFxoConfig ID='1' displayName='x' minimumOnHookDurationMs='0'/></analog>",
         "/minimumOnHookDurationMs=0] for analog config  analogFxoConfig declared in file test.xml at line 3. The value "
         "must be a decimal number."},
    };
    for (const auto& c : faults) {
        m_capture.clear();
        EXPECT_TRUE(read(c.strAnalog).isNull());
        EXPECT_TRUE(logged(c.szExpected)) << c.szExpected << "\n" << m_capture.dump();
    }
}

// The off delay is a signed 32-bit number of milliseconds: the largest such
// value is taken, anything above it (which would read back negative) refused.
TEST_F(CallControlReaderTest, RingCadenceOffDelayRange) {
    const struct {
        const char* szDelay;
        bool bOk;
        std::uint32_t uiExpected;
    } cases[] = {
        {"0", true, 0}, {"6000", true, 6000}, {"2147483647", true, 2147483647u},
        {"2147483648", false, 0}, {"4294967295", false, 0}, {"4294967296", false, 0}, {"-1", false, 0},
    };
    // One reader serves all cases. Each case gets its own document with an active detector, so the
    // delay is parsed.
    AnalogDisconnectSupervisionConfigXmlSerializer reader;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.szDelay);
        m_capture.clear();
        XmlDocument doc(std::string("<r><disconnectSupervision><disconnectDetectors><ringCadenceDetector active='YES' "
                                    "ringCadenceOffDelayMs='") +
                        c.szDelay + "'/></disconnectDetectors></disconnectSupervision></r>");
        std::unique_ptr<AnalogDisconnectSupervisionConfig> p(reader.read(doc.first(), m_config));
        // Accepted values come back unchanged, up to 2147483647. 2147483648 and 4294967295 fit in
        // an unsigned 32-bit number yet are refused, 4294967296 does not fit, and '-1' is refused
        // with the same text.
        if (c.bOk) {
            ASSERT_TRUE(p);
            EXPECT_EQ(c.uiExpected, p->getRingCadenceOffDelayMs());
        } else {
            EXPECT_FALSE(p);
            EXPECT_TRUE(logged(std::string("/ringCadenceOffDelayMs=") + c.szDelay + "] for fxo analog config  "
                               "ringCadenceDetector declared in file test.xml at line 1. The value must be a "
                               "positive integer."))
                << m_capture.dump();
        }
    }
}

TEST_F(CallControlReaderTest, DisconnectSupervision) {
    // The document holds two detectors named 'busy' and one detector outside disconnectDetectors.
    // Only the first 'busy' is kept; the second logs a failure without failing the read, and the
    // outer detector is not read.
    XmlDocument doc("<r><disconnectSupervision><disconnectDetectors><ringCadenceDetector active='YES' "
                    "ringCadenceOffDelayMs='0'/><detector name='busy' sequence='tone,tone/500'/>"
                    "<detector name='busy' sequence='other'/></disconnectDetectors><detector name='x' sequence='y'/>"
                    "</disconnectSupervision></r>");
    AnalogDisconnectSupervisionConfigXmlSerializer reader;
    std::unique_ptr<AnalogDisconnectSupervisionConfig> p(reader.read(doc.first(), m_config));
    ASSERT_TRUE(p);
    EXPECT_TRUE(p->getRingCadenceDetectorActive());
    EXPECT_EQ(0u, p->getRingCadenceOffDelayMs());
    ASSERT_EQ(1u, p->getDisconnectDetectors().size());
    // The sequence splits on commas into steps, and each step splits on '/' into a name and an
    // optional value. So 'tone,tone/500' gives tone with no value, then tone with 500.
    EXPECT_EQ((AnalogDisconnectDetectorConfig::SequenceVector{{"tone", ""}, {"tone", "500"}}),
              p->getDisconnectDetectors().at("busy")->getSequence());
    EXPECT_TRUE(logged("failed to add disconnect detector config : busy"));
    XmlDocument missing("<r><disconnectSupervision/></r>");
    // Without disconnectDetectors the reader returns null and logs the element as a missing
    // attribute.
    EXPECT_EQ(nullptr, reader.read(missing.first(), m_config));
    EXPECT_TRUE(logged("Missing attribute /r/disconnectSupervision/disconnectDetectors] for fxo analog config  "
                       "disconnectSupervision declared in file test.xml at line 1. "));
}

} // namespace
} // namespace Test
} // namespace Pstn
} // namespace Telvaro
