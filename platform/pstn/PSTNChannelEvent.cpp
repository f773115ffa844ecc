#include <pstn/PSTNChannelEvent.h>

namespace Telvaro {

const char* PSTNBoardEvent::getTypeString(std::int32_t in_iType) {
    switch (in_iType) {
    case eTIMEOUT: return "eTIMEOUT";
    case eBOARD_CHANNEL_OPENED: return "eBOARD_CHANNEL_OPENED";
    case eBOARD_CHANNEL_OPEN_FAILED: return "eBOARD_CHANNEL_OPEN_FAILED";
    case eBOARD_CHANNEL_ALARMED: return "eBOARD_CHANNEL_ALARMED";
    case eBOARD_CHANNEL_ALARM_CLEARED: return "eBOARD_CHANNEL_ALARM_CLEARED";
    case eBOARD_CHANNEL_ALARM_CLEARED_OUT_OF_SERVICE: return "eBOARD_CHANNEL_ALARM_CLEARED_OUT_OF_SERVICE";
    case eBOARD_CHANNEL_OUT_OF_SERVICE: return "eBOARD_CHANNEL_OUT_OF_SERVICE";
    case eBOARD_CHANNEL_IN_SERVICE: return "eBOARD_CHANNEL_IN_SERVICE";
    case eBOARD_CALL_ALERTING: return "eBOARD_CALL_ALERTING";
    case eBOARD_CALL_ANSWERED: return "eBOARD_CALL_ANSWERED";
    case eBOARD_CALL_DISCONNECTED: return "eBOARD_CALL_DISCONNECTED";
    case eBOARD_CALL_DROPPED: return "eBOARD_CALL_DROPPED";
    case eBOARD_CMD_FAILURE: return "eBOARD_CMD_FAILURE";
    case eCHANNEL_EVENT: return "eCHANNEL_EVENT";
    case eCHANNEL_COMMAND: return "eCHANNEL_COMMAND";
    case eBOARD_CALL_EARLY_MEDIA: return "eBOARD_CALL_EARLY_MEDIA";
    case eDEFAULT: return "eDEFAULT";
    default: return "???";
    }
}

std::ostream& PSTNBoardEvent::write(std::ostream& out) const {
    // Example: an eCHANNEL_EVENT for channel "B1" prints "eCHANNEL_EVENT(<n>) channel=B1", where n
    // is the enumerator's value.
    return out << getTypeString(getType()) << '(' << getType() << ')';
}

std::ostream& PSTNChannelEventImpl::write(std::ostream& out) const {
    // The base text is written first, so the channel name always follows the type and number.
    return PSTNBoardEvent::write(out) << " channel=" << m_strChannelName;
}

} // namespace Telvaro
