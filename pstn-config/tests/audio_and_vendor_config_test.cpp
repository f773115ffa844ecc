// The audio configuration and the Korvani board vendor's configurations.
#include <telvaro/pstn/AudioConfig.h>
#include <telvaro/pstn/Config.h>
#include <telvaro/pstn/KorvaniAnalogBoardConfig.h>
#include <telvaro/pstn/KorvaniAnalogInterfacePhysicalConfig.h>
#include <telvaro/pstn/KorvaniAudioConfig.h>
#include <telvaro/pstn/KorvaniDigitalBoardConfig.h>
#include <telvaro/pstn/KorvaniDigitalInterfacePhysicalConfig.h>
#include <telvaro/pstn/KorvaniDigitalVirtualBoardConfig.h>
#include <telvaro/pstn/KorvaniProviderConfig.h>

#include "ConventionTable.h"
#include "LogCapture.h"

#include <gtest/gtest.h>

namespace Telvaro {
namespace Pstn {
namespace Test {
namespace {

// Fails the enclosing test when initFrom refuses the type number. Tests compare PCM laws by
// comparing these formats.
Media::Format formatOf(std::int32_t in_iType) {
    Media::Format format;
    EXPECT_TRUE(format.initFrom(in_iType));
    return format;
}

// ------------------------------------------------------------------ audio
TEST(AudioConfigTest, NewConfigIsPcmuWithoutToneSetOrProcessing) {
    TSHandle<AudioConfig> hAudio(new AudioConfig());
    // A new configuration uses formatOf(0) as its law, has an empty tone set name, and has all
    // five processing settings null until they are set.
    EXPECT_EQ(formatOf(0), hAudio->getDefaultPcmLaw());
    EXPECT_EQ("", hAudio->getToneSetName());
    EXPECT_TRUE(hAudio->getEchoCancellationConfig().isNull());
    EXPECT_TRUE(hAudio->getAcousticEchoCancellationConfig().isNull());
    EXPECT_TRUE(hAudio->getLevelControlConfig().isNull());
    EXPECT_TRUE(hAudio->getBackgroundNoiseAttenuationConfig().isNull());
    EXPECT_TRUE(hAudio->getDtmfRemovalConfig().isNull());

    hAudio->setDefaultPcmLaw(formatOf(1));
    EXPECT_EQ(formatOf(1), hAudio->getDefaultPcmLaw());
}

// Each setter accepts its hardware subclass. Read back through the base handles, all five report
// type 1.
TEST(AudioConfigTest, EveryHardwareSettingIsOfTheHardwareKind) {
    TSHandle<AudioConfig> hAudio(new AudioConfig());
    ASSERT_TRUE(hAudio->setEchoCancellationConfig(new HardwareEchoCancellationConfig()));
    ASSERT_TRUE(hAudio->setAcousticEchoCancellationConfig(new HardwareAcousticEchoCancellationConfig()));
    ASSERT_TRUE(hAudio->setLevelControlConfig(new HardwareLevelControlConfig()));
    ASSERT_TRUE(hAudio->setBackgroundNoiseAttenuationConfig(new HardwareBackgroundNoiseAttenuationConfig()));
    ASSERT_TRUE(hAudio->setDtmfRemovalConfig(new HardwareDtmfRemovalConfig()));
    EXPECT_EQ(1, hAudio->getEchoCancellationConfig()->getType());
    EXPECT_EQ(1, hAudio->getAcousticEchoCancellationConfig()->getType());
    EXPECT_EQ(1, hAudio->getLevelControlConfig()->getType());
    EXPECT_EQ(1, hAudio->getBackgroundNoiseAttenuationConfig()->getType());
    EXPECT_EQ(1, hAudio->getDtmfRemovalConfig()->getType());
}

TEST(AudioConfigTest, LevelControlKeepsOnlyTheValueItsModeUses) {
    // As the reader fills it: the gain in MANUAL, the target level in AUTOMATIC.
    HardwareLevelControlConfig manual;
    manual.setMode(HardwareLevelControlConfig::eMANUAL);
    manual.setDirection(HardwareLevelControlConfig::eFROM_PSTN);
    manual.setGainIndB(-6);
    EXPECT_EQ(-6, manual.getGainIndB());
    EXPECT_EQ(0, manual.getTargetLevelIndBM0());

    HardwareLevelControlConfig automatic;
    automatic.setMode(HardwareLevelControlConfig::eAUTOMATIC);
    automatic.setTargetLevelIndBM0(-19);
    EXPECT_EQ(-19, automatic.getTargetLevelIndBM0());
    EXPECT_EQ(0, automatic.getGainIndB());

    // A default object reports 0 for both the gain and the target level.
    const HardwareLevelControlConfig disabled;
    EXPECT_EQ(0, disabled.getGainIndB());
    EXPECT_EQ(0, disabled.getTargetLevelIndBM0());
}

// hKept holds the first DTMF-removal object. After the replacement, the configuration points at a
// new object and hKept is the only reference left. The first object is still usable through it.
TEST(AudioConfigTest, SettingHeldByAnotherHandleSurvivesReplacement) {
    TSHandle<AudioConfig> hAudio(new AudioConfig());
    ASSERT_TRUE(hAudio->setDtmfRemovalConfig(new HardwareDtmfRemovalConfig()));
    const TSHandle<DtmfRemovalConfig> hKept = hAudio->getDtmfRemovalConfig();
    ASSERT_TRUE(hAudio->setDtmfRemovalConfig(new HardwareDtmfRemovalConfig()));
    EXPECT_NE(hKept.get(), hAudio->getDtmfRemovalConfig().get());
    EXPECT_EQ(1, hKept.getReferenceCount());
    EXPECT_EQ(1, hKept->getType());
}

// ----------------------------------------------------------------- vendor
TEST(KorvaniConfigTest, ProviderIsFiledUnderKorvaniWithItsThreadGroups) {
    // The name "korvani" is the key Config later uses to find this provider. Both thread groups
    // start at normal priority, and neither media stream reverses bits.
    KorvaniProviderConfig* pProvider = new KorvaniProviderConfig();
    EXPECT_STREQ("korvani", pProvider->getName());
    EXPECT_EQ(Priority(Priority::NORMAL), pProvider->getBChannelsThreads().getPriority());
    EXPECT_EQ(Priority(Priority::NORMAL), pProvider->getDChannelsThreads().getPriority());
    EXPECT_FALSE(pProvider->getRxMediaStreamsReverseBits());
    EXPECT_FALSE(pProvider->getTxMediaStreamsReverseBits());

    KorvaniThreadGroupConfig group;
    group.setCount(4);
    group.setPriority(Priority(Priority::HIGHEST));
    pProvider->setBChannelsThreads(group);
    group.setCount(1);  // the provider keeps its own copy
    EXPECT_EQ(4u, pProvider->getBChannelsThreads().getCount());
    EXPECT_EQ(Priority(Priority::HIGHEST), pProvider->getBChannelsThreads().getPriority());
    // The D-channel group was never set, so its count is still 0.
    EXPECT_EQ(0u, pProvider->getDChannelsThreads().getCount());

    TSHandle<Config> hConfig(new Config());
    ASSERT_TRUE(hConfig->addProviderConfig(pProvider));
    // getProviderConfig returns a base handle. DynamicCast downcasts it to the vendor type, and
    // the pointer equality shows the same object came back.
    const TSHandle<KorvaniProviderConfig> hFound(hConfig->getProviderConfig("korvani"), DynamicCast);
    EXPECT_EQ(pProvider, hFound.get());
}

// The board takes ownership of the returned span when it is added.
KorvaniDigitalInterfaceConfig* newSpan(std::uint32_t in_uiID, bool in_bPrimary) {
    KorvaniDigitalInterfaceConfig* p = new KorvaniDigitalInterfaceConfig();
    p->setID(in_uiID);
    p->setPrimaryClockReference(in_bPrimary);
    return p;
}

// Spans are added in the listed order. Whatever that order, the one marked span is returned: ID 2
// from {3, 2, 1} and ID 9 from {9, 1}. With no marked span, or no spans at all, the result is null
// and no assertion is logged.
TEST(KorvaniConfigTest, PrimaryClockReferenceIsTheMarkedSpan) {
    struct Case {
        const char* szName;
        std::vector<std::pair<std::uint32_t, bool>> vSpans;  // ID, marked
        long lExpectedID;                                    // -1: null
    };
    const Case cases[] = {
        {"second of three marked", {{3, false}, {2, true}, {1, false}}, 2},
        {"last in ID order marked", {{9, true}, {1, false}}, 9},
        {"none marked", {{1, false}, {2, false}}, -1},
        {"no spans", {}, -1},
    };
    for (const Case& c : cases) {
        Telvaro::Test::LogCapture capture;
        TSHandle<KorvaniDigitalBoardConfig> hBoard(new KorvaniDigitalBoardConfig());
        for (const auto& span : c.vSpans) ASSERT_TRUE(hBoard->addDigitalInterfaceConfig(newSpan(span.first, span.second)));
        const TSHandle<KorvaniDigitalInterfaceConfig> h = hBoard->getPrimaryClockReferenceInterfaceConfig();
        if (c.lExpectedID < 0) {
            EXPECT_TRUE(h.isNull()) << c.szName;
        } else {
            ASSERT_FALSE(h.isNull()) << c.szName;
            EXPECT_EQ(std::uint32_t(c.lExpectedID), h->getID()) << c.szName;
            // The board's entry and the answer.
            EXPECT_EQ(2, h.getReferenceCount()) << c.szName;
        }
        // An empty logger name is passed to count, and every case must report zero assertions.
        EXPECT_EQ(0u, capture.count("", "Assertion failed")) << c.szName << capture.dump();
    }
}

// A plain DigitalInterfaceConfig with ID 1 precedes marked span 2. The result is null rather than
// span 2, and exactly one assertion is logged from the board's logger.
TEST(KorvaniConfigTest, SpanOfAnotherKindBeforeTheMarkedOneGivesNullAndOneAssertion) {
    Telvaro::Test::LogCapture capture;
    TSHandle<KorvaniDigitalBoardConfig> hBoard(new KorvaniDigitalBoardConfig());
    DigitalInterfaceConfig* pPlain = new DigitalInterfaceConfig();
    pPlain->setID(1);
    ASSERT_TRUE(hBoard->addDigitalInterfaceConfig(pPlain));
    ASSERT_TRUE(hBoard->addDigitalInterfaceConfig(newSpan(2, true)));
    EXPECT_TRUE(hBoard->getPrimaryClockReferenceInterfaceConfig().isNull());
    EXPECT_EQ(1u, capture.count("voxmantle.pstn.config.KorvaniDigitalBoardConfig",
                                assertionText("!hInterface.isNull()"), ERROR_LOG_LEVEL))
        << capture.dump();
}

// Every listed case gives 8 bytes per millisecond for both laws, so 20 ms gives 160 bytes and 0 ms
// gives 0. uiSize starts at 12345 so that a value the call never wrote would show up.
TEST(KorvaniConfigTest, VoicePacketSizeFollowsTheLaw) {
    struct Case {
        std::int32_t iLaw;
        std::uint32_t uiMs;
        std::uint64_t uiBytes;
    };
    for (const Case& c : {Case{0, 10, 80}, Case{0, 20, 160}, Case{0, 30, 240}, Case{1, 10, 80}, Case{1, 20, 160},
                          Case{1, 30, 240}, Case{0, 0, 0}}) {
        TSHandle<KorvaniAudioConfig> hAudio(new KorvaniAudioConfig());
        hAudio->setDefaultPcmLaw(formatOf(c.iLaw));
        std::uint64_t uiSize = 12345;
        ASSERT_TRUE(KorvaniAudioConfig::computeVoicePacketSize(hAudio->getDefaultPcmLaw(), c.uiMs, uiSize));
        hAudio->setVoicePacketSize(uiSize);
        EXPECT_EQ(c.uiBytes, hAudio->getVoicePacketSize()) << c.iLaw << " " << c.uiMs;
    }
}

TEST(KorvaniConfigTest, VoicePacketSizeThatCannotBeComputedIsRefused) {
    Telvaro::Test::LogCapture capture;
    std::uint64_t uiSize = 12345;
    // 8 bytes per millisecond overflows 32 bits from 536870912 ms on.
    EXPECT_TRUE(KorvaniAudioConfig::computeVoicePacketSize(formatOf(0), 536870911u, uiSize));
    // 536870911 × 8 = 4294967288, the largest multiple of 8 below 2^32, so it still fits even
    // though the output parameter is 64-bit.
    EXPECT_EQ(4294967288u, uiSize);
    uiSize = 12345;
    EXPECT_FALSE(KorvaniAudioConfig::computeVoicePacketSize(formatOf(0), 536870912u, uiSize));
    // A default-constructed format also fails. After both failures uiSize still holds 12345, and
    // each failure logs "no voice packet size" once.
    EXPECT_FALSE(KorvaniAudioConfig::computeVoicePacketSize(Media::Format(), 20, uiSize));
    EXPECT_EQ(12345u, uiSize);
    EXPECT_EQ(2u, capture.count("voxmantle.pstn.config.KorvaniAudioConfig", "no voice packet size", ERROR_LOG_LEVEL));
}

TEST(KorvaniConfigTest, VendorKindsStartWithTheirDefaultsAndFileAsTheirBases) {
    // The vendor audio configuration starts with the same law as the base one and a packet size of
    // 0.
    TSHandle<KorvaniAudioConfig> hAudio(new KorvaniAudioConfig());
    EXPECT_EQ(formatOf(0), hAudio->getDefaultPcmLaw());
    EXPECT_EQ(0u, hAudio->getVoicePacketSize());

    TSHandle<KorvaniDigitalInterfacePhysicalConfig> hDigitalPhysical(new KorvaniDigitalInterfacePhysicalConfig());
    // The physical configurations accept the vendor audio object through the base setter. The
    // dynamic cast on the getter shows the vendor type is kept.
    EXPECT_TRUE(hDigitalPhysical->setAudioConfig(new KorvaniAudioConfig()));
    EXPECT_FALSE(TSHandle<KorvaniAudioConfig>(hDigitalPhysical->getAudioConfig(), DynamicCast).isNull());
    TSHandle<KorvaniAnalogInterfacePhysicalConfig> hAnalogPhysical(new KorvaniAnalogInterfacePhysicalConfig());
    EXPECT_TRUE(hAnalogPhysical->setAudioConfig(new KorvaniAudioConfig()));

    const KorvaniDigitalInterfaceConfig span;
    EXPECT_FALSE(span.getPrimaryClockReference());

    // A virtual span read without a peer board: the reader stores the ID of
    // the board being read.
    TSHandle<Config> hConfig(new Config());
    // Virtual board 4 holds span 1, whose peer is span 2 on board 4 itself. Config finds it as (4,
    // 1), and the cast back to the virtual kind keeps both peer IDs.
    KorvaniDigitalVirtualBoardConfig* pVirtual = new KorvaniDigitalVirtualBoardConfig();
    pVirtual->setID(4);
    KorvaniDigitalVirtualInterfaceConfig* pPeerSpan = new KorvaniDigitalVirtualInterfaceConfig();
    pPeerSpan->setID(1);
    pPeerSpan->setPeerVirtualBoardID(pVirtual->getID());
    pPeerSpan->setPeerVirtualInterfaceID(2);
    ASSERT_TRUE(pVirtual->addDigitalInterfaceConfig(pPeerSpan));
    ASSERT_TRUE(hConfig->addBoardConfig(pVirtual));
    const TSHandle<KorvaniDigitalVirtualInterfaceConfig> hFound(hConfig->getDigitalInterfaceConfig(4, 1), DynamicCast);
    ASSERT_FALSE(hFound.isNull());
    EXPECT_EQ(4u, hFound->getPeerVirtualBoardID());
    EXPECT_EQ(2u, hFound->getPeerVirtualInterfaceID());

    // Analog card 7 sits on linkbay 3. Its one line is given no ID and is found under ID 0,
    // carrying linkbay interface 5.
    KorvaniAnalogBoardConfig* pCard = new KorvaniAnalogBoardConfig();
    pCard->setID(7);
    pCard->setLinkbay(3);
    KorvaniAnalogInterfaceConfig* pLine = new KorvaniAnalogInterfaceConfig();
    pLine->setLinkbayInterface(5);
    ASSERT_TRUE(pCard->addAnalogInterfaceConfig(pLine));
    ASSERT_TRUE(hConfig->addBoardConfig(pCard));
    const TSHandle<KorvaniAnalogBoardConfig> hCard(hConfig->getAnalogBoardConfig(7), DynamicCast);
    ASSERT_FALSE(hCard.isNull());
    EXPECT_EQ(3u, hCard->getLinkbay());
    EXPECT_EQ(5u, TSHandle<KorvaniAnalogInterfaceConfig>(hCard->getAnalogInterfaceConfig(0), DynamicCast)
                      ->getLinkbayInterface());
}

} // namespace
} // namespace Test
} // namespace Pstn
} // namespace Telvaro
