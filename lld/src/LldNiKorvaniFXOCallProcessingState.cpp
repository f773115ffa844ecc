// CALL_PROCESSING of an FXO line and its nested sub-states.
#include "LldNiKorvaniFXOCallProcessingState.h"

#include "LldNiKorvaniFXO.h"

#include <media/Dtmf.h>
#include <media/SignalDetector.h>

#include <telvaro/AceCleanup.h>
#include <telvaro/Assertion.h>

// Log output from the sub-states goes to this logger through lineLogger() and the
// ANALOG_STATE_LOG/ANALOG_STATE_MSG macros.
TELVARO_FILE_SCOPE_LOGGER("voxmantle.pstn.zuredidu.FXOCallProcessingState")

namespace Telvaro {

using LldNiKorvaniAnalogState::ChannelState;
using LldNiKorvaniAnalogState::writeBits;
// Short names for the four event families and the outbound configuration that the sub-states
// switch on.
typedef KorvaniAnalogZurediduCasEvent Cas;
typedef KorvaniAnalogBoardManagerEvent Board;
typedef Pstn::AnalogFxoConfig::OutboundCallHandlingConfig OutConfig;
typedef Media::Signal::Detector::Event DetEvent;

namespace {

// The DTMF signal name of a key (the media library's tables), or null for a
// character that is no key.
const char* dtmfSignalName(char in_c) {
    // A character with no DTMF identifier yields null, and dialNext treats that as a dial failure.
    const Fallible<Media::DtmfIdentifier> id = Media::DtmfStringToIdentifier::getIdentifier(in_c);
    if (!id.isValid()) return nullptr;
    // The returned pointer points into the media library's identifier-to-name vector, not into a
    // local copy, so it stays usable after this function returns.
    return Media::DtmfIdentifierToStringVector::getInstance()[id.value()].c_str();
}

// Base of the sub-states.
class CallProcessingChannelStateState : public virtual ChannelState {
public:
    // Each sub-state keeps a reference to the enclosing CALL_PROCESSING state, which owns it
    // through the nested machine. All call data shared between sub-states (number, signal names,
    // flags, timeout) lives there.
    CallProcessingChannelStateState(LldNiKorvaniFXO& in_line, FXOCallProcessingChannelState& in_cp)
        : ChannelState(in_line), m_CallProcessingState(in_cp) {}
    // The success and failure names are the final states of the nested machine. The outer FXO
    // machine reads which one was reached.
    const std::string& getSuccessSubStateName() const { return m_CallProcessingState.m_strSuccessName; }
    const std::string& getFailureSubStateName() const { return m_CallProcessingState.m_strFailureName; }

protected:
    LldNiKorvaniFXO& line() { return m_CallProcessingState.m_line; }
    // Dereferences the handle that FXOCallProcessingChannelState::configure set. A sub-state that
    // runs before configure would dereference an empty handle.
    const OutConfig& config() const { return *m_CallProcessingState.m_hOutboundCallHandlingConfig; }
    // Used for every abandoned outbound call. in_bReport is false when the failure comes from an
    // eCURRENT_FEED event and true when it comes from a timeout or a dial error. The flag is
    // stored on the line for the outer states to read.
    void fail(bool in_bReport, std::string& out_strState) {
        line().m_bReportFailureToStack = in_bReport;
        out_strState = getFailureSubStateName();
    }
    // The signal-detector event in a media event, or null (after the
    // warnings) when it is none.
    const DetEvent* detectorEvent(const LldMediaEptProcessorEvent& in_event) const {
        // Only signal-detector events are handled. Any other media source gets two warnings and a
        // null result, and every caller then keeps its current state.
        const MediaEndpointProcessorEvent* pMedia = in_event.getMediaEptProcessorEvent();
        if (pMedia == nullptr || pMedia->getSourceObjectType() != MediaEndpointProcessorEvent::eSIGNAL_DETECTOR) {
            warnUnexpectedEvent(in_event);
            ANALOG_STATE_LOG(*this, WARN_LOG_LEVEL, "Only detection events are supported at this time.");
            return nullptr;
        }
        // The assertion cast relies on the source-type check above to guarantee that the object
        // really is a detector event.
        return TELVARO_DYNCAST_ASSERT(const DetEvent, pMedia);
    }
    void warnUnsupportedDetectorEvent(const LldMediaEptProcessorEvent& in_event) const {
        warnUnexpectedEvent(in_event);
        ANALOG_STATE_LOG(*this, WARN_LOG_LEVEL, "This type of ToneDetectorEvent is not supported.");
    }
    // "ringing" is the single signal name that FINISHED_DIALING registers, so this checks for
    // ring-back start and end.
    static bool isRinging(const DetEvent& in_e) { return std::string(in_e.getSignalName()) == "ringing"; }
    // Ring-back began: flag, and with ON-OUTBOUNDSIDE-CONNECTED (or always,
    // in CONNECT_DELAY) the alert bits.
    void ringBackBegan(bool in_bAlways) {
        // The flag is set even when no bits are written. WAIT_FOR_REMOTE_RING_CADENCE_STOP reads
        // it to choose its timeout, and so does the timeout handling there.
        m_CallProcessingState.m_bRemoteRingBackDetected = true;
        if (in_bAlways || config().getConnectCondition() == OutConfig::eON_OUTBOUNDSIDE_CONNECTED) {
            ANALOG_STATE_MSG(*this, INFO_LOG_LEVEL, "] Detected remote ringback tone, going to alert the inband side.");
            // Only this path writes the pair (1,1). The other sub-states write pairs that start
            // with 0.
            writeBits(line(), 1, 1);
        }
    }
    // The connect rule of the waiting sub-states.
    void connectRule(std::string& out_strState) {
        // Chooses the sub-state that follows once the outbound side counts as answered. With
        // ON-OUTBOUNDSIDE-NOTIFIED the stack was already told in CONNECT_CALL_CONTROL, so the
        // machine goes straight to success. With ON-OUTBOUNDSIDE-CONNECTED it goes to
        // CONNECT_DELAY if a delay is configured, otherwise to CONNECT_CALL_CONTROL.
        switch (config().getConnectCondition()) {
        case OutConfig::eON_OUTBOUNDSIDE_CONNECTED:
            out_strState = config().getConnectDelayInMs() > 0 ? "CALL_PROCESSING::CONNECT_DELAY"
                                                              : "CALL_PROCESSING::CONNECT_CALL_CONTROL";
            break;
        case OutConfig::eON_OUTBOUNDSIDE_NOTIFIED: out_strState = getSuccessSubStateName(); break;
        case OutConfig::eON_INBOUNDSIDE_NOTIFICATION: out_strState = "CALL_PROCESSING::CONNECT_CALL_CONTROL"; break;
        default: Assertion(false, "false", lineLogger(), __FILE__, __LINE__); break;
        }
    }
    // The ring-back detection that FINISHED_DIALING started ends.
    void stopWatching() { (void)line().stopSignalDetection(m_CallProcessingState.m_vSignalNames); }
    // The media events of a state that only notes ring-back.
    bool noteRingBack(const LldMediaEptProcessorEvent& in_event, bool in_bAlways, std::string& out_strState) {
        // The state is unchanged whatever the event. Only the flag, and possibly the alert bits,
        // are affected.
        out_strState = getName();
        const DetEvent* p = detectorEvent(in_event);
        if (p == nullptr) return true;
        if (p->getSigDetEvtType() == DetEvent::eSIGNAL_START) {
            if (isRinging(*p)) ringBackBegan(in_bAlways);
        } else if (p->getSigDetEvtType() != DetEvent::eSIGNAL_END) {
            warnUnsupportedDetectorEvent(in_event);
        }
        return true;
    }
    // The board's events while the answer may come as a battery polarity
    // reversal: true when this is that reversal (noted); anything else is
    // unexpected here.
    bool noteBatteryReversal(const Board& in_event, std::string& out_strState) {
        // The return value tells the caller whether to act. CONNECT_DELAY ignores it and only lets
        // the flag be set, while WAIT_FOR_BATTERY_POLARITY_INVERSION connects on true.
        out_strState = getName();
        debugReceived(in_event);
        if (in_event.getAnalogBoardManagerEventType() != Board::eBATTERY_POLARITY_REVERSED) {
            warnUnexpectedInState(in_event);
            return false;
        }
        ANALOG_STATE_MSG(*this, INFO_LOG_LEVEL,
                         "] received Battery Polarity Reverse event <==> outbound side has answered the call.");
        // The flag lets WAIT_FOR_BATTERY_POLARITY_INVERSION connect immediately on entry when the
        // reversal arrived earlier, during CONNECT_DELAY.
        m_CallProcessingState.m_bBatteryPolarityReversed = true;
        return true;
    }
    // eCURRENT_FEED_OPEN while waiting after the stack was told.
    void renotify(AnalogTimedState& io_state) {
        // Only reachable in ON-OUTBOUNDSIDE-NOTIFIED mode, where the wait states are entered after
        // CONNECT_CALL_CONTROL has already written its bits.
        if (config().getConnectCondition() != OutConfig::eON_OUTBOUNDSIDE_NOTIFIED)
            Assertion(false,
                      "m_CallProcessingState. m_hOutboundCallHandlingConfig->getConnectCondition() == "
                      "AnalogFxoConfig::OutboundCallHandlingConfig::eON_OUTBOUNDSIDE_NOTIFIED",
                      lineLogger(), __FILE__, __LINE__);
        // Cancelling the timer means this wait state no longer times out into a failure. It stays
        // where it is until another event moves it.
        io_state.cancelTimer();
        // Rewrites the same (0,0) then (0,1) pair that CONNECT_CALL_CONTROL writes on entry.
        writeBits(line(), 0, 0);
        writeBits(line(), 0, 1);
    }

    // This is a reference, not an owner. The enclosing state outlives its sub-states because its
    // machine owns them.
    FXOCallProcessingChannelState& m_CallProcessingState;
};

// The nested machine's initial state. It waits for the digits from the stack before anything is
// dialled.
class CallProcessingInitial : public CallProcessingChannelStateState, public NoTimeoutState<PSTNEvent> {
public:
    TELVARO_CLASS_MEM_ALLOCATOR("CallProcessingInitial")
    CallProcessingInitial(LldNiKorvaniFXO& in_line, FXOCallProcessingChannelState& in_cp)
        : ChannelState(in_line), CallProcessingChannelStateState(in_line, in_cp) {}
    const char* getName() const override { return "CALL_PROCESSING::INITIAL"; }
    // Clears what a previous call left behind: the number and both answer flags. These are shared
    // with later sub-states, so stale values would skip or shorten their waits.
    void entryAction(const PSTNEvent&, std::string& out_strState) override {
        out_strState = getName();
        writeBits(line(), 0, 1);
        writeBits(line(), 0, 0);
        m_CallProcessingState.m_strNumberToDial.clear();
        m_CallProcessingState.m_bRemoteRingBackDetected = false;
        m_CallProcessingState.m_bBatteryPolarityReversed = false;
    }
    bool processZurediduCasEvent_i(const Cas& in_event, std::string& out_strState) override {
        out_strState = getName();
        debugReceived(in_event);
        switch (in_event.getAnalogZurediduCasEventType()) {
        case Cas::eDIAL_DIGITS:
            // If the event carries no digits object, the number stays empty. DIALING then fails on
            // entry with a report, because dialling is active.
            if (const auto* p = dynamic_cast<const KorvaniAnalogDialDigitsEvent*>(&in_event))
                m_CallProcessingState.m_strNumberToDial = p->getDigits();
            // With dialling turned off, no digits are played. The pair (0,1) is written and the
            // stack is connected at once.
            if (config().getDialActive()) {
                out_strState = "CALL_PROCESSING::DIALING";
            } else {
                ANALOG_STATE_MSG(*this, INFO_LOG_LEVEL, "] outBoundCallHandling dial active=NO");
                writeBits(line(), 0, 1);
                out_strState = "CALL_PROCESSING::CONNECT_CALL_CONTROL";
            }
            break;
        // eCURRENT_FEED during call setup abandons the call without reporting it to the stack. The
        // same rule applies in every later waiting sub-state.
        case Cas::eCURRENT_FEED: fail(false, out_strState); break;
        default: warnUnexpectedInState(in_event); break;
        }
        return true;
    }
    bool processMediaEptProcessorEvent_i(const LldMediaEptProcessorEvent& in_event, std::string& out_strState) override {
        out_strState = getName();
        const DetEvent* p = detectorEvent(in_event);
        // A detection end is expected here as a leftover of an earlier detection, so only other
        // detector events are warned about.
        if (p != nullptr && p->getSigDetEvtType() != DetEvent::eSIGNAL_END) warnUnexpectedEvent(in_event);
        return true;
    }
};

// Plays the number one DTMF digit per timeout. Each digit plays for the configured duration, and
// the next one starts one period (duration plus inter-digit delay) later.
class CallProcessingDialing : public CallProcessingChannelStateState, public AnalogTimedState {
public:
    TELVARO_CLASS_MEM_ALLOCATOR("CallProcessingDialing")
    CallProcessingDialing(LldNiKorvaniFXO& in_line, FXOCallProcessingChannelState& in_cp)
        : ChannelState(in_line), CallProcessingChannelStateState(in_line, in_cp),
          AnalogTimedState(ACE_Time_Value::max_time), m_uiIndex(0), m_uiDigitMs(0) {}
    const char* getName() const override { return "CALL_PROCESSING::DIALING"; }
    // Example with "12", a 100 ms digit and a 50 ms gap. Entry plays '1' and sets 150 ms. The
    // first timeout plays '2' (the last digit) and sets 100 ms. The second timeout finds the index
    // at 2 and finishes.
    void entryAction_i(const PSTNEvent&, std::string& out_strState) override {
        out_strState = getName();
        const std::string& strNumber = m_CallProcessingState.m_strNumberToDial;
        // An empty number can only be dialled as a failure. The failure is reported because
        // nothing external caused it.
        if (strNumber.empty() && config().getDialActive()) {
            fail(true, out_strState);
            return;
        }
        m_uiIndex = 0;
        ANALOG_STATE_MSG(*this, INFO_LOG_LEVEL, "] Dialing number: " << strNumber);
        m_uiDigitMs = config().getDTMFDigitDurationInMs();
        m_digitDuration = fromMs(m_uiDigitMs);
        m_digitPeriod = fromMs(static_cast<unsigned long>(m_uiDigitMs) + config().getInterDigitDelayInMs());
        // With a pre-dial delay, nothing is played now. The first timeout plays digit 0, so the
        // digit schedule simply starts one delay later.
        if (config().getPreDialDelayInMs() > 0) {
            setTimeout(fromMs(config().getPreDialDelayInMs()));
            return;
        }
        if (!dialNext()) {
            fail(true, out_strState);
            return;
        }
        // The first digit's full period, also for a one-digit number.
        setTimeout(m_digitPeriod);
    }
    bool processTimeout_i(const TimeoutEvent&, std::string& out_strState) override {
        out_strState = getName();
        ANALOG_STATE_LOG(*this, DEBUG_LOG_LEVEL, "GOT TIME OUT IN STATE " << getName());
        const std::string& strNumber = m_CallProcessingState.m_strNumberToDial;
        if (m_uiIndex < strNumber.size()) {
            // bLast is computed before dialNext advances the index, so it refers to the digit
            // being played now. After the last digit, the wait covers only its duration, not a
            // full period.
            const bool bLast = m_uiIndex + 1 == strNumber.size();
            if (!dialNext()) {
                fail(true, out_strState);
                return true;
            }
            setTimeout(bLast ? m_digitDuration : m_digitPeriod);
            scheduleTimer();
            return true;
        }
        // Reached only on the timeout after the final digit. Every digit has then finished
        // playing.
        ANALOG_STATE_MSG(*this, INFO_LOG_LEVEL, "] Finished Dialing dtmf digits....");
        writeBits(line(), 0, 1);
        out_strState = "CALL_PROCESSING::FINISHED_DIALING";
        return true;
    }
    // Runs on every exit, including a failure in the middle of the number, so a digit that is
    // still playing is stopped. The index and times are reset for the next call.
    void onStateExit(const PSTNEvent&, const std::string&) override {
        (void)line().stopPlay();
        m_uiIndex = 0;
        m_digitDuration = ACE_Time_Value::zero;
        m_digitPeriod = ACE_Time_Value::zero;
    }
    bool processZurediduCasEvent_i(const Cas& in_event, std::string& out_strState) override {
        out_strState = getName();
        debugReceived(in_event);
        if (in_event.getAnalogZurediduCasEventType() == Cas::eCURRENT_FEED)
            fail(false, out_strState);
        else
            warnUnexpectedInState(in_event);
        return true;
    }

private:
    // Plays the digit at the index and advances; false when it cannot.
    bool dialNext() {
        // The index is always below the number's size here. Entry rejects an empty number, and the
        // timeout checks the index first.
        const char c = m_CallProcessingState.m_strNumberToDial[m_uiIndex];
        const char* szSignal = dtmfSignalName(c);
        if (szSignal == nullptr) {
            ANALOG_STATE_LOG(*this, ERROR_LOG_LEVEL, "Failed dialing dtmf digit " << c);
            return false;
        }
        // The name is copied into a member so the string handed to play stays owned by this state.
        m_strSignal = szSignal;
        ANALOG_STATE_LOG(*this, DEBUG_LOG_LEVEL, "Dialing digit : " << m_strSignal);
        if (!line().play(m_strSignal.c_str(), m_digitDuration)) {
            ANALOG_STATE_LOG(*this, ERROR_LOG_LEVEL, "Failed dialing dtmf digit " << m_strSignal);
            return false;
        }
        // The index advances only after a successful play. A failed digit therefore leaves it
        // pointing at that digit.
        ++m_uiIndex;
        return true;
    }

    // Index of the next digit to play in m_strNumberToDial. Zero outside of dialling.
    std::uint32_t m_uiIndex;
    std::string m_strSignal;
    std::uint32_t m_uiDigitMs;
    // Play time of one digit, and the spacing from the start of one digit to the start of the
    // next. Both are set on entry from the configuration and zeroed on exit.
    ACE_Time_Value m_digitDuration;
    ACE_Time_Value m_digitPeriod;
};

// A transient state. It starts ring-back detection, then picks at once the next sub-state from the
// outbound and inbound connect conditions.
class CallProcessingFinishedDialing : public CallProcessingChannelStateState, public NoTimeoutState<PSTNEvent> {
public:
    TELVARO_CLASS_MEM_ALLOCATOR("CallProcessingFinishedDialing")
    CallProcessingFinishedDialing(LldNiKorvaniFXO& in_line, FXOCallProcessingChannelState& in_cp)
        : ChannelState(in_line), CallProcessingChannelStateState(in_line, in_cp) {}
    const char* getName() const override { return "CALL_PROCESSING::FINISHED_DIALING"; }
    void entryAction(const PSTNEvent&, std::string& out_strState) override {
        // The flags are reset here so that only ring-back or a reversal seen after dialling counts
        // as an answer.
        m_CallProcessingState.m_bRemoteRingBackDetected = false;
        m_CallProcessingState.m_bBatteryPolarityReversed = false;
        m_CallProcessingState.m_vSignalNames.clear();
        m_CallProcessingState.m_vSignalNames.push_back("ringing");
        (void)line().startSignalDetection(m_CallProcessingState.m_vSignalNames);
        // Preset so that the assertion path in determineOutState, which returns without a name,
        // still leaves a valid wait state.
        out_strState = "CALL_PROCESSING::WAIT_FOR_REMOTE_RING_CADENCE_STOP";
        determineOutState(out_strState);
    }

private:
    // Example: ON-VOICE with ON-OUTBOUNDSIDE-NOTIFIED and no delay goes to CONNECT_CALL_CONTROL
    // first. Its entry then redirects to WAIT_FOR_MEDIA. Without NOTIFIED, the line waits in
    // WAIT_FOR_MEDIA before the stack is told.
    void determineOutState(std::string& out_strState) {
        const char* szWait = nullptr;
        switch (config().getConnectOutBoundSideCondition()) {
        case OutConfig::eAFTER_DIALING_DESTINATION_NUMBER:
            ANALOG_STATE_MSG(*this, INFO_LOG_LEVEL,
                             "] OutboundCallHandling ConnectOutboundSide condition=AFTER-DIALING-DESTINATION-NUMBER");
            // When connecting right after dialling, no wait sub-state follows. The inbound
            // condition decides between telling the stack now and first waiting for the connect
            // delay.
            if (config().getConnectCondition() == OutConfig::eON_INBOUNDSIDE_NOTIFICATION) {
                out_strState = "CALL_PROCESSING::CONNECT_CALL_CONTROL";
            } else if (config().getConnectDelayInMs() > 0) {
                ANALOG_STATE_MSG(*this, INFO_LOG_LEVEL,
                                 "] OutboundCallHandling ConnectInboundSide condition=ON-OUTBOUNDSIDE-CONNECTED/"
                                 "ON-OUTBOUNDSIDE-NOTIFIED and connection delay > 0ms");
                out_strState = "CALL_PROCESSING::CONNECT_DELAY";
            } else {
                ANALOG_STATE_MSG(*this, INFO_LOG_LEVEL,
                                 "] OutboundCallHandling ConnectInboundSide condition=ON-OUTBOUNDSIDE-CONNECTED/"
                                 "ON-OUTBOUNDSIDE-NOTIFIED and connection delay = 0ms");
                out_strState = "CALL_PROCESSING::CONNECT_CALL_CONTROL";
            }
            return;
        case OutConfig::eON_VOICE:
            ANALOG_STATE_MSG(*this, INFO_LOG_LEVEL, "] OutboundCallHandling ConnectOutboundSide condition=ON-VOICE");
            szWait = "CALL_PROCESSING::WAIT_FOR_MEDIA";
            break;
        case OutConfig::eON_BATTERY_POLARITY_INVERSION:
            ANALOG_STATE_MSG(*this, INFO_LOG_LEVEL,
                             "] OutboundCallHandling ConnectOutboundSide condition=ON-BATTERY-POLARITY-INVERSION");
            szWait = "CALL_PROCESSING::WAIT_FOR_BATTERY_POLARITY_INVERSION";
            break;
        case OutConfig::eON_REMOTE_RING_CADENCE_STOPPED:
            ANALOG_STATE_MSG(*this, INFO_LOG_LEVEL,
                             "] OutboundCallHandling ConnectOutboundSide condition=ON-REMOTE-RING-CADENCE-STOPPED");
            szWait = "CALL_PROCESSING::WAIT_FOR_REMOTE_RING_CADENCE_STOP";
            break;
        default: Assertion(false, "false", lineLogger(), __FILE__, __LINE__); return;
        }
        // With ON-OUTBOUNDSIDE-NOTIFIED, the stack is told before waiting, through CONNECT_DELAY
        // or CONNECT_CALL_CONTROL. Both lead back to the chosen wait state through
        // CONNECT_CALL_CONTROL's entry.
        if (config().getConnectCondition() == OutConfig::eON_OUTBOUNDSIDE_NOTIFIED) {
            if (config().getConnectDelayInMs() > 0) {
                ANALOG_STATE_MSG(*this, INFO_LOG_LEVEL,
                                 "] OutboundCallHandling ConnectInboundSide condition=ON-OUTBOUNDSIDE-NOTIFIED and "
                                 "connection delay > 0ms");
                out_strState = "CALL_PROCESSING::CONNECT_DELAY";
            } else {
                ANALOG_STATE_MSG(*this, INFO_LOG_LEVEL,
                                 "] OutboundCallHandling ConnectInboundSide condition=ON-OUTBOUNDSIDE-NOTIFIED and "
                                 "connection delay = 0ms");
                out_strState = "CALL_PROCESSING::CONNECT_CALL_CONTROL";
            }
        } else {
            out_strState = szWait;
        }
    }
};

// Holds the call for the configured connect delay before the stack is told. Meanwhile it still
// records ring-back and a battery reversal for the states that follow.
class CallProcessingConnectDelay : public CallProcessingChannelStateState, public AnalogTimedState {
public:
    TELVARO_CLASS_MEM_ALLOCATOR("CallProcessingConnectDelay")
    CallProcessingConnectDelay(LldNiKorvaniFXO& in_line, FXOCallProcessingChannelState& in_cp)
        : ChannelState(in_line), CallProcessingChannelStateState(in_line, in_cp),
          AnalogTimedState(ACE_Time_Value::max_time) {}
    const char* getName() const override { return "CALL_PROCESSING::CONNECT_DELAY"; }
    void entryAction_i(const PSTNEvent&, std::string& out_strState) override {
        out_strState = getName();
        // The assertions record the entry rules. No path reaches this state with
        // ON-INBOUNDSIDE-NOTIFICATION or a zero delay, because both choosers test for these.
        if (config().getConnectCondition() == OutConfig::eON_INBOUNDSIDE_NOTIFICATION)
            Assertion(false,
                      "m_CallProcessingState. m_hOutboundCallHandlingConfig->getConnectCondition() != "
                      "AnalogFxoConfig::OutboundCallHandlingConfig::eON_INBOUNDSIDE_NOTIFICATION",
                      lineLogger(), __FILE__, __LINE__);
        const std::uint32_t delayMs = config().getConnectDelayInMs();
        if (!(delayMs > 0)) Assertion(false, "delayMs > 0", lineLogger(), __FILE__, __LINE__);
        setTimeout(fromMs(delayMs));
    }
    bool processTimeout_i(const TimeoutEvent&, std::string& out_strState) override {
        ANALOG_STATE_LOG(*this, DEBUG_LOG_LEVEL, "Inbound side Connection Delay has expired.");
        // After dialling, with AFTER-DIALING-DESTINATION-NUMBER, no wait state follows whose exit
        // would stop the ring-back detection, so it is stopped here.
        if (config().getConnectOutBoundSideCondition() == OutConfig::eAFTER_DIALING_DESTINATION_NUMBER)
            stopWatching();
        out_strState = "CALL_PROCESSING::CONNECT_CALL_CONTROL";
        return true;
    }
    bool processZurediduCasEvent_i(const Cas& in_event, std::string& out_strState) override {
        out_strState = getName();
        debugReceived(in_event);
        if (in_event.getAnalogZurediduCasEventType() == Cas::eCURRENT_FEED) {
            fail(false, out_strState);
            // Detection is stopped here because a failure leaves the machine through a final
            // state, not through a wait state's exit.
            stopWatching();
        } else {
            warnUnexpectedInState(in_event);
        }
        return true;
    }
    bool processBoardManagerEvent_i(const Board& in_event, std::string& out_strState) override {
        (void)noteBatteryReversal(in_event, out_strState);
        return true;
    }
    bool processMediaEptProcessorEvent_i(const LldMediaEptProcessorEvent& in_event, std::string& out_strState) override {
        // Passing true makes any ring-back heard during the delay write the alert bits, whatever
        // the connect condition.
        return noteRingBack(in_event, true, out_strState);
    }
};

// Tells the stack that the call is connected by writing (0,0) then (0,1). It then finishes, or, in
// ON-OUTBOUNDSIDE-NOTIFIED mode with dialling, goes on to the wait state that confirms the answer.
class CallProcessingConnectCallControl : public CallProcessingChannelStateState, public NoTimeoutState<PSTNEvent> {
public:
    TELVARO_CLASS_MEM_ALLOCATOR("CallProcessingConnectCallControl")
    CallProcessingConnectCallControl(LldNiKorvaniFXO& in_line, FXOCallProcessingChannelState& in_cp)
        : ChannelState(in_line), CallProcessingChannelStateState(in_line, in_cp) {}
    const char* getName() const override { return "CALL_PROCESSING::CONNECT_CALL_CONTROL"; }
    void entryAction(const PSTNEvent&, std::string& out_strState) override {
        writeBits(line(), 0, 0);
        writeBits(line(), 0, 1);
        out_strState = getSuccessSubStateName();
        // Without dialling, no ring-back detection was started, so the wait states are skipped and
        // the machine goes straight to success.
        if (config().getDialActive() && config().getConnectCondition() == OutConfig::eON_OUTBOUNDSIDE_NOTIFIED) {
            switch (config().getConnectOutBoundSideCondition()) {
            case OutConfig::eON_VOICE: out_strState = "CALL_PROCESSING::WAIT_FOR_MEDIA"; break;
            case OutConfig::eON_BATTERY_POLARITY_INVERSION:
                out_strState = "CALL_PROCESSING::WAIT_FOR_BATTERY_POLARITY_INVERSION";
                break;
            case OutConfig::eON_REMOTE_RING_CADENCE_STOPPED:
                out_strState = "CALL_PROCESSING::WAIT_FOR_REMOTE_RING_CADENCE_STOP";
                break;
            default: break;
            }
        }
    }
    // Every exit ends with the pair (0,0), including the immediate exit to a wait state.
    void onStateExit(const PSTNEvent&, const std::string&) override { writeBits(line(), 0, 0); }
};

// Waits for remote ring-back to stop as the sign of an answer. If ring-back never starts, it
// connects after a short timeout. If ring-back never stops, it fails after the long timeout.
class CallProcessingWaitForRemoteRingCadenceStop : public CallProcessingChannelStateState, public AnalogTimedState {
public:
    TELVARO_CLASS_MEM_ALLOCATOR("CallProcessingWaitForRemoteRingCadenceStop")
    CallProcessingWaitForRemoteRingCadenceStop(LldNiKorvaniFXO& in_line, FXOCallProcessingChannelState& in_cp)
        : ChannelState(in_line), CallProcessingChannelStateState(in_line, in_cp),
          AnalogTimedState(ACE_Time_Value::max_time), m_uiWaitForRingCadenceStartTimeOutMs(0) {}
    const char* getName() const override { return "CALL_PROCESSING::WAIT_FOR_REMOTE_RING_CADENCE_STOP"; }
    void entryAction_i(const PSTNEvent&, std::string& out_strState) override {
        out_strState = getName();
        m_uiWaitForRingCadenceStartTimeOutMs = config().getConnectOnNoRemoteRingTimeoutMs();
        if (!(m_uiWaitForRingCadenceStartTimeOutMs > 0))
            Assertion(false, "m_uiWaitForRingCadenceStartTimeOutMs > 0", lineLogger(), __FILE__, __LINE__);
        // The long timeout applies only if ring-back was already heard, for example during
        // CONNECT_DELAY. Otherwise the shorter no-ring-back timeout applies. Example: 180000 ms
        // against a configured 5000 ms.
        setTimeout(fromMs(m_CallProcessingState.m_bRemoteRingBackDetected ? m_CallProcessingState.m_uiTimeOutMs
                                                                          : m_uiWaitForRingCadenceStartTimeOutMs));
    }
    bool processMediaEptProcessorEvent_i(const LldMediaEptProcessorEvent& in_event, std::string& out_strState) override {
        out_strState = getName();
        const DetEvent* p = detectorEvent(in_event);
        if (p == nullptr) return true;
        if (p->getSigDetEvtType() == DetEvent::eSIGNAL_START) {
            if (isRinging(*p)) {
                // The first ring-back restarts the wait with the long timeout, so the short
                // timeout no longer triggers a connect.
                cancelTimer();
                setTimeout(fromMs(m_CallProcessingState.m_uiTimeOutMs));
                scheduleTimer();
                ringBackBegan(false);
            }
        } else if (p->getSigDetEvtType() == DetEvent::eSIGNAL_END) {
            if (isRinging(*p)) {
                ANALOG_STATE_MSG(*this, INFO_LOG_LEVEL, "] Detected that the inband remote ringback tone has stopped.");
                // Ring-back end counts as the answer. A non-ringing end is ignored.
                connectRule(out_strState);
            }
        } else {
            warnUnsupportedDetectorEvent(in_event);
        }
        return true;
    }
    bool processTimeout_i(const TimeoutEvent&, std::string& out_strState) override {
        out_strState = getName();
        // Ring-back that never stops counts as a failure to be reported. A timeout without any
        // ring-back is taken as an answer that came before ring-back could be detected.
        if (m_CallProcessingState.m_bRemoteRingBackDetected) {
            ANALOG_STATE_LOG(*this, WARN_LOG_LEVEL,
                             "Timed out while waiting for the remote ring back to stop. going to disconnect the call "
                             "as specified.");
            fail(true, out_strState);
        } else {
            ANALOG_STATE_MSG(*this, INFO_LOG_LEVEL,
                             "] timed out while waiting for remote inband ringback to be detected. Assuming that the "
                             "pstn side has answered before the ringback could be detected and going to connect the "
                             "call.");
            connectRule(out_strState);
        }
        return true;
    }
    // Every way out of this state, through a connect or a failure, ends the ring-back detection
    // started in FINISHED_DIALING.
    void onStateExit(const PSTNEvent&, const std::string&) override {
        stopWatching();
    }
    bool processZurediduCasEvent_i(const Cas& in_event, std::string& out_strState) override {
        out_strState = getName();
        debugReceived(in_event);
        switch (in_event.getAnalogZurediduCasEventType()) {
        case Cas::eCURRENT_FEED:
            fail(false, out_strState);
            stopWatching();
            break;
        case Cas::eCURRENT_FEED_OPEN: renotify(*this); break;
        default: warnUnexpectedInState(in_event); break;
        }
        return true;
    }

private:
    // Copied from the configuration on each entry and asserted to be positive.
    std::uint32_t m_uiWaitForRingCadenceStartTimeOutMs;
};

// Performs no voice detection. Its entry applies the connect rule immediately, so the timeout set
// by configure never changes the state.
class CallProcessingWaitForMedia : public CallProcessingChannelStateState, public AnalogTimedState {
public:
    TELVARO_CLASS_MEM_ALLOCATOR("CallProcessingWaitForMedia")
    CallProcessingWaitForMedia(LldNiKorvaniFXO& in_line, FXOCallProcessingChannelState& in_cp)
        : ChannelState(in_line), CallProcessingChannelStateState(in_line, in_cp),
          AnalogTimedState(ACE_Time_Value::max_time) {}
    const char* getName() const override { return "CALL_PROCESSING::WAIT_FOR_MEDIA"; }
    // Sets no out_strState of its own. connectRule always names one, except after its assertion.
    void entryAction_i(const PSTNEvent&, std::string& out_strState) override {
        ANALOG_STATE_LOG(*this, WARN_LOG_LEVEL,
                         "This version of the gateway does not perform voice recognition. The call is going to be "
                         "connectedwithout voice detection on the outbound side.");
        connectRule(out_strState);
    }
    bool processTimeout_i(const TimeoutEvent&, std::string& out_strState) override {
        out_strState = getName();
        return true;
    }
    void onStateExit(const PSTNEvent&, const std::string&) override {
        stopWatching();
    }
};

// Waits for a battery polarity reversal as the answer. A timeout, set from m_uiTimeOutMs by
// configure, fails the call and reports it.
class CallProcessingWaitForBatteryPolarityInversion : public CallProcessingChannelStateState, public AnalogTimedState {
public:
    TELVARO_CLASS_MEM_ALLOCATOR("CallProcessingWaitForBatteryPolarityInversion")
    CallProcessingWaitForBatteryPolarityInversion(LldNiKorvaniFXO& in_line, FXOCallProcessingChannelState& in_cp)
        : ChannelState(in_line), CallProcessingChannelStateState(in_line, in_cp),
          AnalogTimedState(ACE_Time_Value::max_time) {}
    const char* getName() const override { return "CALL_PROCESSING::WAIT_FOR_BATTERY_POLARITY_INVERSION"; }
    void entryAction_i(const PSTNEvent&, std::string& out_strState) override {
        out_strState = getName();
        // A reversal already noted in CONNECT_DELAY connects without waiting.
        if (m_CallProcessingState.m_bBatteryPolarityReversed) connectRule(out_strState);
    }
    bool processBoardManagerEvent_i(const Board& in_event, std::string& out_strState) override {
        if (noteBatteryReversal(in_event, out_strState)) connectRule(out_strState);
        return true;
    }
    bool processTimeout_i(const TimeoutEvent&, std::string& out_strState) override {
        ANALOG_STATE_LOG(*this, WARN_LOG_LEVEL,
                         "Timed out while waiting for battery polarity inversion to connect. Going to disconnect the "
                         "call as specified.");
        fail(true, out_strState);
        return true;
    }
    bool processZurediduCasEvent_i(const Cas& in_event, std::string& out_strState) override {
        out_strState = getName();
        debugReceived(in_event);
        switch (in_event.getAnalogZurediduCasEventType()) {
        case Cas::eCURRENT_FEED: fail(false, out_strState); break;
        case Cas::eCURRENT_FEED_OPEN: renotify(*this); break;
        default: warnUnexpectedInState(in_event); break;
        }
        return true;
    }
    bool processMediaEptProcessorEvent_i(const LldMediaEptProcessorEvent& in_event, std::string& out_strState) override {
        // Ring-back is only noted here. The alert bits are written only with
        // ON-OUTBOUNDSIDE-CONNECTED.
        return noteRingBack(in_event, false, out_strState);
    }
    void onStateExit(const PSTNEvent&, const std::string&) override {
        stopWatching();
    }
};

// The success and failure final states. They only keep their name, and the enclosing state's owner
// reads which one was reached.
class CallProcessingStatus : public CallProcessingChannelStateState, public NoTimeoutState<PSTNEvent> {
public:
    TELVARO_CLASS_MEM_ALLOCATOR("CallProcessingStatus")
    CallProcessingStatus(LldNiKorvaniFXO& in_line, FXOCallProcessingChannelState& in_cp, const std::string& in_strName,
                         bool in_bSuccess)
        : ChannelState(in_line), CallProcessingChannelStateState(in_line, in_cp), m_strName(in_strName),
          m_bSuccess(in_bSuccess) {}
    const char* getName() const override { return m_strName.c_str(); }
    void entryAction(const PSTNEvent&, std::string& out_strState) override { out_strState = getName(); }

private:
    // Holds the name given by the enclosing state, which getName returns through c_str.
    std::string m_strName;
    [[maybe_unused]] bool m_bSuccess;  // kept with the state; nothing reads it yet
};

} // namespace

// Timeouts do not reach the nested machine through this entry. A call asserts and returns false.
bool KorvaniInternalStateMachine::processTimeout(const ACE_Time_Value&, const TimeoutData*) {
    Assertion(false, "false", getLogger(), __FILE__, __LINE__);
    return false;
}

// Builds the nested machine. The three wait states that configure must retime are also kept as raw
// pointers. Ownership of every sub-state passes to the machine through StatePtr.
FXOCallProcessingChannelState::FXOCallProcessingChannelState(LldNiKorvaniFXO& in_line, const char* in_szName,
                                                             const char* in_szSuccess, const char* in_szFailure)
    : ChannelState(in_line),
      AnalogTimedState(ACE_Time_Value::max_time),
      InternalMachineStateImpl<PSTNEvent, KorvaniInternalStateMachine>(in_line.getLogger()),
      m_line(in_line),
      m_strName(in_szName),
      m_strSuccessName(in_szSuccess),
      m_strFailureName(in_szFailure),
      m_hOutboundCallHandlingConfig(),
      m_strNumberToDial(),
      m_vSignalNames(),
      m_uiTimeOutMs(180000),
      m_pWaitForBatteryPolarityInversion(nullptr),
      m_pWaitForRemoteRingCadenceStop(nullptr),
      m_pWaitForMedia(nullptr),
      m_bRemoteRingBackDetected(false),
      m_bBatteryPolarityReversed(false) {
    typedef KorvaniInternalStateMachine::StatePtr SP;
    KorvaniInternalStateMachine& m = m_stateMachine;
    // The name and object of the initial state are set separately from addState, so INITIAL is not
    // added twice.
    m.setInitialStateName("CALL_PROCESSING::INITIAL");
    m.setInitialState(SP(new CallProcessingInitial(in_line, *this)));
    // Both outcome states are final. Reaching either one ends CALL_PROCESSING's nested run.
    m.addState(m_strSuccessName.c_str(), SP(new CallProcessingStatus(in_line, *this, m_strSuccessName, true)),
               KorvaniInternalStateMachine::FINAL_STATE);
    // When the success and failure names are the same, one final state serves both outcomes, so
    // the name is not added twice.
    if (m_strFailureName != m_strSuccessName)
        m.addState(m_strFailureName.c_str(), SP(new CallProcessingStatus(in_line, *this, m_strFailureName, false)),
                   KorvaniInternalStateMachine::FINAL_STATE);
    m.addState("CALL_PROCESSING::CONNECT_CALL_CONTROL", SP(new CallProcessingConnectCallControl(in_line, *this)));
    m.addState("CALL_PROCESSING::DIALING", SP(new CallProcessingDialing(in_line, *this)));
    m.addState("CALL_PROCESSING::FINISHED_DIALING", SP(new CallProcessingFinishedDialing(in_line, *this)));
    m.addState("CALL_PROCESSING::CONNECT_DELAY", SP(new CallProcessingConnectDelay(in_line, *this)));
    // The raw pointers stay valid while the machine holds the StatePtr, which lasts as long as
    // this object.
    auto* pBattery = new CallProcessingWaitForBatteryPolarityInversion(in_line, *this);
    m_pWaitForBatteryPolarityInversion = pBattery;
    m.addState("CALL_PROCESSING::WAIT_FOR_BATTERY_POLARITY_INVERSION", SP(pBattery));
    auto* pRing = new CallProcessingWaitForRemoteRingCadenceStop(in_line, *this);
    m_pWaitForRemoteRingCadenceStop = pRing;
    m.addState("CALL_PROCESSING::WAIT_FOR_REMOTE_RING_CADENCE_STOP", SP(pRing));
    auto* pMedia = new CallProcessingWaitForMedia(in_line, *this);
    m_pWaitForMedia = pMedia;
    m.addState("CALL_PROCESSING::WAIT_FOR_MEDIA", SP(pMedia));
}

// The nested machine releases the sub-states it owns.
FXOCallProcessingChannelState::~FXOCallProcessingChannelState() {}

// The nested machine gets the same scheduler and processor, so nested timed states (dialling, the
// delays, the waits) can arm timers.
void FXOCallProcessingChannelState::initialize(LimitedObjPtr<TimerScheduler> in_pScheduler,
                                               LimitedObjPtr<TimeoutProcessor> in_pProcessor) {
    AnalogTimedState::initialize(in_pScheduler, in_pProcessor);
    (void)m_stateMachine.initialize(in_pScheduler, in_pProcessor);
}

// CALL_PROCESSING's own timer never changes the state. Timed behaviour belongs to the nested
// sub-states.
bool FXOCallProcessingChannelState::processTimeout_i(const TimeoutEvent&, std::string& out_strState) {
    out_strState = getName();
    return true;
}

// Selects the nested-machine base's entry explicitly from among the several inherited ones. That
// entry runs the nested machine from its initial state.
void FXOCallProcessingChannelState::entryAction(const PSTNEvent& in_event, std::string& out_strState) {
    InternalMachineStateImpl<PSTNEvent, KorvaniInternalStateMachine>::entryAction(in_event, out_strState);
}

bool FXOCallProcessingChannelState::processEvent(const PSTNEvent& in_event, std::string& out_strState) {
    // A stopped line leaves call processing for FINAL: what the nested
    // machine holds of the call (playing, detection) is released first.
    if (in_event.getType() == PSTNEvent::eCHANNEL_EVENT) {
        // Any other channel event, and any other event type, goes on to the nested machine
        // unchanged.
        const auto* pLld = dynamic_cast<const KorvaniAnalogLldEvent*>(&in_event);
        if (pLld != nullptr && pLld->getAnalogLldEventType() == KorvaniAnalogLldEvent::eSTOPPED) {
            ANALOG_STATE_LOG(*this, DEBUG_LOG_LEVEL, "Received: " << in_event);
            // A final sub-state has no timer left to cancel. Other sub-states are cancelled only
            // when they are timed.
            if (m_stateMachine.hasCurrentState() && !m_stateMachine.isInFinalState()) {
                if (TimeoutStateNoT* pTimed = dynamic_cast<TimeoutStateNoT*>(m_stateMachine.getCurrentState().get()))
                    pTimed->cancelTimer();
            }
            (void)m_line.stopPlay();
            (void)m_line.stopSignalDetection(m_vSignalNames);
            out_strState = "FINAL";
            return true;
        }
    }
    return InternalMachineStateImpl<PSTNEvent, KorvaniInternalStateMachine>::processEvent(in_event, out_strState);
}

// Both entry paths go through processEvent, so eSTOPPED is handled the same way whichever base
// delivers it.
bool FXOCallProcessingChannelState::processOtherTimeout_i(const PSTNEvent& in_event, std::string& out_strState) {
    return processEvent(in_event, out_strState);
}

bool FXOCallProcessingChannelState::processEvent_i(const PSTNEvent& in_event, std::string& out_strState) {
    return processEvent(in_event, out_strState);
}

// Must run before the call is processed. Sub-states dereference this configuration, and the
// battery and media waits get their timeout here.
bool FXOCallProcessingChannelState::configure(const TSHandle<OutConfig>& in_hOutBoundCallHandling) {
    if (in_hOutBoundCallHandling.isNull()) {
        Assertion(false, "!in_hOutBoundCallHandling.isNull()", lineLogger(), __FILE__, __LINE__);
        return false;
    }
    m_hOutboundCallHandlingConfig = in_hOutBoundCallHandling;
    // Example: after-dialing mode always uses 180000 ms (3 minutes). Otherwise the configured
    // disconnect timeout is used, with 0 replaced by 180000 after a warning.
    if (m_hOutboundCallHandlingConfig->getConnectOutBoundSideCondition() == OutConfig::eAFTER_DIALING_DESTINATION_NUMBER) {
        m_uiTimeOutMs = 180000;
    } else {
        m_uiTimeOutMs = m_hOutboundCallHandlingConfig->getDisconnectTimeoutMs();
        if (m_uiTimeOutMs == 0) {
            ANALOG_STATE_LOG(*this, WARN_LOG_LEVEL,
                             "The outbound call handling timeOutMs attribute value must be a positive integer. Using 3 "
                             "minutes as default value since the specified value is not supported");
            m_uiTimeOutMs = 180000;
        }
    }
    // Only these two waits take their timeout here. The ring-cadence wait computes its own on each
    // entry from m_uiTimeOutMs.
    m_pWaitForBatteryPolarityInversion->setTimeout(AnalogTimedState::fromMs(m_uiTimeOutMs));
    m_pWaitForMedia->setTimeout(AnalogTimedState::fromMs(m_uiTimeOutMs));
    return true;
}

// Returns an empty string before the nested machine has a current state.
std::string FXOCallProcessingChannelState::getSubStateName() const {
    return m_stateMachine.hasCurrentState() ? std::string(m_stateMachine.getCurrentStateName()) : std::string();
}

} // namespace Telvaro
