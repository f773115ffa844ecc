#ifndef TELVARO_MATH_ARCHIVE_ELEMENTS_H
#define TELVARO_MATH_ARCHIVE_ELEMENTS_H

#include <cstddef>
#include <functional>
#include <string>

namespace Telvaro {
namespace Math {

// Called for each element tag: its name, the position just after the name
// (where the attributes begin) and whether it is a closing tag; false stops
// the walk (the callee has set the error).
typedef std::function<bool(const std::string& in_strName, std::size_t in_uiAfterName, bool in_bClosing,
                           std::string& out_strError)>
    ArchiveElementCheck;

// True when every element tag of an XML archive document names one of the
// in_uiAllowed names of in_ppAllowed (declarations, comments and processing
// instructions are skipped), and in_check, when given, accepts each tag.
// Otherwise false, with out_strError saying 'unexpected element "<name>"'
// (the name cut at 64 characters) or what in_check said.
bool checkArchiveElements(const std::string& in_strXml, const char* const* in_ppAllowed, std::size_t in_uiAllowed,
                          std::string& out_strError, const ArchiveElementCheck& in_check = ArchiveElementCheck());

template <std::size_t N>
bool checkArchiveElements(const std::string& in_strXml, const char* const (&in_allowed)[N], std::string& out_strError,
                          const ArchiveElementCheck& in_check = ArchiveElementCheck()) {
    return checkArchiveElements(in_strXml, in_allowed, N, out_strError, in_check);
}

} // namespace Math
} // namespace Telvaro

#endif
