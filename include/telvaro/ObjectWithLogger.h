// Mixin that gives an object its own logger of type L (Logger,
// CachedLLLogger, LoggingIdLogger or a logger derived from them), copied at
// construction from the logger passed in, usually the source file's logger:
//
//     class Pacer : public ObjectWithLoggerImpl {
//     public:
//         Pacer() : ObjectWithLoggerImpl(*fileScopeLogger()) { getLogger().addLoggingId("pacer"); }
//     };
#ifndef TELVARO_OBJECTWITHLOGGER_H
#define TELVARO_OBJECTWITHLOGGER_H

#include <telvaro/LoggingIdLogger.h>

#include <type_traits>

namespace Telvaro {

template <class L>
class ObjectWithLogger {
public:
    typedef L LoggerType;

    // The product root logger "voxmantle"; for virtual bases whose most
    // derived class does not name a logger.
    ObjectWithLogger() : m_logger() {}

    // A copy of in_logger: a logger of type L is copied whole (a logging-id
    // logger with its ids and cached level), any other logger gives L its
    // binding.
    template <class G, class = typename std::enable_if<std::is_base_of<Logger, G>::value>::type>
    explicit ObjectWithLogger(const G& in_logger) : m_logger(in_logger) {}

    ObjectWithLogger(const ObjectWithLogger& in_other) : m_logger(in_other.m_logger) {}
    ObjectWithLogger& operator=(const ObjectWithLogger& in_other) {
        m_logger = in_other.m_logger;
        return *this;
    }
    virtual ~ObjectWithLogger() {}

    L& getLogger() { return m_logger; }
    const L& getLogger() const { return m_logger; }

protected:
    L m_logger;
};

typedef ObjectWithLogger<LoggingIdLogger> ObjectWithLoggerImpl;

} // namespace Telvaro

#endif
