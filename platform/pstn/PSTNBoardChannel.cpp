/*
 * Gives board-channel command events their text form. A command number maps to its enumerator name
 * through a fixed table, and each command event writes that name before its own arguments. An ANI
 * presentation code maps to its text. Every derived write starts from ImplEvent::write, so all
 * commands print as "ImplEvent(<name>)" followed by any arguments.
 */
#include <pstn/PSTNBoardChannel.h>

namespace Telvaro {

const char* PSTNBoardChannelImpl::getImplEventTypeString(std::int32_t in_iType) {
    // Index n holds the name of ImplEventType value n, so a new command's name must go at the
    // position of its number.
    static const char* const s_names[] = {"eINITIALIZE",   "eSET_SERVICE_STATE",    "eCLOSE",
                                          "eWAIT_FOR_CALL", "eACCEPT_CALL",          "eANSWER_CALL",
                                          "eDROP_CALL",     "eMAKE_CALL",            "eONE_CHANNEL_TRANSFER",
                                          "eTWO_CHANNEL_TRANSFER", "eSIGNAL_MEDIA_AVAILABLE", "eSIGNAL_MEDIA_RECEIVED"};
    if (in_iType < 0 || static_cast<std::size_t>(in_iType) >= sizeof(s_names) / sizeof(s_names[0])) return "???";
    return s_names[in_iType];
}

std::ostream& PSTNBoardChannelImpl::ImplEvent::write(std::ostream& out) const {
    return out << "ImplEvent(" << getImplEventTypeString(m_eImplEventType) << ')';
}

std::ostream& PSTNBoardChannelImpl::SetServiceStateEvent::write(std::ostream& out) const {
    // Example: SetServiceStateEvent(1, true) prints "ImplEvent(eSET_SERVICE_STATE) state=1
    // farEnd=true".
    return ImplEvent::write(out) << " state=" << m_iServiceState << " farEnd=" << (m_bFromFarEnd ? "true" : "false");
}

std::ostream& PSTNBoardChannelImpl::AcceptCallEvent::write(std::ostream& out) const {
    // The ring type prints as its integer value, not a name.
    return ImplEvent::write(out) << " ring=" << static_cast<std::int32_t>(m_eRingType);
}

std::ostream& PSTNBoardChannelImpl::DropCallEvent::write(std::ostream& out) const {
    ImplEvent::write(out);
    // A drop built without a failure leaves the Fallible invalid, so it prints only the base text.
    if (m_fFailure.isValid()) out << " failure=" << m_fFailure.value();
    return out;
}

bool PSTNBoardChannelImpl::getANIPresentationStringFromValue(std::uint8_t in_ucCode, std::string& out_str) {
    switch (in_ucCode) {
    case 0: out_str = "presentation allowed"; break;
    case 1: out_str = "presentation restricted"; break;
    case 2: out_str = "number not available"; break;
    default: out_str = "reserved"; break;
    }
    return true;
}

} // namespace Telvaro
