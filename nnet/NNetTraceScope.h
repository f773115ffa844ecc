// The trace scope of the operations a training run makes per pattern or per
// epoch: the TraceScope of TELVARO_TRACE_SCOPE (the same "entering" and
// "exiting" lines), made only when the logger's known level can let TRACE
// through (a level not set is below TRACE), so that with tracing off a
// scope costs one comparison instead of a call.  Library-internal.
#ifndef TELVARO_NNET_TRACESCOPE_H
#define TELVARO_NNET_TRACESCOPE_H

#include <telvaro/Logger.h>

#include <optional>

#define TELVARO_NNET_TRACE_SCOPE(logger, scopeName)                                   \
    std::optional<::Telvaro::TraceScope> telvaro_nnet_trace_scope_;                   \
    if ((logger).getKnownLogLevel() <= ::Telvaro::TRACE_LOG_LEVEL)                    \
    telvaro_nnet_trace_scope_.emplace((logger), (scopeName), (logger).getKnownLogLevel())

#endif
