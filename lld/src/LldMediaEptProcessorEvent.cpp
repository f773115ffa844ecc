// The analog events' printed names and the media event wrapper.
#include "LldMediaEptProcessorEvent.h"

#include <telvaro/Assertion.h>

namespace Telvaro {

const char* KorvaniAnalogZurediduCasEvent::typeString(std::int32_t in_eType) {
    switch (in_eType) {
    case eINVALID: return "eINVALID";
    case eCONNECT: return "eCONNECT";
    case eCURRENT_FEED: return "eCURRENT_FEED";
    case eCURRENT_FEED_OPEN: return "eCURRENT_FEED_OPEN";
    case eGET_CALLER_ID: return "eGET_CALLER_ID";
    case eDIAL_DIGITS: return "eDIAL_DIGITS";
    case eACK: return "eACK";
    case eCALL_START: return "eCALL_START";
    default: return "???";
    }
}

const char* KorvaniAnalogBoardManagerEvent::getAnalogBoardManagerEventTypeString() const {
    switch (m_eType) {
    case eINVALID: return "eINVALID";
    case eRINGING: return "eRINGING";
    case eRINGING_SILENCE: return "eRINGING_SILENCE";
    case eON_HOOK: return "eON_HOOK";
    case eOFF_HOOK: return "eOFF_HOOK";
    case eLINE_DISCONNECTED: return "eLINE_DISCONNECTED";
    case eLINE_CONNECTED: return "eLINE_CONNECTED";
    case eBATTERY_POLARITY_REVERSED: return "eBATTERY_POLARITY_REVERSED";
    case eBATTERY_POLARITY_NORMAL: return "eBATTERY_POLARITY_NORMAL";
    default: return "???";
    }
}

// The default text names its enum, so a bad value in a log shows which kind of event carried it.
const char* KorvaniAnalogLldEvent::getAnalogLldEventTypeString() const {
    switch (m_eType) {
    case eINVALID: return "eINVALID";
    case eCONFIGURED: return "eCONFIGURED";
    case eSTARTED: return "eSTARTED";
    case eSTOPPED: return "eSTOPPED";
    default: return "???AnalogLldEvent???";
    }
}

// Only the two service states have names. Any other value prints the marked unknown string.
const char* KorvaniAnalogChannelStateEvent::getAnalogChannelStateString() const {
    switch (m_eState) {
    case eOUT_OF_SERVICE: return "eOUT_OF_SERVICE";
    case eIN_SERVICE: return "eIN_SERVICE";
    default: return "???AnalogChannelState???";
    }
}

// Assertion reports a null event but the constructor still completes. write and
// getMediaEptProcessorEvent therefore handle a null pointer.
LldMediaEptProcessorEvent::LldMediaEptProcessorEvent(MediaEndpointProcessorEvent* in_pEvt) : m_pEvt(in_pEvt) {
    Assertion(!m_pEvt.isNull(), "! m_pEvt.isNull()", __FILE__, __LINE__);
}

std::ostream& LldMediaEptProcessorEvent::write(std::ostream& out) const {
    out << "\n    ";
    // With a null wrapped event, only the newline and indent are printed.
    if (!m_pEvt.isNull()) m_pEvt->write(out);
    return out;
}

} // namespace Telvaro
