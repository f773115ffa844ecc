/*
 * Scans XML text tag by tag and rejects the first element name not in the allowed list, optionally
 * handing each accepted tag to a caller's check.
 */
#include <telvaro/MathArchiveElements.h>

#include <cctype>
#include <cstring>

namespace Telvaro {
namespace Math {

bool checkArchiveElements(const std::string& in_strXml, const char* const* in_ppAllowed, std::size_t in_uiAllowed,
                          std::string& out_strError, const ArchiveElementCheck& in_check) {
    for (std::size_t pos = in_strXml.find('<'); pos != std::string::npos; pos = in_strXml.find('<', pos + 1)) {
        std::size_t i = pos + 1;
        // Tags opening with "<?" or "<!" are skipped to the next '>'; if there is none, the scan
        // ends with success.
        if (i < in_strXml.size() && (in_strXml[i] == '?' || in_strXml[i] == '!')) {
            pos = in_strXml.find('>', i);
            if (pos == std::string::npos) break;
            continue;
        }
        const bool bClosing = i < in_strXml.size() && in_strXml[i] == '/';
        if (bClosing) ++i;
        std::size_t j = i;
        // The name ends at whitespace, '>' or '/': "<item/>" gives item, and "</count>" gives
        // count with bClosing set.
        while (j < in_strXml.size() && !std::isspace(static_cast<unsigned char>(in_strXml[j])) && in_strXml[j] != '>' &&
               in_strXml[j] != '/')
            ++j;
        const std::string strName = in_strXml.substr(i, j - i);
        bool bKnown = false;
        for (std::size_t k = 0; k < in_uiAllowed && !bKnown; ++k) bKnown = strName == in_ppAllowed[k];
        if (!bKnown) {
            // Long names are cut to 64 characters in the message.
            out_strError = "unexpected element \"" + strName.substr(0, 64) + "\"";
            return false;
        }
        // j, the position just after the name, lets the check examine the rest of the tag.
        if (in_check && !in_check(strName, j, bClosing, out_strError)) return false;
    }
    return true;
}

} // namespace Math
} // namespace Telvaro
