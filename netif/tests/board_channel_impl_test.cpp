// The board channel facade and implementation base: command events, call
// information, media objects (endpoint with recording, signal detector,
// player), the reports of a dropped call and a failed makeCall, and the
// configuration record of the media endpoint.
#include "ChannelFixture.h"

#include <media/CallRecordFile.h>

#include <telvaro/ParameterHashMap.h>
#include <telvaro/TrieConfiguration.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

using namespace Telvaro;
using namespace Telvaro::Test;

namespace {

// ---- Facade ----------------------------------------------------------------------------------------

// Records the commands the facade builds instead of running a machine.
class RecordingChannel : public KorvaniBoardChannel {
public:
    // The media engine handle is left empty and the direction is eDIR_BOTH. These tests only look
    // at the events the facade builds and never ask for media.
    RecordingChannel(const char* in_szName, Logger& in_logger)
        : KorvaniBoardChannel(LimitedObjPtr<KorvaniMediaEngine>(), in_szName, in_logger, eDIR_BOTH) {}
    // Stores a clone, because only a reference to the event is received. It answers with bAnswer,
    // so a test can choose what the facade command returns.
    bool processEvent(const PSTNEvent& in_event) override {
        events.push_back(std::shared_ptr<PSTNEvent>(dynamic_cast<PSTNEvent*>(in_event.clone())));
        return bAnswer;
    }
    // No facade test needs an endpoint, so none is made.
    MediaEndpoint* getMediaEndpoint(MediaEndpointCallback*, const char*) override { return nullptr; }
    // Casts the newest recorded event to T and gives null when it is of another type. At least one
    // event must have been recorded, since back() on an empty vector is not allowed.
    template <class T>
    const T* last() const { return dynamic_cast<const T*>(events.back().get()); }
    // Owns the clones in call order, so index i is the i-th facade command.
    std::vector<std::shared_ptr<PSTNEvent>> events;
    // Returned by processEvent. Setting it false makes the next facade command return false.
    bool bAnswer = true;
};

// Each of the thirteen facade calls must reach processEvent exactly once as an eCHANNEL_COMMAND
// whose impl type names the command, and the typed events must carry the call's arguments
// unchanged.
TEST(KorvaniBoardChannelFacade, EveryCommandIsOneCommandEvent) {
    Logger logger("voxmantle.test.netif");
    RecordingChannel channel("span2:7", logger);
    EXPECT_TRUE(channel.initialize());
    EXPECT_TRUE(channel.setServiceState(PSTNBoardChannel::eOUT_OF_SERVICE, true));
    EXPECT_TRUE(channel.close());
    EXPECT_TRUE(channel.waitForCall());
    EXPECT_TRUE(channel.acceptCall(eREMOTE_RING));
    EXPECT_TRUE(channel.answerCall());
    EXPECT_TRUE(channel.dropCall());
    EXPECT_TRUE(channel.dropCall(ConnectionFailureType(BUSY_CONN_FAILURE)));
    ParameterTrie parameters;
    EXPECT_TRUE(channel.makeCall(parameters));
    EXPECT_TRUE(channel.transfer("first", "second", PSTN::eCONSULTATION_TRANSFER, PSTN::eSUPERVISE_ANSWER, ACE_Time_Value(3)));
    EXPECT_TRUE(channel.transfer(channel, PSTN::eBLIND_TRANSFER));
    EXPECT_TRUE(channel.signalMediaAvailable());
    // The facade passes processEvent's answer straight back, so with bAnswer false
    // signalMediaRecived returns false.
    channel.bAnswer = false;
    EXPECT_FALSE(channel.signalMediaRecived());

    ASSERT_EQ(13u, channel.events.size());
    // The impl event type of each call, in call order. Both dropCall overloads give type 6, so
    // thirteen events use the twelve types 0 to 11.
    const int expected[] = {0, 1, 2, 3, 4, 5, 6, 6, 7, 8, 9, 10, 11};
    for (size_t i = 0; i < 13; ++i) {
        EXPECT_EQ(PSTNEvent::eCHANNEL_COMMAND, channel.events[i]->getType());
        const auto* pCommand = dynamic_cast<const PSTNBoardChannelImpl::ImplEvent*>(channel.events[i].get());
        ASSERT_NE(nullptr, pCommand);
        EXPECT_EQ(expected[i], pCommand->getImplEventType());
    }
    const auto* pService = dynamic_cast<const PSTNBoardChannelImpl::SetServiceStateEvent*>(channel.events[1].get());
    ASSERT_NE(nullptr, pService);
    // eOUT_OF_SERVICE arrives as service state 1, with the far-end flag passed as true.
    EXPECT_EQ(1, pService->getServiceState());
    EXPECT_TRUE(pService->isFromFarEnd());
    EXPECT_EQ(eREMOTE_RING, dynamic_cast<const PSTNBoardChannelImpl::AcceptCallEvent&>(*channel.events[4]).getRingType());
    // dropCall() without an argument leaves the failure invalid. The overload at index 7 carries
    // BUSY_CONN_FAILURE.
    EXPECT_FALSE(dynamic_cast<const PSTNBoardChannelImpl::DropCallEvent&>(*channel.events[6]).getFailure().isValid());
    const auto& drop = dynamic_cast<const PSTNBoardChannelImpl::DropCallEvent&>(*channel.events[7]);
    ASSERT_TRUE(drop.getFailure().isValid());
    EXPECT_EQ(BUSY_CONN_FAILURE, drop.getFailure().value().getFailure());
    // Index 9 is the named transfer and keeps both numbers and the supervision. Index 10 is the
    // two-channel transfer and holds a pointer to the other channel, here the channel itself.
    const auto& transfer = dynamic_cast<const PSTNBoardChannelImpl::OneChannelTransferEvent&>(*channel.events[9]);
    EXPECT_EQ("first", transfer.getFirst());
    EXPECT_EQ("second", transfer.getSecond());
    EXPECT_EQ(PSTN::eSUPERVISE_ANSWER, transfer.getSupervision());
    EXPECT_EQ(&channel, dynamic_cast<const PSTNBoardChannelImpl::TwoChannelTransferEvent&>(*channel.events[10]).getOtherChannel());
}

// A null name reads back as "undefined". A named channel's logger name is the given logger's name,
// a dot and the channel name. The queries must not post any command.
TEST(KorvaniBoardChannelFacade, NameLoggerAndQueries) {
    Logger logger("voxmantle.test.netif");
    RecordingChannel unnamed(nullptr, logger);
    EXPECT_STREQ("undefined", unnamed.getName());
    EXPECT_STREQ("undefined", unnamed.getDisplayName());
    RecordingChannel channel("span2:7", logger);
    EXPECT_EQ("voxmantle.test.netif.span2:7", channel.getLogger().getName());
    EXPECT_TRUE(channel.availableForOutCall());
    EXPECT_FALSE(channel.isInAlarmedState());
    EXPECT_TRUE(channel.events.empty());
}

// Unset ANI, DNIS and caller name make the getters return false and fill in an "unknown ..." text.
// ANI is logged at DEBUG and DNIS at INFO. Unset presentation and screening still return true and
// empty the string.
TEST(KorvaniBoardChannelFacade, CallInformation) {
    LogCapture capture;
    Logger logger("voxmantle.test.netif");
    RecordingChannel channel("span2:7", logger);
    std::string str;
    EXPECT_FALSE(channel.getANI(str));
    EXPECT_EQ("unknown ANI", str);
    EXPECT_TRUE(capture.contains("", "ANI has not been saved correctly when call was received.", DEBUG_LOG_LEVEL));
    EXPECT_FALSE(channel.getDNIS(str));
    EXPECT_EQ("unknown DNIS", str);
    EXPECT_TRUE(capture.contains("", "DNIS has not been saved correctly when call was received.", INFO_LOG_LEVEL));
    EXPECT_FALSE(channel.getCallerName(str));
    EXPECT_EQ("unknown CallerName", str);
    // Seeded with "x" to show that the getter overwrites the string rather than leaving it as it
    // was.
    str = "x";
    EXPECT_TRUE(channel.getANIPresentation(str));
    EXPECT_EQ("", str);
    str = "x";
    EXPECT_TRUE(channel.getANIScreening(str));
    EXPECT_EQ("", str);

    // Once the fields are set, the getters return true. Presentation code 1 reads back as
    // "presentation restricted".
    channel.m_ANI = std::string("5551234");
    channel.m_callerName = std::string("Alice");
    channel.m_ANIPresentation = static_cast<std::uint8_t>(1);
    EXPECT_TRUE(channel.getANI(str));
    EXPECT_EQ("5551234", str);
    EXPECT_TRUE(channel.getCallerName(str));
    EXPECT_EQ("Alice", str);
    EXPECT_TRUE(channel.getANIPresentation(str));
    EXPECT_EQ("presentation restricted", str);
}

// Codes 0 to 3 each map to a fixed text. Code 4 is outside the table: it returns an empty string,
// and the failed assertion shows up in the log capture.
TEST(KorvaniBoardChannelFacade, ScreeningTexts) {
    LogCapture capture;
    const char* const texts[] = {"user-provided not screened", "user-provided verified and passed",
                                 "user-provided vrified and failed", "network provided"};
    for (std::uint8_t code = 0; code < 4; ++code) EXPECT_EQ(texts[code], KorvaniBoardChannel::getANIScreeningString(code));
    EXPECT_EQ("", KorvaniBoardChannel::getANIScreeningString(4));
    EXPECT_TRUE(capture.contains("", "Assertion failed (false&&\"Invalid Ani Screening value\")"));
}

// ---- Implementation base ------------------------------------------------------------------------------

TEST_F(ChannelFixture, ConstructionAndConfigure) {
    // The fixture builds a user-side channel on span1, channel 5, in INITIAL, with the four
    // progress tones in this order. Direction 2 is the value before any call; the states tests see
    // 0 for inbound calls and 1 after makeCall. makeChannel(true) rebuilds it on the network side.
    EXPECT_FALSE(channel->isNetworkSide());
    EXPECT_EQ("INITIAL", channel->state());
    EXPECT_EQ("span1", channel->m_boardChannel.getInterfaceName());
    EXPECT_EQ(5, channel->m_boardChannel.getChannel());
    EXPECT_EQ((std::vector<std::string>{"busy", "sit", "reorder", "ringing"}),
              std::vector<std::string>(channel->m_vToneNames.begin(), channel->m_vToneNames.end()));
    EXPECT_EQ(2, channel->m_callDirection);
    makeChannel(true);
    EXPECT_TRUE(channel->isNetworkSide());
}

// configure with an empty handle discards the queued close and returns the machine to INITIAL, so
// the next initialize does not run close_i. With recording enabled but no directory, configure
// fails and the machine stays as it was.
TEST_F(ChannelFixture, ConfigureDiscardsQueuedEventsAndFailsOnBadRecordingSettings) {
    toIdle();
    ASSERT_TRUE(channel->queueEvent(PSTNBoardChannelImpl::ImplEvent(PSTNBoardChannelImpl::eCLOSE)));
    ASSERT_EQ(1u, channel->getQueuedEventCount());
    ASSERT_TRUE(channel->configure(TSHandle<ROConfiguration>()));
    EXPECT_EQ(0u, channel->getQueuedEventCount());
    EXPECT_EQ("INITIAL", channel->state());
    // Nothing left to retry after the next command.
    ASSERT_TRUE(channel->initialize());
    EXPECT_EQ("INITIALIZING", channel->state());
    EXPECT_FALSE(called("close_i"));

    // Recording is switched on, but no directory parameter is set.
    TSHandle<ROConfiguration> hConfig(new ParameterHashMap);
    dynamic_cast<ParameterHashMap&>(*hConfig).setBoolParameter(PSTNCallRecorderChannelImpl::s_szEnableParam, true);
    ASSERT_TRUE(channel->initialize());
    EXPECT_FALSE(channel->configure(hConfig));
    EXPECT_EQ("INITIALIZING", channel->state());  // the machine is untouched
}

// Starting without a call id asserts and creates nothing. With a call id, detection starts once
// for each of the four tone names under one detector, and the state becomes 3. A second start adds
// nothing. Stopping sets state 4 and frees the detector and observer, but keeps the processor.
TEST_F(ChannelFixture, ProgressToneDetectionLifecycle) {
    // No call id: nothing is created.
    EXPECT_FALSE(channel->startProgressToneDetection());
    EXPECT_TRUE(capture.contains("", "Assertion failed (!m_strTelvaroCallId.empty())"));
    EXPECT_EQ(0u, media.liveProcessors());
    // Stop before start: true, nothing held.
    EXPECT_TRUE(channel->stopProgressToneDetection());
    channel->m_strTelvaroCallId = "call-9";
    ASSERT_TRUE(channel->startProgressToneDetection());
    EXPECT_EQ(3, channel->getProgrToneDetectState());
    EXPECT_TRUE(channel->startProgressToneDetection());  // already started: nothing more
    EXPECT_EQ(4u, media.getJournal(SimMediaEngine::Record::eSTART_DETECTION).size());
    EXPECT_EQ(1u, media.liveDetectors());
    ASSERT_TRUE(channel->stopProgressToneDetection());
    EXPECT_EQ(4, channel->getProgrToneDetectState());
    EXPECT_EQ(0u, media.liveDetectors());
    EXPECT_TRUE(channel->m_pSigDetObserver.isNull());
    EXPECT_EQ(1u, media.liveProcessors());  // the processor stays with the call
    // Cleared so that the check below sees only this second release, which returns true with
    // nothing to free.
    capture.clear();
    EXPECT_TRUE(channel->releaseSignalDetector());
    EXPECT_TRUE(capture.contains("", "The signal detector is already released, Nothing to do on the release signal "
                                     "detector request."));
}

// When starting detection fails, the error names the first tone, busy, and the state is still set
// to 3. configureSignalDetector asserts and returns false both without a processor and with a null
// call id.
TEST_F(ChannelFixture, DetectionFailuresAreLoggedWithTheSignal) {
    channel->m_strTelvaroCallId = "call-9";
    media.setFailures(SimMediaEngine::eFAIL_START_DETECTION);
    EXPECT_FALSE(channel->startProgressToneDetection());
    EXPECT_TRUE(capture.contains("", "Korvani Board Channel failed to start detection of signal busy", ERROR_LOG_LEVEL));
    EXPECT_EQ(3, channel->getProgrToneDetectState());
    media.setFailures(SimMediaEngine::eFAIL_NONE);
    ASSERT_TRUE(channel->releaseSignalDetector());
    media.setFailures(SimMediaEngine::eFAIL_PROCESSOR);
    channel->m_pMediaEptProcessor.reset();
    EXPECT_FALSE(channel->configureSignalDetector("call-9"));
    EXPECT_TRUE(capture.contains("", "Assertion failed (! m_pMediaEptProcessor.isNull())"));
    EXPECT_FALSE(channel->configureSignalDetector(nullptr));
    EXPECT_TRUE(capture.contains("", "Assertion failed (in_szCallId != __null)"));
}

// startTone needs a call id, and stopTone needs a started tone. eSPECIAL_INFORMATION plays the
// tone named "sit", and stopping frees the player.
TEST_F(ChannelFixture, TonesPlayAndStop) {
    EXPECT_FALSE(channel->startTone("busy", ACE_Time_Value(1)));  // no call id
    channel->m_strTelvaroCallId = "call-9";
    EXPECT_FALSE(channel->stopTone());
    EXPECT_TRUE(capture.contains("", "stopTone() called without prior call to startTone(). Nothing to do.", DEBUG_LOG_LEVEL));
    ASSERT_TRUE(channel->startTone(KorvaniBoardChannelImplBase::eSPECIAL_INFORMATION, ACE_Time_Value::max_time));
    EXPECT_EQ("sit", playing());
    EXPECT_TRUE(capture.contains("", "Playing tone sit", INFO_LOG_LEVEL));
    EXPECT_TRUE(channel->stopTone());
    EXPECT_EQ("", playing());
    EXPECT_EQ(0u, media.livePlayers());
}

TEST_F(ChannelFixture, ToneForADroppedCall) {
    typedef PSTNBoardChannelImpl P;
    // A drop event without a failure, or a bare eDROP_CALL command, gives no tone at all.
    EXPECT_FALSE(channel->getToneFromDropCallEventFailureType(P::DropCallEvent()).isValid());
    EXPECT_FALSE(channel->getToneFromDropCallEventFailureType(P::ImplEvent(P::eDROP_CALL)).isValid());
    // The tone for each failure code from 0 to 21. For example, code 1 is the only one giving
    // eBUSY, and codes 2, 9, 12, 13, 14, 17 and 19 give eREORDER. Every other code gives
    // eSPECIAL_INFORMATION.
    const KorvaniBoardChannelImplBase::Tone expected[22] = {
        KorvaniBoardChannelImplBase::eSPECIAL_INFORMATION, KorvaniBoardChannelImplBase::eBUSY,
        KorvaniBoardChannelImplBase::eREORDER, KorvaniBoardChannelImplBase::eSPECIAL_INFORMATION,
        KorvaniBoardChannelImplBase::eSPECIAL_INFORMATION, KorvaniBoardChannelImplBase::eSPECIAL_INFORMATION,
        KorvaniBoardChannelImplBase::eSPECIAL_INFORMATION, KorvaniBoardChannelImplBase::eSPECIAL_INFORMATION,
        KorvaniBoardChannelImplBase::eSPECIAL_INFORMATION, KorvaniBoardChannelImplBase::eREORDER,
        KorvaniBoardChannelImplBase::eSPECIAL_INFORMATION, KorvaniBoardChannelImplBase::eSPECIAL_INFORMATION,
        KorvaniBoardChannelImplBase::eREORDER, KorvaniBoardChannelImplBase::eREORDER,
        KorvaniBoardChannelImplBase::eREORDER, KorvaniBoardChannelImplBase::eSPECIAL_INFORMATION,
        KorvaniBoardChannelImplBase::eSPECIAL_INFORMATION, KorvaniBoardChannelImplBase::eREORDER,
        KorvaniBoardChannelImplBase::eSPECIAL_INFORMATION, KorvaniBoardChannelImplBase::eREORDER,
        KorvaniBoardChannelImplBase::eSPECIAL_INFORMATION, KorvaniBoardChannelImplBase::eSPECIAL_INFORMATION};
    for (int i = 0; i < 22; ++i) {
        const Fallible<KorvaniBoardChannelImplBase::Tone> tone = channel->getToneFromDropCallEventFailureType(
            P::DropCallEvent(ConnectionFailureType(static_cast<ConnectionFailureEnum>(i))));
        ASSERT_TRUE(tone.isValid());
        EXPECT_EQ(expected[i], tone.value()) << "failure " << i;
    }
}

// failMakeCall asserts on UNKNOWN_CONN_FAILURE, yet still sends report 35 with a
// MakeCallFailureEvent that carries that failure and no implementation detail. callDropped sends
// report 31 even with no media objects, and frees any detector, processor and player it finds.
TEST_F(ChannelFixture, MakeCallFailureAndCallDroppedReports) {
    EXPECT_TRUE(channel->failMakeCall(UNKNOWN_CONN_FAILURE));
    EXPECT_TRUE(capture.contains("", "Assertion failed (in_Failure != UNKNOWN_CONN_FAILURE)"));
    ASSERT_EQ(std::vector<int>{35}, reports());
    const auto* pFailure = dynamic_cast<const PSTNBoardChannel::MakeCallFailureEvent*>(netif.getReports()[0].pEvent.get());
    ASSERT_NE(nullptr, pFailure);
    EXPECT_EQ(UNKNOWN_CONN_FAILURE, pFailure->getFailure().getFailure());
    EXPECT_EQ(nullptr, pFailure->getFailure().getFailureImpl());
    // Resets what the fixture recorded, so only the reports from callDropped are compared.
    clearAll();
    EXPECT_TRUE(channel->callDropped());  // no media objects at all
    EXPECT_EQ(std::vector<int>{31}, reports());
    channel->m_strTelvaroCallId = "call-9";
    ASSERT_TRUE(channel->startProgressToneDetection());
    ASSERT_TRUE(channel->startTone("busy", ACE_Time_Value::max_time));
    EXPECT_TRUE(channel->callDropped());
    EXPECT_EQ(0u, media.liveDetectors());
    EXPECT_EQ(0u, media.liveProcessors());
    EXPECT_EQ(0u, media.livePlayers());
    EXPECT_EQ("", playing());
}

// An injected detector event is not delivered at once. It waits in the network interface until
// runPending delivers exactly one. The event given to the engine is not altered by the wrapping.
TEST_F(ChannelFixture, ObserverWrapsEachDetectorEventOnce) {
    channel->m_strTelvaroCallId = "call-9";
    ASSERT_TRUE(channel->startProgressToneDetection());
    const Media::Signal::DetectorEventImpl event(Media::Signal::Detector::Event::eSIGNAL_END, "ringing", 42);
    EXPECT_EQ(1u, media.injectEvent(kChannel, event));
    EXPECT_EQ(0u, netif.getDeliveredCount());
    EXPECT_EQ(1u, netif.runPending());
    EXPECT_EQ(1u, netif.getDeliveredCount());
    EXPECT_EQ("ringing", std::string(event.getSignalName()));  // the caller's event is untouched
    ASSERT_TRUE(channel->stopProgressToneDetection());
}

// callStart puts the call id on the channel logger, and callEnd takes the logger out of the call.
TEST_F(ChannelFixture, CallStartEndFollowTheCallLogger) {
    channel->callStart("call-77");
    EXPECT_STREQ("call-77", channel->getLogger().getCallId());
    channel->callEnd();
    EXPECT_FALSE(channel->getLogger().isInCall());
}

// ---- Media endpoint and recording ------------------------------------------------------------------------

class TempDirectory {
public:
    // mkdtemp fills in the XXXXXX of the writable buffer and creates the directory. If it fails,
    // the path stays empty, which the tests check before using it.
    TempDirectory() {
        char szTemplate[] = "/tmp/netif-record-XXXXXX";
        const char* p = ::mkdtemp(szTemplate);
        m_strPath = p ? p : "";
    }
    // The error_code overload of remove_all keeps a failed removal from throwing out of the
    // destructor. An empty path means nothing was created.
    ~TempDirectory() {
        std::error_code error;
        if (!m_strPath.empty()) std::filesystem::remove_all(m_strPath, error);
    }
    const std::string& path() const { return m_strPath; }

private:
    std::string m_strPath;
};

// With recording not configured, getMediaEndpoint writes one endpoint configuration and no
// recording, and it creates the channel's processor.
TEST_F(ChannelFixture, EndpointWithoutRecording) {
    std::unique_ptr<MediaEndpoint> pEndpoint(channel->getMediaEndpoint(nullptr, "call-3"));
    ASSERT_NE(nullptr, pEndpoint);
    EXPECT_EQ(1u, media.getJournal(SimMediaEngine::Record::eENDPOINT_CONFIG).size());
    EXPECT_EQ(0u, media.getJournal(SimMediaEngine::Record::eRECORDING).size());
    EXPECT_EQ(1u, media.liveProcessors());
}

// With recording enabled and a directory set, an inbound call (CALL_OFFERED) records to the date
// directory under that directory, as <call id>-pstn-in.wav, e.g. call-55-pstn-in.wav. A call
// placed with makeCall uses "out" instead.
TEST_F(ChannelFixture, RecordingWritesToTheCallDirectoryWithTheDirection) {
    TempDirectory dir;
    ASSERT_FALSE(dir.path().empty());
    RecordingMediaEngine recorder(&media);
    makeChannel(false, &recorder);
    TSHandle<ROConfiguration> hConfig(new ParameterHashMap);
    ParameterHashMap& config = dynamic_cast<ParameterHashMap&>(*hConfig);
    config.setBoolParameter(PSTNCallRecorderChannelImpl::s_szEnableParam, true);
    config.setStringParameter(PSTNCallRecorderChannelImpl::s_szDirectoryParam, dir.path().c_str());
    ASSERT_TRUE(channel->configure(hConfig));
    toIdle();
    ASSERT_TRUE(channel->moveTo("CALL_OFFERED"));
    channel->callStart("call-55");
    std::unique_ptr<MediaEndpoint> pEndpoint(channel->getMediaEndpoint(nullptr, "call-55"));
    ASSERT_NE(nullptr, pEndpoint);
    const std::vector<std::string> vRecordings = recorder.getRecordings();
    // On failure, prints the refusals so the reason no recording was opened can be seen.
    ASSERT_EQ(1u, vRecordings.size()) << ::testing::PrintToString(recorder.getRefusals());
    std::string strDateDir;
    ASSERT_TRUE(channel->getDateTimeDirectory(strDateDir));
    EXPECT_EQ(0u, vRecordings[0].find(dir.path() + "/"));
    EXPECT_EQ(strDateDir + "/call-55-pstn-in.wav", vRecordings[0]);
    // The header is read only after the endpoint is destroyed. By the WAV layout, the RIFF tag
    // sits at byte 0 and WAVE at byte 8.
    pEndpoint.reset();  // closes the recording
    std::ifstream in(vRecordings[0], std::ios::binary);
    char header[12] = {};
    in.read(header, sizeof(header));
    EXPECT_EQ("RIFF", std::string(header, 4));
    EXPECT_EQ("WAVE", std::string(header + 8, 4));
    channel->callEnd();

    // Outbound, then before any call: "out", then no direction.
    ASSERT_TRUE(channel->moveTo("IDLE"));
    ASSERT_TRUE(channel->makeCall(ParameterTrie()));
    channel->callStart("call-56");
    pEndpoint.reset(channel->getMediaEndpoint(nullptr, "call-56"));
    EXPECT_NE(std::string::npos, recorder.getRecordings().back().find("call-56-pstn-out.wav"));
    pEndpoint.reset();
    channel->callEnd();
}

// The call id given to callStart contains parent-directory steps, so the recording is refused once
// while the endpoint is still created. The refusal comes even though the endpoint is asked for
// with "x", so it is the callStart id that names the file.
TEST_F(ChannelFixture, RecordingRefusesACallIdThatLeavesTheDirectory) {
    TempDirectory dir;
    RecordingMediaEngine recorder(&media);
    makeChannel(false, &recorder);
    TSHandle<ROConfiguration> hConfig(new ParameterHashMap);
    ParameterHashMap& config = dynamic_cast<ParameterHashMap&>(*hConfig);
    config.setBoolParameter(PSTNCallRecorderChannelImpl::s_szEnableParam, true);
    config.setStringParameter(PSTNCallRecorderChannelImpl::s_szDirectoryParam, dir.path().c_str());
    ASSERT_TRUE(channel->configure(hConfig));
    channel->callStart("../../etc/evil");
    std::unique_ptr<MediaEndpoint> pEndpoint(channel->getMediaEndpoint(nullptr, "x"));
    ASSERT_NE(nullptr, pEndpoint);  // the call goes on without recording
    EXPECT_TRUE(recorder.getRecordings().empty());
    EXPECT_EQ(1u, recorder.getRefusals().size());
    channel->callEnd();
}

// clone copies the parameters, the recording settings and the board channel into an independent
// copy: setting "a" on the clone leaves the original at 1. write outputs the parameters only, so
// neither the call id nor the interface name appears.
TEST(KorvaniMediaEndpointConfig, CloneCopiesEverythingAndWritesOnlyTheParameters) {
    KorvaniMediaEndpoint::Config config(KorvaniBoardManager::Channel("span3", 12));
    config.setIntParameter("a", 1);
    config.setStringParameter("b", "two");
    config.setBoolParameter("c", true);
    config.enableRecording(true, "/rec", "call-1", "pstn", "in", "wav");
    std::unique_ptr<KorvaniMediaEndpoint::Config> pClone(dynamic_cast<KorvaniMediaEndpoint::Config*>(config.clone()));
    ASSERT_NE(nullptr, pClone);
    int i = 0;
    EXPECT_TRUE(pClone->getIntParameter("a", i));
    EXPECT_EQ(1, i);
    EXPECT_EQ("call-1", pClone->getRecordCallId());
    EXPECT_EQ("in", pClone->getRecordDirection());
    EXPECT_EQ("span3", pClone->getBoardChannel().getInterfaceName());
    EXPECT_EQ(12, pClone->getBoardChannel().getChannel());
    pClone->setIntParameter("a", 5);
    EXPECT_TRUE(config.getIntParameter("a", i));
    EXPECT_EQ(1, i);
    std::ostringstream out;
    config.write(out);
    EXPECT_EQ(std::string::npos, out.str().find("call-1"));
    EXPECT_EQ(std::string::npos, out.str().find("span3"));
}

} // namespace
