// The base of the analog line drivers: one analog line of a board under the
// ISDN stack kit, seen by the kit as a CAS interface of its own.
//
// The driver answers the kit's management entity for its interface
// (fromMeCmd), turns the kit's CAS commands into analog events for the
// line's channel state machine (this object is that machine), reports the
// line's activation, hands the kit the line's caller id and keeps the queue
// of outgoing ABCD bits the kit collects.  The line-type operations are
// left to the concrete driver (the FXO line, LldNiKorvaniFXO).
//
// Shared between threads: the received bits, the last bits given to the
// kit and the new-bits flag are guarded by m_bitsMutex / atomics (the kit
// reads and writes bits on its threads while the states queue bits on
// theirs); the caller-id text the kit asks for is a copy kept for the kit
// (m_callerIdMutex), valid until its next caller-id request.
#ifndef LLD_LLDNIKORVANIANALOG_H
#define LLD_LLDNIKORVANIANALOG_H

#include "LldMediaEptProcessorEvent.h"
#include "LldNi.h"
#include "LldNiKorvaniAnalogOutBitsQ.h"
#include "LldNiKorvaniAnalogState.h"

#include <korvani/Korvani.h>
#include <media/MediaEndpointProcessor.h>

#include <telvaro/CallLogger.h>
#include <telvaro/Handle.h>
#include <telvaro/StateMachineWithEventQueue.h>
#include <telvaro/StringVector.h>
#include <telvaro/TimeoutStateMachine.h>

#include <atomic>
#include <mutex>
#include <ostream>
#include <string>

namespace Telvaro {
namespace Pstn {
class InterfaceConfig;
class CallControlConfig;
} // namespace Pstn

// What the line's states ask of the line's media.
class LldMediaInterface {
public:
    virtual ~LldMediaInterface() {}
    virtual bool startSignalDetection(StringVector& io_names) = 0;
    virtual bool stopSignalDetection(StringVector& io_names) = 0;
    virtual bool play(const char* in_szTone, ACE_Time_Value in_duration) = 0;
    virtual bool stopPlay() = 0;
};

// "dcba = 0x<d c b a as one hex digit>" and a line end.
std::ostream& operator<<(std::ostream& out, const cas_abcd_bits& in_bits);
// d in bit 3 .. a in bit 0.
unsigned int abcdValue(const cas_abcd_bits& in_bits);
cas_abcd_bits makeAbcd(unsigned in_uiA, unsigned in_uiB, unsigned in_uiC = 0, unsigned in_uiD = 0);

typedef TimeoutStateMachine<PSTNEvent, LldNiKorvaniAnalogState::ChannelState, CallLogger> AnalogTimeoutMachine;
typedef StateMachineWithEventQueue<PSTNEvent, LldNiKorvaniAnalogState::ChannelState, CallLogger, AnalogTimeoutMachine>
    AnalogLineMachine;

class LldNiKorvaniAnalog : public virtual LldNi,
                           public AnalogLineMachine,
                           public KorvaniAnalogBChannel::LineStateObserver,
                           public LldMediaInterface {
public:
    friend class LldNiKorvaniAnalogState::ChannelState;

    LldNiKorvaniAnalog(unsigned short in_usInterfaceId, const Logger& in_logger);
    ~LldNiKorvaniAnalog() override;

    // Empties the machine's queue and enters the initial state.
    virtual bool configure(const Pstn::InterfaceConfig& in_config, const TSHandle<Pstn::CallControlConfig>& in_hCallControl);

    bool processEvent(const PSTNEvent& in_event) override;
    bool processTimeout(const ACE_Time_Value& in_now, const TimeoutData* in_pData) override;

    virtual std::int32_t convertToAnalogZurediduCasEventType(unsigned int& io_uiBits) = 0;
    virtual unsigned int getReceivedABCDBits() const;
    virtual bool setOutgoingABCDBits(cas_abcd_bits& in_bits) = 0;
    virtual void reset() = 0;

    void setup() override;
    void fromMeCmd(me_lld_cmds& inout_cmd) override;
    void toMeCmd(me_lld_cmds& inout_cmd) override;
    bool onNewLineState(KorvaniAnalogBChannel::LineState in_eState) override;
    Lld::Class getClass() const override { return Lld::NI_CLASS; }
    bool start() override;
    bool stop() override;

    virtual void transmitABCDBitsToLayer3(me_lld_cmds* inout_pCmd) = 0;
    virtual void receiveABCDBitsFromLayer3(me_lld_cmds* in_pCmd) = 0;
    virtual void onNewLineStateReported(KorvaniAnalogBChannel::LineState& in_eState) = 0;
    virtual void dialDigits(const char* in_szDigits) = 0;
    virtual void sendAckEvent() = 0;
    virtual void setChannelState(bool in_bOutOfService) = 0;
    virtual void callStart(const char* in_szCallId) = 0;
    virtual bool setAnalogBChannelHookState(KorvaniAnalogBChannel::HookState in_eState) = 0;

    void toL2Msg(lld_l2_msg& inout_msg);
    void ActivateLayer2();
    void DeactivateLayer2();

    // ---- What the states read and write ----------------------------------------
    const std::string& getChannelName() const { return m_strChannelName; }
    void setBoardChannel(const KorvaniBoardManager::Channel& in_channel);
    void setCallerId(const std::string& in_strCallerId);
    std::string getCallerId() const;
    unsigned short getInterfaceId() const { return m_usInterfaceId; }
    unsigned char getInterfaceType() const { return m_ucInterfaceType.load(); }
    cas_abcd_bits getLastSentBits() const;
    cas_abcd_bits getReceivedBits() const;
    std::size_t getQueuedOutBits() const { return m_outBitsQ.size(); }

    MediaEndpointProcessor* m_pMediaEptProcessor;
    std::atomic<KorvaniAnalogBChannel::LineState> m_eLineState;
    KorvaniBoardManager::Channel m_boardChannel;
    bool m_bLineDisconnected;
    bool m_bOutOfServiceRequested;

protected:
    mutable std::mutex m_bitsMutex;  // m_receivedBits, m_lastSentBits
    cas_abcd_bits m_receivedBits;
    cas_abcd_bits m_lastSentBits;
    std::atomic<bool> m_bNewOutBits;
    LldNiKorvaniAnalogOutBitsQ m_outBitsQ;

private:
    // The management primitive to ME, and on CAS interfaces the layer-2
    // primitive as well, each after its DEBUG line.
    void signalLayer2(unsigned char in_ucMePrim, const char* in_szMeLog, unsigned char in_ucL2Prim,
                      const char* in_szL2Log);

    unsigned short m_usInterfaceId;
    std::atomic<unsigned char> m_ucInterfaceType;
    std::string m_strChannelName;
    mutable std::mutex m_callerIdMutex;
    std::string m_strCallerId;
    std::string m_strCallerIdForStack;  // the text whose address the kit was given
};

} // namespace Telvaro

#endif
