// CALL_PROCESSING of an FXO line: the outbound call from the moment the line
// is off hook until it counts as connected or has failed.  Its behaviour is
// a nested machine whose sub-states ("CALL_PROCESSING::DIALING", ...) dial
// the stack's digits as DTMF tones, watch ring-back, battery polarity or
// nothing as configured, tell the stack through the outgoing bits, and end
// in "CONNECTED" or "SERVICE_REQUEST_FAILED", which the line's machine then
// enters.
#ifndef LLD_LLDNIKORVANIFXOCALLPROCESSINGSTATE_H
#define LLD_LLDNIKORVANIFXOCALLPROCESSINGSTATE_H

#include "LldNiKorvaniAnalogState.h"

#include <telvaro/InternalMachineStateImpl.h>
#include <telvaro/Handle.h>
#include <telvaro/StringVector.h>
#include <telvaro/TimeoutStateMachine.h>
#include <telvaro/pstn/AnalogFxoConfig.h>

#include <string>

namespace Telvaro {

class LldNiKorvaniFXO;

class KorvaniInternalStateMachine
    : public TimeoutStateMachine<PSTNEvent, LldNiKorvaniAnalogState::ChannelState, CallLogger> {
public:
    explicit KorvaniInternalStateMachine(const CallLogger& in_logger)
        : ObjectWithLogger<CallLogger>(in_logger),
          TimeoutStateMachine<PSTNEvent, LldNiKorvaniAnalogState::ChannelState, CallLogger>(in_logger) {}
    // Never used: the sub-states' expiries come through the line.
    bool processTimeout(const ACE_Time_Value& in_now, const TimeoutData* in_pData) override;
};

class FXOCallProcessingChannelState
    : public virtual LldNiKorvaniAnalogState::ChannelState,
      public AnalogTimedState,
      public InternalMachineStateImpl<PSTNEvent, KorvaniInternalStateMachine> {
public:
    typedef Pstn::AnalogFxoConfig::OutboundCallHandlingConfig OutConfig;

    FXOCallProcessingChannelState(LldNiKorvaniFXO& in_line, const char* in_szName, const char* in_szSuccess,
                                  const char* in_szFailure);
    ~FXOCallProcessingChannelState() override;

    const char* getName() const override { return m_strName.c_str(); }
    void initialize(LimitedObjPtr<TimerScheduler> in_pScheduler, LimitedObjPtr<TimeoutProcessor> in_pProcessor) override;
    bool processTimeout_i(const TimeoutEvent& in_event, std::string& out_strState) override;
    void entryAction(const PSTNEvent& in_event, std::string& out_strState) override;
    bool processEvent(const PSTNEvent& in_event, std::string& out_strState) override;
    bool processOtherTimeout_i(const PSTNEvent& in_event, std::string& out_strState) override;
    bool processEvent_i(const PSTNEvent& in_event, std::string& out_strState) override;

    bool configure(const TSHandle<OutConfig>& in_hOutBoundCallHandling);
    // The current sub-state's name ("" before the first entry).
    std::string getSubStateName() const;

    LldNiKorvaniFXO& m_line;
    std::string m_strName;
    std::string m_strSuccessName;
    std::string m_strFailureName;
    TSHandle<OutConfig> m_hOutboundCallHandlingConfig;
    std::string m_strNumberToDial;
    StringVector m_vSignalNames;
    std::uint32_t m_uiTimeOutMs;
    AnalogTimedState* m_pWaitForBatteryPolarityInversion;  // owned by the nested machine
    AnalogTimedState* m_pWaitForRemoteRingCadenceStop;
    AnalogTimedState* m_pWaitForMedia;
    bool m_bRemoteRingBackDetected;
    bool m_bBatteryPolarityReversed;
};

} // namespace Telvaro

#endif
