// KorvaniBoardChannel: what a gateway's network interface sees of one
// board B-channel.
//
// Every command becomes one command event (PSTNBoardChannelImpl::ImplEvent,
// PSTN event type 38, with the command's number and arguments) handed at
// once, on the caller's thread, to the channel's own event processor: the
// channel state machine that KorvaniBoardChannelImplBase supplies.  The
// command returns the processor's answer; the current state decides what
// the command means.  Besides the commands the facade keeps the call
// information of the offered call, the media engine and the channel's call
// logger.
//
// No lock: the network interface calls one channel from one thread at a
// time, and never from inside one of the channel's reports.
#ifndef NETIF_KORVANIBOARDCHANNEL_H
#define NETIF_KORVANIBOARDCHANNEL_H

#include <media/MediaEngine.h>
#include <pstn/PSTNBoardChannel.h>

#include <telvaro/Assertion.h>
#include <telvaro/CallLogger.h>
#include <telvaro/LimitedObjPtr.h>
#include <telvaro/MemAllocator.h>
#include <telvaro/ObjectWithLogger.h>

#include <cstdint>
#include <string>

namespace Telvaro {

// The board media engine as the channels use it: endpoints and endpoint
// processors by endpoint id (the channel's name) and call id.
typedef MediaEngineGetEndpointImpl KorvaniMediaEngine;

class KorvaniBoardChannel : public PSTNBoardChannelImpl, public virtual ObjectWithLogger<CallLogger> {
public:
    TELVARO_CLASS_MEM_ALLOCATOR("KorvaniBoardChannel")

    // A null name is stored as "undefined".  The call logger is named
    // in_logger's name + "." + the name.
    KorvaniBoardChannel(const LimitedObjPtr<KorvaniMediaEngine>& in_pMediaEngine, const char* in_szName,
                        Logger& in_logger, PSTNChannel::Direction in_eDirection);
    ~KorvaniBoardChannel() override;

    // Supplied by the implementation base (its state machine).
    bool processEvent(const PSTNEvent& in_event) override = 0;

    bool acceptCall(RingType in_eRing) override;
    bool answerCall() override;
    // True; the state machine is not asked.
    bool availableForOutCall() const override;
    // False; the state machine is not asked.
    bool isInAlarmedState() const override;
    void callStart(const char* in_szCallId) override;
    void callEnd() override;
    bool close() override;
    bool dropCall(const ConnectionFailureType& in_failure) override;
    bool dropCall() override;
    // The saved value and true; without one a fixed text, a log line and false.
    bool getANI(std::string& out_str) override;
    bool getDNIS(std::string& out_str) override;
    bool getCallerName(std::string& out_str) override;
    bool initialize() override;
    bool makeCall(const ParameterTrie& in_parameters) override;
    bool setServiceState(ServiceState in_eState, bool in_bFromFarEnd) override;
    bool signalMediaAvailable() override;
    bool signalMediaRecived() override;
    // The text of the saved code, or empty; true.
    bool getANIPresentation(std::string& out_str) override;
    bool getANIScreening(std::string& out_str) override;
    bool transfer(const char* in_szFirst, const char* in_szSecond, PSTN::TransferType in_eType,
                  PSTN::TransferSupervision in_eSupervision, const ACE_Time_Value& in_timeout) override;
    bool transfer(const PSTNBoardChannel& in_other, PSTN::TransferType in_eType) override;
    bool waitForCall() override;

    // The text of an ANI screening code: 0 "user-provided not screened",
    // 1 "user-provided verified and passed", 2 "user-provided vrified and
    // failed", 3 "network provided"; another code fails an assertion and
    // gives "".
    static std::string getANIScreeningString(std::uint8_t in_ucCode);

    const LimitedObjPtr<KorvaniMediaEngine>& getMediaEngine() const { return m_pMediaEngine; }

    // The call information of the offered call, written by the concrete
    // channel when a call comes in.
    Fallible<std::string> m_ANI;
    Fallible<std::string> m_DNIS;
    Fallible<std::string> m_callerName;
    Fallible<std::uint8_t> m_ANIPresentation;
    Fallible<std::uint8_t> m_ANIScreening;

protected:
    LimitedObjPtr<KorvaniMediaEngine> m_pMediaEngine;
};

} // namespace Telvaro

#endif
