/*
 * Builds and logs error messages for failed dynamic casts: one for an object of an unexpected type
 * and one for a null base. Both return early unless the given logger is enabled for errors and has
 * at least one chained appender, so the message text is only formed when it will be written.
 */
#include <telvaro/Assertion.h>
#include <telvaro/Logger.h>
#include <telvaro/OS.h>

#include <sstream>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.infra.DynCastAssert")

namespace Telvaro {

namespace {
// A null file name or a negative line is left out of the text.
void appendLocation(std::ostringstream& out, const char* in_szFile, int in_iLine) {
    if (in_szFile) out << " file=" << in_szFile;
    if (in_iLine >= 0) out << " line=" << in_iLine;
}

void logError(const Logger& in_logger, const std::string& in_strText, const char* in_szFile, int in_iLine) {
    // The same test the public functions make is repeated here before the forced log.
    if (in_logger.isEnabledFor(ERROR_LOG_LEVEL) && in_logger.getChainedNumAppender() != 0)
        in_logger.forcedLog(ERROR_LOG_LEVEL, in_strText, in_szFile, in_iLine);
}
} // namespace

// The logger the callers pass in when they have none of their own.
const Logger& DynCastAssertNoT::getLogger() { return *fileScopeLogger(); }

void DynCastAssertNoT::typeIdError(const char* in_szTypeName, const char* in_szExpressionText, const char* in_szFile,
                                   int in_iLine, const Logger& in_logger) {
    if (!in_logger.isEnabledFor(ERROR_LOG_LEVEL) || in_logger.getChainedNumAppender() == 0) return;
    std::ostringstream text;
    text << (in_szExpressionText ? in_szExpressionText : "") << " is of type (" << OS::typeIdName(in_szTypeName)
         << ")";
    appendLocation(text, in_szFile, in_iLine);
    logError(in_logger, text.str(), in_szFile, in_iLine);
}

void DynCastAssertNoT::nullBaseError(const char* in_szExpressionText, const char* in_szFile, int in_iLine,
                                     const Logger& in_logger) {
    if (!in_logger.isEnabledFor(ERROR_LOG_LEVEL) || in_logger.getChainedNumAppender() == 0) return;
    std::ostringstream text;
    // A null expression text is written as empty, giving " == 0" followed by the location.
    text << (in_szExpressionText ? in_szExpressionText : "") << " == 0";
    appendLocation(text, in_szFile, in_iLine);
    logError(in_logger, text.str(), in_szFile, in_iLine);
}

} // namespace Telvaro
