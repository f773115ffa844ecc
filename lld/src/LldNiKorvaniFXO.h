// The FXO line driver (LLD type 0x51F1): one analog FXO line of a board
// under the ISDN stack kit, and its factory.
//
// Every input (stack command, board report, timer expiry, media detector
// event) becomes one analog event fed, under the line's mutex, into the
// line's channel state machine (the FXO states, LldNiKorvaniFXOStates.cpp,
// and CALL_PROCESSING, LldNiKorvaniFXOCallProcessingState.cpp).  Ring
// reports also go to the ring-cadence detector, outside that mutex.
//
// Locks: m_mutex (the machine) may be held while the outgoing-bits queue's,
// the detector's, the board's and the media objects' locks are taken;
// none of those callers takes m_mutex while holding one of them.  Board
// observers are unregistered without m_mutex held (an unregistration waits
// for a callback in progress, which may be waiting for m_mutex).
#ifndef LLD_LLDNIKORVANIFXO_H
#define LLD_LLDNIKORVANIFXO_H

#include "KorvaniAnalogRingCadenceSM.h"
#include "LldManager.h"
#include "LldNiKorvaniAnalog.h"

#include <media/MediaEndpointProcessor.h>

#include <telvaro/pstn/AnalogFxoConfig.h>

#include <atomic>
#include <mutex>
#include <string>

namespace Telvaro {

class FXOCallProcessingChannelState;

class LldNiKorvaniFXO : public virtual LldNi,
                        public LldNiKorvaniAnalog,
                        public KorvaniFxoBChannel::RingStateObserver,
                        public KorvaniAnalogRingCadenceObserver,
                        public KorvaniAnalogBChannel::BatteryPolarityStateObserver {
public:
    TELVARO_CLASS_MEM_ALLOCATOR("LldNiKorvaniFXO")
    enum { TYPE_ID = 0x51F1 };

    class MediaEptProcObserverImpl : public virtual MediaEndpointProcessor::Observer {
    public:
        TELVARO_CLASS_MEM_ALLOCATOR("LldNiKorvaniFXO::MediaEptProcObserverImpl")
        explicit MediaEptProcObserverImpl(LldNiKorvaniFXO* in_pLine) : m_pLine(in_pLine) {}
        void onEvent(const MediaEndpointProcessorEvent& in_event) override;

    private:
        LldNiKorvaniFXO* m_pLine;
    };

    class FXOStateBase;
    class FXOInitialChannelState;
    class FXOInitializingChannelState;
    class FXOIdleChannelState;
    class FXOCallDetectedChannelState;
    class FXOCallDetectedGlareChannelState;
    class FXOWaitForRingsChannelState;
    class FXOWaitForDelayChannelState;
    class FXOCallRcvChannelState;
    class FXOClearingInboundCall;
    class FXOServiceRequestChannelState;
    class FXOWaitForDialToneChannelState;
    class FXOServiceRequestFailedChannelState;
    class FXOConnectedChannelState;
    class FXODisconnectingChannelState;

    explicit LldNiKorvaniFXO(unsigned short in_usInterfaceId);
    ~LldNiKorvaniFXO() override;

    bool configure(const Pstn::InterfaceConfig& in_config, const TSHandle<Pstn::CallControlConfig>& in_hCallControl) override;

    bool processEvent(const PSTNEvent& in_event) override;
    std::int32_t convertToAnalogZurediduCasEventType(unsigned int& io_uiBits) override;
    unsigned int getReceivedABCDBits() const override;
    bool setOutgoingABCDBits(cas_abcd_bits& in_bits) override;
    void reset() override;
    bool processTimeout(const ACE_Time_Value& in_now, const TimeoutData* in_pData) override;
    void setup() override;
    unsigned int getTypeId() const override { return TYPE_ID; }
    bool start() override;
    bool stop() override;
    void transmitABCDBitsToLayer3(me_lld_cmds* inout_pCmd) override;
    void receiveABCDBitsFromLayer3(me_lld_cmds* in_pCmd) override;
    void onNewLineStateReported(KorvaniAnalogBChannel::LineState& in_eState) override;
    void dialDigits(const char* in_szDigits) override;
    void sendAckEvent() override;
    void setChannelState(bool in_bOutOfService) override;
    void callStart(const char* in_szCallId) override;
    bool setAnalogBChannelHookState(KorvaniAnalogBChannel::HookState in_eState) override;

    bool onRingCadenceStopped() override;
    void onNewBatteryPolarityState(KorvaniAnalogBChannel::BatteryPolarityState in_eState) override;
    void onNewRingState(KorvaniAnalogBChannel::RingState in_eState) override;

    bool startSignalDetection(StringVector& io_names) override;
    bool stopSignalDetection(StringVector& io_names) override;
    bool play(const char* in_szTone, ACE_Time_Value in_duration) override;
    bool stopPlay() override;

    bool clearOutBitsQueue();

    // ---- Observation (tests, monitoring) -------------------------------------------
    std::string getCurrentStateName() const;
    // The nested CALL_PROCESSING sub-state ("" when not in CALL_PROCESSING).
    std::string getCallProcessingSubState() const;
    KorvaniAnalogRingCadenceSM& getRingCadenceDetector() { return *m_hRingCadenceDetector; }
    // Replaces the timeout of a timed state (from its next arming); false
    // for a state that is unknown or not timed.  For tests and tuning.
    bool setStateTimeout(const char* in_szState, const ACE_Time_Value& in_timeout);

    // ---- What the states read and write (under m_mutex) -------------------------
    TSHandle<Pstn::AnalogFxoConfig> m_hFxoConfig;
    TSHandle<KorvaniFxoBChannel> m_pFXOBChannel;
    std::uint32_t m_uiNumberOfRingsToWait;
    std::uint32_t m_uiNotifyDelayMs;
    std::uint32_t m_uiMinimumOnHookDurationMs;
    bool m_bCallerIdDetection;
    bool m_bWaitForDialTone;
    bool m_bBatteryPolaritySupervision;
    bool m_bReportFailureToStack;
    std::atomic<bool> m_bRingCadenceStopped;  // also written by the detector's callback
    std::string m_strTelvaroCallId;
    AnalogTimedState* m_hWaitForDelayState;  // owned by the machine
    FXOCallProcessingChannelState* m_hCallProcessingState;  // owned by the machine
    CountedObjPtr<KorvaniAnalogRingCadenceSM, ReferenceCount> m_hRingCadenceDetector;
    MediaEndpointProcessor::SignalDetector* m_pSigDetector;
    MediaEndpointProcessor::Player* m_pPlayer;
    LimitedObjPtr<MediaEndpointProcessor::Observer> m_pSigDetObserver;

private:
    // Feeds one event built by an entry; logs "B-Channel[<ch>]<in_szSuffix>"
    // at ERROR when the machine refuses it.
    void feed(const PSTNEvent& in_event, const char* in_szSuffix);
    bool getEndpointProcessor(const char* in_szCallId);
    void releaseBoardChannel();

    mutable std::mutex m_mutex;
    std::atomic<bool> m_bRingCadenceObserverRegistered;
};

// The factory the PSTN road registers for analog FXO lines.
class LldFactoryNiKorvaniFXO : public virtual LldFactoryNi {
public:
    TELVARO_CLASS_MEM_ALLOCATOR("LldFactoryNiT")
    Lld::Class getClass() const override { return Lld::NI_CLASS; }
    LldPtr create(unsigned char in_ucInterface, const Pstn::InterfaceConfig& in_config,
                  const TSHandle<Pstn::CallControlConfig>& in_hCallControl) const override;
    LldPtr create(unsigned char in_ucInterface) const override;
};

} // namespace Telvaro

#endif
