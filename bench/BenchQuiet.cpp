// Linked into every benchmark (see CMakeLists.txt): the root logger is at
// WARN before the benchmark's libraries are initialised, as in a production
// program, so that what a run prints on standard output is the benchmark's
// own report (its JSON or CSV included) and, should something go wrong, the
// warnings and errors that say so.  A benchmark gives the loggers it
// measures or silences levels of their own.
#include <telvaro/Logger.h>

#include <log4cplus/logger.h>

namespace {
const bool s_bQuiet = [] {
    // The logging back end is set up (at its default levels) first.
    Telvaro::Logger root;
    (void)root;
    log4cplus::Logger::getRoot().setLogLevel(log4cplus::WARN_LOG_LEVEL);
    return true;
}();
} // namespace
