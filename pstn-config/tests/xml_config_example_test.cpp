// The shipped example configuration: loaded and checked object by object,
// written back and loaded again into the same model, and valid against the
// shipped schema by xmllint as well.
#include <telvaro/pstn/AnalogCallControlConfig.h>
#include <telvaro/pstn/AnalogDisconnectDetectorConfig.h>
#include <telvaro/pstn/AnalogDisconnectSupervisionConfig.h>
#include <telvaro/pstn/AnalogFxoConfig.h>
#include <telvaro/pstn/BChannelRangeConfig.h>
#include <telvaro/pstn/DChannelConfig.h>
#include <telvaro/pstn/IsdnConfig.h>
#include <telvaro/pstn/IsdnFasConfig.h>
#include <telvaro/pstn/IsdnNfasConfig.h>
#include <telvaro/pstn/IsdnNfasGroupMemberConfig.h>
#include <telvaro/pstn/KorvaniAnalogBoardConfig.h>
#include <telvaro/pstn/KorvaniAnalogInterfaceConfig.h>
#include <telvaro/pstn/KorvaniAnalogInterfacePhysicalConfig.h>
#include <telvaro/pstn/KorvaniAudioConfig.h>
#include <telvaro/pstn/KorvaniDigitalBoardConfig.h>
#include <telvaro/pstn/KorvaniDigitalInterfaceConfig.h>
#include <telvaro/pstn/KorvaniDigitalInterfacePhysicalConfig.h>
#include <telvaro/pstn/KorvaniProviderConfig.h>
#include <telvaro/pstn/XmlConfig.h>

#include "LogCapture.h"
#include "PstnConfigFiles.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <set>
#include <tuple>

namespace Telvaro {
namespace Pstn {
namespace Test {
namespace {

// Short alias for DigitalInterfacePhysicalConfig, used below both for its enum constants and as
// the type of the physical configurations pulled out of the digital interfaces.
typedef DigitalInterfacePhysicalConfig D;

// (channel group, board, interface, first, last) of every range.
typedef std::tuple<std::string, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t> RangeRow;

// Collects one row for each B-channel range, across every channel group, whose owner is the object
// at in_pOwner. The owner is taken to be the range's ISDN common configuration, or its FXO
// configuration when there is none. Owners are matched by address alone, so callers pass &nfas,
// &fas or &fxo. Returning a std::set makes the comparison in checkExampleModel independent of
// group and range order, and identical rows collapse into one.
std::set<RangeRow> rangesOf(const CallControlConfig& in_callControl, const void* in_pOwner) {
    std::set<RangeRow> setRows;
    for (const auto& entry : in_callControl.getChannelGroupConfigs())
        for (const auto& hRange : entry.second->getBChannelRangeConfigs()) {
            // A range with neither an ISDN nor an FXO configuration yields a null owner, so it is
            // only collected when in_pOwner is itself null.
            const void* pOwner = hRange->getIsdnCommonConfig().isNull()
                                     ? static_cast<const void*>(hRange->getFxoConfig().get())
                                     : static_cast<const void*>(hRange->getIsdnCommonConfig().get());
            // Ranges owned by another NFAS, FAS or FXO object are skipped, which keeps the three
            // expected sets in checkExampleModel disjoint.
            if (pOwner != in_pOwner) continue;
            // The interface is dereferenced without a null check, so every range is assumed to
            // name an interface, and that interface is assumed to name a board.
            const InterfaceConfig& line = *hRange->getInterfaceConfig();
            setRows.insert(RangeRow(entry.first, line.getBoardConfig()->getID(), line.getID(),
                                    hRange->getFirstChannel(), hRange->getLastChannel()));
        }
    return setRows;
}

// Downcasts the object behind a handle to the concrete hardware configuration type and throws
// std::runtime_error if it is of another kind. Inside a test body, gtest reports an escaping
// exception as a failure, so a wrong kind fails the test instead of crashing it.
template <class Hardware, class Handle>
const Hardware& hardware(const Handle& in_h) {
    // dynamic_cast on a null get() also yields null, so an absent sub-configuration throws the
    // same error as one of the wrong kind.
    const Hardware* p = dynamic_cast<const Hardware*>(in_h.get());
    if (!p) throw std::runtime_error("not the hardware kind");
    return *p;
}

// Checks one audio configuration: its concrete type, PCM law, an 8000 Hz sampling rate, tone set
// name, voice packet size, and that all five processing sub-configurations are present. Because it
// returns void, a failed ASSERT here only leaves this helper and the caller carries on checking.
void checkAudio(const AudioConfig* in_pAudio, std::int32_t in_iLaw, const char* in_szToneSet, std::uint64_t in_uiPacket) {
    ASSERT_NE(nullptr, in_pAudio);
    const auto* pAudio = dynamic_cast<const KorvaniAudioConfig*>(in_pAudio);
    ASSERT_NE(nullptr, pAudio);
    EXPECT_EQ(in_iLaw, pAudio->getDefaultPcmLaw().getType());
    EXPECT_EQ(8000u, pAudio->getDefaultPcmLaw().getSamplingRate());
    EXPECT_EQ(in_szToneSet, pAudio->getToneSetName());
    EXPECT_EQ(in_uiPacket, pAudio->getVoicePacketSize());
    // The five presence flags are checked in a loop, so a failure message shows only false and not
    // which sub-configuration is missing.
    for (bool bSet : {!pAudio->getEchoCancellationConfig().isNull(), !pAudio->getAcousticEchoCancellationConfig().isNull(),
                      !pAudio->getLevelControlConfig().isNull(), !pAudio->getBackgroundNoiseAttenuationConfig().isNull(),
                      !pAudio->getDtmfRemovalConfig().isNull()})
        EXPECT_TRUE(bSet);
}

// Everything the example file says, object by object.
void checkExampleModel(const Config& in_config) {
    // Provider.
    const auto hProvider = in_config.getProviderConfig("korvani");
    // The provider is looked up by the name "korvani" and must be the concrete provider type
    // before any of its thread settings are read.
    const auto* pProvider = dynamic_cast<const KorvaniProviderConfig*>(hProvider.get());
    ASSERT_NE(nullptr, pProvider);
    EXPECT_EQ(4u, pProvider->getBChannelsThreads().getCount());
    EXPECT_EQ(Priority(Priority::ABOVE_NORMAL), pProvider->getBChannelsThreads().getPriority());
    EXPECT_EQ(2u, pProvider->getDChannelsThreads().getCount());
    EXPECT_EQ(Priority(Priority::TIME_CRITICAL), pProvider->getDChannelsThreads().getPriority());
    EXPECT_TRUE(pProvider->getTxMediaStreamsReverseBits());
    EXPECT_FALSE(pProvider->getRxMediaStreamsReverseBits());

    // Boards and interfaces.
    ASSERT_EQ(2u, in_config.getDigitalBoardConfigMap().size());
    // Board IDs are unique across kinds: digital boards 1 (T1) and 2 (E1), and analog board 3.
    ASSERT_EQ(1u, in_config.getAnalogBoardConfigMap().size());
    const auto hT1 = in_config.getDigitalBoardConfig(1);
    const auto hE1 = in_config.getDigitalBoardConfig(2);
    ASSERT_NE(nullptr, dynamic_cast<const KorvaniDigitalBoardConfig*>(hT1.get()));
    ASSERT_NE(nullptr, dynamic_cast<const KorvaniDigitalBoardConfig*>(hE1.get()));
    EXPECT_EQ("T1 Board", hT1->getDisplayName());
    EXPECT_EQ("KVD-400", hT1->getModel());
    EXPECT_EQ("E1 Board", hE1->getDisplayName());
    // Expected values for each digital span, in field order: board ID, interface ID, display name,
    // linkbay, primary clock reference, ID of the physical configuration, and whether the span
    // carries a D-channel. Spans that share a physical ID agree on bDChannel (1 and 2 yes, 3 and 4
    // no, E1 spans yes), which matches the D-channel checks further down.
    const struct {
        std::uint32_t uiBoard, uiInterface;
        const char* szName;
        std::uint32_t uiLinkbay;
        bool bClock;
        std::uint32_t uiPhysical;
        bool bDChannel;
    } spans[] = {{1, 1, "Span 1", 1, false, 1, true},     {1, 2, "Span 2", 2, true, 1, true},
                 {1, 3, "Span 3", 3, false, 2, false},    {1, 4, "Span 4", 4, false, 2, false},
                 {2, 1, "E1 span 1", 5, true, 3, true},   {2, 2, "E1 span 2", 6, false, 3, true}};
    for (const auto& span : spans) {
        // Adds the span name to every failure message raised in this iteration.
        SCOPED_TRACE(span.szName);
        const auto hSpan = in_config.getDigitalInterfaceConfig(span.uiBoard, span.uiInterface);
        const auto* pSpan = dynamic_cast<const KorvaniDigitalInterfaceConfig*>(hSpan.get());
        // An ASSERT failure here returns from checkExampleModel as a whole, so a missing span
        // stops all later checks.
        ASSERT_NE(nullptr, pSpan);
        EXPECT_EQ(span.szName, pSpan->getDisplayName());
        EXPECT_EQ(span.uiLinkbay, pSpan->getLinkbay());
        EXPECT_EQ(span.bClock, pSpan->getPrimaryClockReference());
        ASSERT_FALSE(pSpan->getPhysicalConfig().isNull());
        EXPECT_EQ(span.uiPhysical, pSpan->getPhysicalConfig()->getID());
        EXPECT_EQ(span.bDChannel, pSpan->hasDChannel());
    }
    // Spans with one physical configuration share the object.
    EXPECT_EQ(in_config.getDigitalInterfaceConfig(1, 1)->getPhysicalConfig().get(),
              in_config.getDigitalInterfaceConfig(1, 2)->getPhysicalConfig().get());
    // The analog board is looked up by ID 3 and must be the concrete analog board type.
    const auto hAnalog = in_config.getAnalogBoardConfig(3);
    const auto* pAnalog = dynamic_cast<const KorvaniAnalogBoardConfig*>(hAnalog.get());
    ASSERT_NE(nullptr, pAnalog);
    EXPECT_EQ(7u, pAnalog->getLinkbay());
    EXPECT_EQ("KVA-8", pAnalog->getModel());
    for (std::uint32_t ui = 1; ui <= 4; ++ui) {
        const auto hLine = in_config.getAnalogInterfaceConfig(3, ui);
        const auto* pLine = dynamic_cast<const KorvaniAnalogInterfaceConfig*>(hLine.get());
        ASSERT_NE(nullptr, pLine);
        EXPECT_EQ("Line " + std::to_string(ui), pLine->getDisplayName());
        EXPECT_EQ(AnalogInterfaceConfig::eFXO, pLine->getType());
        EXPECT_EQ(ui, pLine->getLinkbayInterface());
        ASSERT_FALSE(pLine->getPhysicalConfig().isNull());
        EXPECT_EQ(4u, pLine->getPhysicalConfig()->getID());
    }

    // Physical configurations.
    const D& t1 = *in_config.getDigitalInterfaceConfig(1, 1)->getPhysicalConfig();
    // Only the derived type is checked here; the fields below are read through the base D
    // interface.
    EXPECT_NE(nullptr, dynamic_cast<const KorvaniDigitalInterfacePhysicalConfig*>(&t1));
    EXPECT_EQ("T1 with D-channel", t1.getDisplayName());
    EXPECT_EQ(D::eT1, t1.getLineType());
    EXPECT_EQ(D::eESF, t1.getFraming());
    EXPECT_EQ(D::eB8ZS, t1.getLineEncoding());
    EXPECT_EQ(D::eCLOCKING_TERMINAL, t1.getClocking());
    EXPECT_EQ(D::eLOOPBACK_DISABLED, t1.getLoopbackMode());
    EXPECT_EQ(D::eLBO_0DB, t1.getLBO());
    EXPECT_EQ(D::eRX_SENSITIVITY_12DB, t1.getReceiverSensitivity());
    EXPECT_FALSE(t1.getHighImpedance());
    ASSERT_FALSE(t1.getDChannelConfig().isNull());
    // The D-channel index 24 lines up with the NFAS ranges below, which stop at 23 on spans 1 and
    // 2 but reach 24 on spans 3 and 4, where there is no D-channel.
    EXPECT_EQ(24u, t1.getDChannelConfig()->getChannelIndex());
    EXPECT_EQ(260u, t1.getDChannelConfig()->getMtuSize());
    EXPECT_TRUE(t1.getDChannelConfig()->getRecordToPcapFile());
    EXPECT_EQ("./logs/dchannel", t1.getDChannelConfig()->getPcapFilesFolder());
    checkAudio(t1.getAudioConfig().get(), Media::Format::eTYPE_PCMU, "north-america", 160);
    // hardware<> fails the test by throwing if the echo canceller is not the hardware kind, before
    // any mode is compared.
    const auto& ec = hardware<HardwareEchoCancellationConfig>(t1.getAudioConfig()->getEchoCancellationConfig());
    EXPECT_EQ(HardwareEchoCancellationConfig::eNORMAL, ec.getMode());
    EXPECT_EQ(HardwareEchoCancellationConfig::eOPTIMAL, ec.getDoubleTalkBehavior());
    const auto& lc = hardware<HardwareLevelControlConfig>(t1.getAudioConfig()->getLevelControlConfig());
    EXPECT_EQ(HardwareLevelControlConfig::eMANUAL, lc.getMode());
    EXPECT_EQ(HardwareLevelControlConfig::eTO_PSTN, lc.getDirection());
    EXPECT_EQ(-3, lc.getGainIndB());
    const auto& bna =
        hardware<HardwareBackgroundNoiseAttenuationConfig>(t1.getAudioConfig()->getBackgroundNoiseAttenuationConfig());
    EXPECT_EQ(HardwareBackgroundNoiseAttenuationConfig::eENABLED, bna.getMode());
    EXPECT_EQ(6, bna.getAttenuationIndB());

    // Physical configuration 2 is shared by spans 3 and 4; it differs from configuration 1 in
    // framing, encoding, clocking, LBO and sensitivity, and has no D-channel.
    const D& t1b = *in_config.getDigitalInterfaceConfig(1, 3)->getPhysicalConfig();
    EXPECT_EQ(D::eD4, t1b.getFraming());
    EXPECT_EQ(D::eAMI, t1b.getLineEncoding());
    EXPECT_EQ(D::eCLOCKING_NETWORK, t1b.getClocking());
    EXPECT_EQ(D::eLBO_MINUS_7_5DB, t1b.getLBO());
    EXPECT_EQ(D::eRX_SENSITIVITY_36DB, t1b.getReceiverSensitivity());
    EXPECT_TRUE(t1b.getHighImpedance());
    EXPECT_TRUE(t1b.getDChannelConfig().isNull());
    const auto& ec2 = hardware<HardwareEchoCancellationConfig>(t1b.getAudioConfig()->getEchoCancellationConfig());
    EXPECT_EQ(HardwareEchoCancellationConfig::eSPEECH_RECOGNIZER_FRIENDLY, ec2.getMode());
    EXPECT_EQ(HardwareEchoCancellationConfig::eCOMFORT_NOISE_DISABLED, ec2.getComfortNoiseMode());
    EXPECT_EQ(8u, ec2.getTailDisplacementInMs());
    EXPECT_EQ(HardwareEchoCancellationConfig::eMORE_CLIPPING, ec2.getDoubleTalkBehavior());

    // Physical configuration 3 is shared by both E1 spans, so reading it through span (2, 2) also
    // covers span (2, 1).
    const D& e1 = *in_config.getDigitalInterfaceConfig(2, 2)->getPhysicalConfig();
    EXPECT_EQ(D::eE1, e1.getLineType());
    EXPECT_EQ(D::eCRC4, e1.getFraming());
    EXPECT_EQ(D::eHDB3, e1.getLineEncoding());
    EXPECT_EQ(D::eE1_SIGNALING_CCS, e1.getE1Signaling());
    EXPECT_EQ(D::eE1_TERMINATION_120OHM, e1.getE1Termination());
    EXPECT_EQ(D::eRX_SENSITIVITY_43DB, e1.getReceiverSensitivity());
    ASSERT_FALSE(e1.getDChannelConfig().isNull());
    EXPECT_EQ(16u, e1.getDChannelConfig()->getChannelIndex());
    EXPECT_FALSE(e1.getDChannelConfig()->getRecordToPcapFile());
    // The pcap folder is still expected to be stored even though recording is off.
    EXPECT_EQ("./logs/DChannelPcapFiles/", e1.getDChannelConfig()->getPcapFilesFolder());
    checkAudio(e1.getAudioConfig().get(), Media::Format::eTYPE_PCMA, "europe", 240);
    const auto& lcE1 = hardware<HardwareLevelControlConfig>(e1.getAudioConfig()->getLevelControlConfig());
    EXPECT_EQ(HardwareLevelControlConfig::eAUTOMATIC, lcE1.getMode());
    EXPECT_EQ(-20, lcE1.getTargetLevelIndBM0());
    EXPECT_EQ(0, lcE1.getGainIndB());

    // Physical configuration 4, shared by all four analog lines; reading it through line (3, 1)
    // covers the rest.
    const auto& analogPhysical = *in_config.getAnalogInterfaceConfig(3, 1)->getPhysicalConfig();
    EXPECT_NE(nullptr, dynamic_cast<const KorvaniAnalogInterfacePhysicalConfig*>(&analogPhysical));
    EXPECT_EQ(Country::eUSA, analogPhysical.getVariant().getValue());
    checkAudio(analogPhysical.getAudioConfig().get(), Media::Format::eTYPE_PCMU, "north-america", 160);

    // Call control.
    const auto& hCallControl = in_config.getCallControlConfig();
    // Every check after this point depends on call control being present, so its absence ends the
    // check.
    ASSERT_FALSE(hCallControl.isNull());
    const auto& groups = hCallControl->getChannelGroupConfigs();
    // Four groups are expected: "pstn-in", "pstn-out", "e1-both" and "fxo-lines". at() throws if a
    // name is missing, and gtest reports that as a failure.
    ASSERT_EQ(4u, groups.size());
    EXPECT_EQ(ChannelGroupConfig::eIN, groups.at("pstn-in")->getDirection());
    EXPECT_EQ(ChannelGroupConfig::eOUT, groups.at("pstn-out")->getDirection());
    EXPECT_EQ(ChannelGroupConfig::eLINEAR, groups.at("pstn-out")->getOutboundHuntingScheme());
    EXPECT_EQ(ChannelGroupConfig::eBIDIR, groups.at("e1-both")->getDirection());
    EXPECT_EQ(ChannelGroupConfig::eREVERSE_LINEAR, groups.at("e1-both")->getOutboundHuntingScheme());
    EXPECT_EQ(ChannelGroupConfig::eLINEAR, groups.at("fxo-lines")->getOutboundHuntingScheme());

    const auto& hIsdn = hCallControl->getIsdnConfig();
    ASSERT_FALSE(hIsdn.isNull());
    // The NFAS and FAS maps each hold exactly one entry, both keyed by ID 1.
    ASSERT_EQ(1u, hIsdn->getNfasConfigs().size());
    ASSERT_EQ(1u, hIsdn->getFasConfigs().size());
    const IsdnNfasConfig& nfas = *hIsdn->getNfasConfigs().at(1);
    EXPECT_EQ(IsdnCommonConfig::eTERMINAL, nfas.getTermination());
    EXPECT_EQ(IsdnCommonConfig::eNI2, nfas.getSwitchVariant());
    EXPECT_EQ(IsdnCommonConfig::eEXCLUSIVE, nfas.getBChannelNegotiation());
    EXPECT_TRUE(nfas.getInitiateRestartProcedure());
    EXPECT_EQ(IsdnCommonConfig::eNEVER, nfas.getInbandProgressTonesGeneration());
    EXPECT_EQ(IsdnCommonConfig::eBOTH, nfas.getInbandProgressTonesIndicator());
    EXPECT_EQ(IsdnCommonConfig::eIN_FACILITY_MSG, nfas.getCallerNameLocation());
    EXPECT_EQ(500, nfas.getWaitFacilityDelayMs());
    ASSERT_EQ(4u, nfas.getMembers().size());
    // Expected D-channel mode of each NFAS member, by position: the primary D-channel on span 1,
    // the backup on span 2, and none on spans 3 and 4, which matches the bDChannel column of the
    // spans table.
    const IsdnNfasGroupMemberConfig::DChannelMode modes[] = {IsdnNfasGroupMemberConfig::ePRIMARY,
                                                             IsdnNfasGroupMemberConfig::eBACKUP,
                                                             IsdnNfasGroupMemberConfig::eDISABLED,
                                                             IsdnNfasGroupMemberConfig::eDISABLED};
    // Member at position ui has NFAS interface ID ui and refers to interface ui + 1 of board 1.
    // For ui = 0, that is ID 0, primary mode, and span (1, 1).
    for (std::size_t ui = 0; ui < 4; ++ui) {
        const IsdnNfasGroupMemberConfig& member = *nfas.getMembers()[ui].second;
        EXPECT_EQ(ui, member.getNfasInterfaceID());
        EXPECT_EQ(modes[ui], member.getDChannelMode());
        // Compared by pointer, so the member must refer to the same interface object held by the
        // board map, not to an equal copy.
        EXPECT_EQ(in_config.getDigitalInterfaceConfig(1, static_cast<std::uint32_t>(ui + 1)).get(),
                  member.getInterfaceMember().get());
    }
    // Span 1 is split into channels 1-12 inbound and 13-23 outbound, span 2 is 1-23 inbound, and
    // spans 3 and 4 cover 1-24, going to "pstn-out" and "pstn-in".
    EXPECT_EQ((std::set<RangeRow>{RangeRow("pstn-in", 1, 1, 1, 12), RangeRow("pstn-out", 1, 1, 13, 23),
                                  RangeRow("pstn-in", 1, 2, 1, 23), RangeRow("pstn-out", 1, 3, 1, 24),
                                  RangeRow("pstn-in", 1, 4, 1, 24)}),
              rangesOf(*hCallControl, &nfas));
    // The FAS settings differ from the NFAS ones in every common field checked, so a mix-up
    // between the two objects would be caught.
    const IsdnFasConfig& fas = *hIsdn->getFasConfigs().at(1);
    EXPECT_EQ(IsdnCommonConfig::eNETWORK, fas.getTermination());
    EXPECT_EQ(IsdnCommonConfig::eETSI, fas.getSwitchVariant());
    EXPECT_EQ(IsdnCommonConfig::ePREFERRED, fas.getBChannelNegotiation());
    EXPECT_FALSE(fas.getInitiateRestartProcedure());
    EXPECT_EQ(IsdnCommonConfig::eAS_NEEDED, fas.getInbandProgressTonesGeneration());
    EXPECT_EQ(IsdnCommonConfig::ePROGRESS, fas.getInbandProgressTonesIndicator());
    EXPECT_EQ(IsdnCommonConfig::eDISABLED, fas.getCallerNameLocation());
    EXPECT_EQ(0, fas.getWaitFacilityDelayMs());
    // Only interface IDs are compared. Both E1 interfaces are IDs 1 and 2 on board 2, and the
    // board is not checked here.
    ASSERT_EQ(2u, fas.getApplyToDigitalInterfaces().size());
    EXPECT_EQ(1u, fas.getApplyToDigitalInterfaces()[0]->getID());
    EXPECT_EQ(2u, fas.getApplyToDigitalInterfaces()[1]->getID());
    // Each E1 span is split around channel 16, the E1 D-channel index checked above, into ranges
    // 1-15 and 17-31, both in "e1-both".
    EXPECT_EQ((std::set<RangeRow>{RangeRow("e1-both", 2, 1, 1, 15), RangeRow("e1-both", 2, 1, 17, 31),
                                  RangeRow("e1-both", 2, 2, 1, 15), RangeRow("e1-both", 2, 2, 17, 31)}),
              rangesOf(*hCallControl, &fas));

    const auto& hAnalogCc = hCallControl->getAnalogConfig();
    ASSERT_FALSE(hAnalogCc.isNull());
    // One FXO configuration keyed by ID 1, and no FXS configurations.
    ASSERT_EQ(1u, hAnalogCc->getFxoConfigs().size());
    EXPECT_TRUE(hAnalogCc->getFxsConfigs().empty());
    const AnalogFxoConfig& fxo = *hAnalogCc->getFxoConfigs().at(1);
    EXPECT_EQ("Central office lines", fxo.getDisplayName());
    EXPECT_EQ(500u, fxo.getMinimumOnHookDurationMs());
    const auto& in = *fxo.getInboundCallHandlingConfig();
    EXPECT_EQ(AnalogFxoConfig::InboundCallHandlingConfig::eAFTER_N_RING, in.getNotifyOutboundSideCondition());
    EXPECT_EQ(2u, in.getNumberOfRings());
    EXPECT_EQ(0u, in.getNotifyOutboundSideDelayInMs());
    EXPECT_EQ(AnalogFxoConfig::InboundCallHandlingConfig::eON_OUTBOUNDSIDE_CONNECTED, in.getConnectCondition());
    EXPECT_EQ(AnalogFxoConfig::InboundCallHandlingConfig::eBELLCORE_FSK_SDMF_MDMF, in.getCallerIDType());
    const auto& out = *fxo.getOutboundCallHandlingConfig();
    EXPECT_TRUE(out.getDialActive());
    EXPECT_TRUE(out.getWaitForDialTone());
    EXPECT_EQ(500u, out.getPreDialDelayInMs());
    EXPECT_EQ(100u, out.getInterDigitDelayInMs());
    EXPECT_EQ(80u, out.getDTMFDigitDurationInMs());
    EXPECT_EQ(AnalogFxoConfig::OutboundCallHandlingConfig::eON_REMOTE_RING_CADENCE_STOPPED,
              out.getConnectOutBoundSideCondition());
    EXPECT_EQ(30000u, out.getDisconnectTimeoutMs());
    EXPECT_EQ(8000u, out.getConnectOnNoRemoteRingTimeoutMs());
    EXPECT_EQ(AnalogFxoConfig::OutboundCallHandlingConfig::eON_OUTBOUNDSIDE_NOTIFIED, out.getConnectCondition());
    const auto& supervision = *fxo.getDisconnectSupervisionConfig();
    EXPECT_TRUE(supervision.getRingCadenceDetectorActive());
    EXPECT_EQ(6000u, supervision.getRingCadenceOffDelayMs());
    ASSERT_EQ(2u, supervision.getDisconnectDetectors().size());
    const auto& busy = supervision.getDisconnectDetectors().at("busy")->getSequence();
    // Each sequence step is a pair of strings compared verbatim, so the empty second value of the
    // reorder sequence must come back exactly as written.
    EXPECT_EQ((AnalogDisconnectDetectorConfig::SequenceVector{{"busy-tone", "500"}, {"silence", "500"}}), busy);
    const auto& reorder = supervision.getDisconnectDetectors().at("reorder")->getSequence();
    EXPECT_EQ((AnalogDisconnectDetectorConfig::SequenceVector{{"reorder-tone", "250"}, {"silence", ""}}), reorder);
    ASSERT_EQ(4u, fxo.getApplyToAnalogInterfaces().size());
    // Each of the four FXO lines contributes a single range covering channel 1 only.
    EXPECT_EQ((std::set<RangeRow>{RangeRow("fxo-lines", 3, 1, 1, 1), RangeRow("fxo-lines", 3, 2, 1, 1),
                                  RangeRow("fxo-lines", 3, 3, 1, 1), RangeRow("fxo-lines", 3, 4, 1, 1)}),
              rangesOf(*hCallControl, &fxo));
}

// Loads the example against the schema while capturing log output. The test requires success with
// no error-level messages, and dumps the captured log when either check fails.
TEST(XmlConfigExampleTest, TheShippedExampleLoadsIntoTheModelItDescribes) {
    ::Telvaro::Test::LogCapture capture;
    XmlConfig config;
    ASSERT_TRUE(config.load(exampleFile().c_str(), schemaFile().c_str())) << capture.dump();
    EXPECT_EQ(0u, capture.count("", "", ERROR_LOG_LEVEL)) << capture.dump();
    // checkExampleModel takes a Config, so the loaded XmlConfig is checked through that interface.
    checkExampleModel(config);
}

// Checks the example, and the file written from its loaded model, with the external xmllint tool,
// expecting a verdict of 0 for both. This guards against the writer producing something the schema
// accepts only through the library's own loader.
TEST(XmlConfigExampleTest, TheExampleAndWhatIsWrittenFromItAreValidForXmllintToo) {
    ASSERT_EQ(0, xmllintVerdict(exampleFile()));
    XmlConfig config;
    ASSERT_TRUE(config.load(exampleFile().c_str(), schemaFile().c_str()));
    ::Telvaro::Test::TempDir dir;
    // The written file lives in a TempDir, so each run gets a fresh location.
    const std::string strWritten = dir.str() + "/written.xml";
    ASSERT_TRUE(config.writeXmlFile(strWritten.c_str()));
    // On failure the written text is appended to the message so the offending document can be
    // read.
    EXPECT_EQ(0, xmllintVerdict(strWritten)) << readText(strWritten);
}

// Round trip: load the example, write it to a file, reload that file and check the reloaded model,
// then write it again to a string. The second comparison is against the first written file, not
// the example itself, so it requires writing to reach a fixed point after one pass.
TEST(XmlConfigExampleTest, WritingTheModelBackAndLoadingItGivesTheSameModel) {
    XmlConfig original;
    ASSERT_TRUE(original.load(exampleFile().c_str(), schemaFile().c_str()));
    ::Telvaro::Test::TempDir dir;
    const std::string strFirst = dir.str() + "/first.xml";
    ASSERT_TRUE(original.writeXmlFile(strFirst.c_str()));
    ::Telvaro::Test::LogCapture capture;
    XmlConfig reloaded;
    ASSERT_TRUE(reloaded.load(strFirst.c_str(), schemaFile().c_str())) << capture.dump() << readText(strFirst);
    checkExampleModel(reloaded);
    // Written again, the reloaded model gives the same document.
    std::string strSecond;
    ASSERT_TRUE(reloaded.writeXml(strSecond));
    // The file and string writers must produce identical text for the same model.
    EXPECT_EQ(readText(strFirst), strSecond);
}

} // namespace
} // namespace Test
} // namespace Pstn
} // namespace Telvaro
