// KorvaniBoardChannelImplBase: the abstract base of every board channel.
//
// It gives the facade (KorvaniBoardChannel) its event processor: one
// timeout state machine with an event queue, fed by the facade's commands,
// by the channel's own events (handed in by the network interface through
// processEvent) and by the expiries of its states' timers (the network
// interface is the timer scheduler).  It also provides what the states
// use: in-band tones, detection of the progress tones "busy", "sit",
// "reorder" and "ringing", the media endpoint with optional call
// recording, the reports of a dropped call and of a failed makeCall, and
// the per-call values the states share.
//
// The concrete channel (outside this library) implements the pure
// operations that touch the board, creates and registers every state but
// INITIAL and FINAL, and calls configure() before use.
//
// No lock, no thread: commands, channel events and expiries reach the
// machine on one thread, one at a time.  Only the observer registered with
// the signal detector runs on the detector's thread: it builds an event and
// hands it to the network interface, nothing else.
#ifndef NETIF_KORVANIBOARDCHANNELIMPL_H
#define NETIF_KORVANIBOARDCHANNELIMPL_H

#include "KorvaniBoardChannel.h"
#include "KorvaniBoardChannelState.h"
#include "KorvaniMediaEndpointConfig.h"
#include "KorvaniProgToneGenChannelImpl.h"
#include "KorvaniProgrToneIndicationChannelImpl.h"

#include <media/MediaEndpointProcessor.h>
#include <pstn/PSTNChannelMixins.h>
#include <pstn/PSTNGatewayNetIf.h>

#include <telvaro/StateMachineWithEventQueue.h>
#include <telvaro/StringVector.h>
#include <telvaro/TimeoutStateMachine.h>

#include <cstdint>
#include <memory>
#include <string>

namespace Telvaro {

typedef TimeoutStateMachine<PSTNEvent, KorvaniBoardChannelState::ChannelState, CallLogger> KorvaniBoardChannelTimeoutMachine;
typedef StateMachineWithEventQueue<PSTNEvent, KorvaniBoardChannelState::ChannelState, CallLogger,
                                   KorvaniBoardChannelTimeoutMachine>
    KorvaniBoardChannelMachine;

class KorvaniBoardChannelImplBase : public virtual KorvaniBoardChannel,
                                    public virtual PSTNBoardChannel,
                                    public PSTNEarlyMediaChannelImpl,
                                    public PSTNProgrToneDetectChannelImpl,
                                    public KorvaniProgToneGenChannelImpl,
                                    public KorvaniProgrToneIndicationChannelImpl,
                                    public KorvaniBoardChannelMachine,
                                    public PSTNCallRecorderChannelImpl {
public:
    TELVARO_CLASS_MEM_ALLOCATOR("KorvaniBoardChannelImplBase")

    // The in-band tones of a dropped call.
    enum Tone : std::int32_t { eBUSY = 0, eRINGBACK = 1, eREORDER = 2, eSPECIAL_INFORMATION = 3 };
    // "BUSY", "RINGBACK", "REORDER", "SPECIAL_INFORMATION"; "UNKNOWN" otherwise.
    static const char* getToneString(Tone in_eTone);

    // The observer registered with the signal detector: it wraps every
    // detector event in a KorvaniMediaEptProcessorEvent and hands it to the
    // network interface.  Runs on the detector's thread; never touches the
    // channel.
    class MediaEptProcObserverImpl : public virtual MediaEndpointProcessor::Observer {
    public:
        TELVARO_CLASS_MEM_ALLOCATOR("KorvaniBoardChannelImplBase::MediaEptProcObserverImpl")

        MediaEptProcObserverImpl(PSTNGatewayNetIfImpl* in_pNetIf, const std::string& in_strChannelName)
            : m_pNetIf(in_pNetIf), m_strChannelName(in_strChannelName) {}
        ~MediaEptProcObserverImpl() override {}
        void onEvent(const MediaEndpointProcessorEvent& in_event) override;

    private:
        PSTNGatewayNetIfImpl* m_pNetIf;
        std::string m_strChannelName;
    };

    KorvaniBoardChannelImplBase(PSTNGatewayNetIfImpl& in_rNetIf, const LimitedObjPtr<KorvaniMediaEngine>& in_pMediaEngine,
                                const char* in_szName, bool in_bNetworkSide, Logger& in_logger,
                                PSTNChannel::Direction in_eDirection);
    ~KorvaniBoardChannelImplBase() override;

    // Configures call recording, binds the states registered so far to the
    // timer scheduler, empties the event queue and enters the initial state.
    bool configure(TSHandle<ROConfiguration> in_hConfig);

    // The facade's initialize() command and the machine's initialize(scheduler,
    // processor) both stay reachable.
    using KorvaniBoardChannel::initialize;
    using KorvaniBoardChannelTimeoutMachine::initialize;

    // --- The machine ------------------------------------------------------------
    bool processEvent(const PSTNEvent& in_event) override;
    bool processTimeout(const ACE_Time_Value& in_now, const TimeoutData* in_pData) override;

    // --- Media -------------------------------------------------------------------
    MediaEndpoint* getMediaEndpoint(MediaEndpointCallback* in_pCallback, const char* in_szCallId) override;
    virtual bool configureSignalDetector(const char* in_szCallId);
    virtual bool startProgressToneDetection();
    virtual bool stopProgressToneDetection();
    bool releaseSignalDetector();
    bool startTone(const char* in_szSignal, const ACE_Time_Value& in_duration);
    bool startTone(Tone in_eTone, const ACE_Time_Value& in_duration);
    bool stopTone();
    bool isTonePlaying() const { return m_pPlayer != nullptr; }

    // --- Reports and per-call values ------------------------------------------------
    // The tone for a dropped call; invalid for an event that is no
    // DropCallEvent or carries no failure.
    Fallible<Tone> getToneFromDropCallEventFailureType(const PSTNBoardChannelImpl::ImplEvent& in_event) const;
    virtual bool failMakeCall(ConnectionFailureEnum in_eFailure) const;
    virtual bool callDropped();
    virtual bool isNetworkSide() const { return m_bNetworkSide; }
    virtual bool reset();
    void callStart(const char* in_szCallId) override;
    void callEnd() override;
    // A report of that type with the channel's name to the network interface.
    void sendReport(std::int32_t in_iType) const;

    // --- For the concrete channel ------------------------------------------------------
    virtual bool acceptCall_i(RingType in_eRing) = 0;
    virtual bool answerCall_i() = 0;
    virtual bool close_i() = 0;
    virtual bool dropCall_i(const ConnectionFailureType& in_failure) = 0;
    virtual bool dropCall_i() = 0;
    virtual bool initialize_i() = 0;
    // Fails an assertion and false unless overridden.
    virtual bool signalMediaAvailable_i();
    virtual bool transfer_i(const char* in_szFirst, const char* in_szSecond, PSTN::TransferType in_eType,
                            PSTN::TransferSupervision in_eSupervision, const ACE_Time_Value& in_timeout);
    virtual bool transfer_i(const PSTNBoardChannel& in_other, PSTN::TransferType in_eType);
    // True unless overridden.
    virtual bool waitForCall_i();
    virtual bool acceptCallAlerting(RingType in_eRing, bool in_bRemoteRing) = 0;
    virtual int getInbandRingbackMode_i() = 0;
    // 0 going in service, 1 alarmed, 2 going out of service; the result is
    // not looked at.
    virtual bool setChannelServiceState_i(int in_iStatus) = 0;

    PSTNGatewayNetIfImpl& getNetIf() const { return m_rNetIf; }

    // The per-call values the states share (see the states).
    std::string m_strTelvaroCallId;
    PSTNGatewayNetIfImpl& m_rNetIf;
    std::unique_ptr<MediaEndpointProcessor> m_pMediaEptProcessor;
    std::unique_ptr<MediaEndpointProcessor::SignalDetector> m_pSigDetector;
    LimitedObjPtr<MediaEndpointProcessor::Observer> m_pSigDetObserver;
    std::unique_ptr<MediaEndpointProcessor::Player> m_pPlayer;
    StringVector m_vToneNames;
    bool m_bNetworkSide;
    KorvaniBoardManager::Channel m_boardChannel;
    Fallible<std::uint8_t> m_fReleaseCause;
    Fallible<ConnectionFailureType> m_fDropCallFailure;
    Fallible<bool> m_fbLocalInbandAudio;
    Fallible<Tone> m_fDropCallTone;
    Fallible<bool> m_fbAlarmed;
    bool m_bOutOfServiceRequested;
    int m_callDirection;
    bool m_bMediaReceived;

private:
    // The endpoint processor of the call, made when needed; false (with an
    // assertion) when the engine gives none.
    bool obtainEndpointProcessor(const char* in_szCallId);
};

} // namespace Telvaro

#endif
