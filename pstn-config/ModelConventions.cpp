// The out-of-line steps of the model conventions: the display-name check and
// the checks of names and paths read from the configuration.
#include <telvaro/pstn/ModelConventions.h>

#include <boost/regex.hpp>

#include <exception>

namespace Telvaro {
namespace Pstn {

// Clears io_strDisplayName first, so any failure leaves it empty; a null name, or one holding any
// character other than ASCII letters, digits, hyphen, underscore or space, gives false. For
// example "Trunk 1" is copied out and "Trunk/1" is refused.
bool checkDisplayName(const Logger& in_logger, std::string& io_strDisplayName, const char* in_szName,
                      const ModelSourceLocation& in_where) {
    io_strDisplayName.clear();
    try {
        // Compiled once: a large configuration checks thousands of names.
        static const boost::regex s_expression("([-0-9a-zA-Z_ ]*)");
        if (!in_szName) return false;
        if (!boost::regex_match(in_szName, s_expression)) return false;
    } catch (const std::exception& e) {
        const std::string strReason(e.what());
        logModelLine(in_logger, FATAL_LOG_LEVEL, in_where, [&](std::ostream& out) {
            out << "Invalid regular expression: " << '"' << strReason << '"';
        });
        return false;
    }
    io_strDisplayName = in_szName;
    return true;
}

// Refuses any name holding '/' or "..", wherever it stands, so "a..b" is refused as well as "..".
bool isSafePathComponent(const std::string& in_strName) {
    return in_strName.find('/') == std::string::npos && in_strName.find("..") == std::string::npos;
}

namespace {
// Trailing slashes of in_strDir are dropped, a relative directory contains nothing, and "/"
// contains every path. Otherwise the path must match the directory up to a '/' or its end, so
// "/opt/tv/" holds "/opt/tv/a" but not "/opt/tvx".
bool isInside(const std::string& in_strDir, const std::string& in_strPath) {
    std::string strDir(in_strDir);
    while (strDir.size() > 1 && strDir.back() == '/') strDir.pop_back();
    if (strDir.empty() || strDir[0] != '/') return false;
    if (strDir == "/") return true;
    if (in_strPath.compare(0, strDir.size(), strDir) != 0) return false;
    return in_strPath.size() == strDir.size() || in_strPath[strDir.size()] == '/';
}
} // namespace

bool resolveInstallationPath(const Logger& in_logger, const std::string& in_strInstallDir, const char* in_szAttribute,
                             const char* in_szPath, std::string& out_strPath, const ModelSourceLocation& in_where) {
    // A null path is treated as empty. Each refusal is logged at ERROR with the attribute's name
    // and leaves out_strPath unchanged.
    const std::string strPath(in_szPath ? in_szPath : "");
    const char* szReason = nullptr;
    if (strPath.empty()) {
        szReason = "empty path";
    } else if (strPath.find("..") != std::string::npos) {
        szReason = "a path may not hold \"..\"";
    } else if (strPath[0] == '/' && !isInside(in_strInstallDir, strPath)) {
        szReason = "absolute path outside the installation directory";
    }
    if (szReason) {
        const char* szAttribute = in_szAttribute ? in_szAttribute : "";
        logModelLine(in_logger, ERROR_LOG_LEVEL, in_where, [&](std::ostream& out) {
            out << "refused path attribute " << szAttribute << ": \"" << strPath << "\" (" << szReason << ")";
        });
        return false;
    }
    // An absolute path inside the directory is returned unchanged; a relative one is joined with
    // one '/', so "/opt/tv" and "etc/a.xml" give "/opt/tv/etc/a.xml".
    if (strPath[0] == '/') {
        out_strPath = strPath;
        return true;
    }
    std::string strResult(in_strInstallDir);
    if (!strResult.empty() && strResult.back() != '/') strResult += '/';
    strResult += strPath;
    out_strPath = strResult;
    return true;
}

} // namespace Pstn
} // namespace Telvaro
