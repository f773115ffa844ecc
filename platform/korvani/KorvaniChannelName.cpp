/*
 * Splits a name such as "span1:5" at its last colon into interface "span1" and channel 5; when the
 * part after the colon is not one to six digits, the whole name is the interface, with channel 0.
 */
#include <korvani/KorvaniChannelName.h>

#include <cctype>
#include <string>

namespace Telvaro {

KorvaniBoardManager::Channel korvaniChannelFromName(const char* in_szName) {
    // A null name yields an empty interface name with channel 0.
    if (!in_szName) return KorvaniBoardManager::Channel();
    const std::string strName(in_szName);
    const std::string::size_type colon = strName.rfind(':');
    if (colon != std::string::npos) {
        const std::string strNumber = strName.substr(colon + 1);
        // Six digits at most keep std::stoi within int range; an empty tail such as "span1:" falls
        // through to channel 0.
        bool bDigits = !strNumber.empty() && strNumber.size() <= 6;
        for (char c : strNumber) bDigits = bDigits && std::isdigit(static_cast<unsigned char>(c));
        if (bDigits) return KorvaniBoardManager::Channel(strName.substr(0, colon), std::stoi(strNumber));
    }
    return KorvaniBoardManager::Channel(strName, 0);
}

} // namespace Telvaro
