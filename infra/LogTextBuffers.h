// What the logging layer's reused text buffers keep from one statement to
// the next: the thread's statement text and events, and the appenders' own
// formatting buffers.  Used inside this library only.
#ifndef TELVARO_INFRA_LOGTEXTBUFFERS_H
#define TELVARO_INFRA_LOGTEXTBUFFERS_H

#include <log4cplus/spi/loggingevent.h>

#include <cstddef>

namespace Telvaro {

// A reused buffer keeps up to this many bytes, so that the usual statement
// allocates nothing; one that a long statement grew past it gives its memory
// back when that statement ends.
constexpr std::size_t s_uiLogKeptCapacity = 64 * 1024;

// The bytes the strings of in_event hold in their buffers: message, logger
// name, location, thread names and nested diagnostic context.
std::size_t eventTextCapacity(const log4cplus::spi::InternalLoggingEvent& in_event);

} // namespace Telvaro

#endif
