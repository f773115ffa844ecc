// Run-time contract checks and the small guards built on them.
#ifndef TELVARO_ASSERTION_H
#define TELVARO_ASSERTION_H

#include <telvaro/Object.h>

#include <typeinfo>

namespace Telvaro {

class Logger;

// A failed check logs "Assertion failed (<text>) file=<file> line=<line>" at
// ERROR and returns; with "voxmantle.infra.abortOnAssert" true it logs at
// FATAL and aborts the process.  A passing check costs one test.
class Assertion {
public:
    Assertion(bool in_bCondition, const char* in_szConditionText, const char* in_szFile, int in_iLine) {
        if (!in_bCondition) fail(in_szConditionText, nullptr, in_szFile, in_iLine);
    }
    Assertion(bool in_bCondition, const char* in_szConditionText, const Logger& in_logger,
              const char* in_szFile, int in_iLine) {
        if (!in_bCondition) fail(in_szConditionText, &in_logger, in_szFile, in_iLine);
    }

    // Stores the abort setting in the writable global configuration.
    static bool setAbortOnAssert(bool in_bAbort);

    // The global configuration keeps this mirror of "voxmantle.infra.abortOnAssert"
    // up to date (unset, or the Boolean stored), so that a failing check never
    // takes the configuration's lock: an assertion raised while the
    // configuration is being loaded can neither deadlock nor disturb the load.
    enum AbortSetting { ABORT_UNSET = -1, ABORT_OFF = 0, ABORT_ON = 1 };
    static void sSetAbortSetting(AbortSetting in_setting);
    static AbortSetting sGetAbortSetting();

private:
    static void fail(const char* in_szConditionText, const Logger* in_pLogger, const char* in_szFile,
                     int in_iLine);
};

class DynCastAssertNoT {
public:
    static const Logger& getLogger();
    static void typeIdError(const char* in_szTypeName, const char* in_szExpressionText, const char* in_szFile,
                            int in_iLine, const Logger& in_logger);
    static void nullBaseError(const char* in_szExpressionText, const char* in_szFile, int in_iLine,
                              const Logger& in_logger);
};

namespace Detail {
template <class T, class S>
T* dynCastAssert(S* in_p, const char* in_szExprText, const char* in_szMacroText, const char* in_szFile,
                 int in_iLine) {
    const Logger& logger = DynCastAssertNoT::getLogger();
    T* result = nullptr;
    if (in_p) {
        result = dynamic_cast<T*>(in_p);
        if (!result) DynCastAssertNoT::typeIdError(typeid(*in_p).name(), in_szExprText, in_szFile, in_iLine, logger);
    } else {
        DynCastAssertNoT::nullBaseError(in_szExprText, in_szFile, in_iLine, logger);
    }
    if (!result) Assertion(false, in_szMacroText, logger, in_szFile, in_iLine);
    return result;
}

template <class T, class S>
T* staticDynCastAssert(S* in_p, const char* in_szExprText, const char* in_szMacroText, const char* in_szFile,
                       int in_iLine) {
    if (!in_p) {
        const Logger& logger = DynCastAssertNoT::getLogger();
        DynCastAssertNoT::nullBaseError(in_szExprText, in_szFile, in_iLine, logger);
        Assertion(false, in_szMacroText, logger, in_szFile, in_iLine);
        return nullptr;
    }
    return static_cast<T*>(in_p);
}
} // namespace Detail

class FallibleBase {
public:
    static void assertUsedInInvalidStateErr(const char* in_szFile, unsigned in_uiLine);
};

// A value with a validity flag.  Reading an invalid one reports an assertion
// failure (at this header's location) and returns the stored value anyway.
template <class T>
class Fallible : public FallibleBase {
public:
    Fallible() : m_bValid(false), m_value() {}
    Fallible(const T& in_value) : m_bValid(true), m_value(in_value) {}
    Fallible& operator=(const T& in_value) {
        m_value = in_value;
        m_bValid = true;
        return *this;
    }
    bool isValid() const { return m_bValid; }
    void invalidate() { m_bValid = false; }
    const T& value() const {
        if (!m_bValid) assertUsedInInvalidStateErr(__FILE__, __LINE__);
        return m_value;
    }
    T& value() {
        if (!m_bValid) assertUsedInInvalidStateErr(__FILE__, __LINE__);
        return m_value;
    }
    operator const T&() const { return value(); }

private:
    bool m_bValid;
    T m_value;
};

// Catches an operation re-entered on the same object (one thread).
class RecursivityGuard {
public:
    explicit RecursivityGuard(bool& in_bFlag) : m_bFlag(in_bFlag) {
        if (m_bFlag) recursivityAssert();
        else m_bFlag = true;
    }
    ~RecursivityGuard() { m_bFlag = false; }
    RecursivityGuard(const RecursivityGuard&) = delete;
    RecursivityGuard& operator=(const RecursivityGuard&) = delete;
    static void recursivityAssert();

private:
    bool& m_bFlag;
};

// Protects a member buffer borrowed as scratch space.
class ScratchMemberGuard {
public:
    explicit ScratchMemberGuard(bool& in_bFlag) : m_bFlag(in_bFlag) {
        if (m_bFlag) scratchMemberInUseAssert();
        else m_bFlag = true;
    }
    ~ScratchMemberGuard() { m_bFlag = false; }
    ScratchMemberGuard(const ScratchMemberGuard&) = delete;
    ScratchMemberGuard& operator=(const ScratchMemberGuard&) = delete;
    static void scratchMemberInUseAssert();

private:
    bool& m_bFlag;
};

} // namespace Telvaro

#define TELVARO_ASSERT(cond) ::Telvaro::Assertion((cond) ? true : false, #cond, __FILE__, __LINE__)
#define TELVARO_ASSERT_LOG(cond, logger) \
    ::Telvaro::Assertion((cond) ? true : false, #cond, (logger), __FILE__, __LINE__)

#define TELVARO_DYNCAST_ASSERT(Type, expression)                                                      \
    ::Telvaro::Detail::dynCastAssert<Type>((expression), #expression,                                 \
                                          "TELVARO_DYNCAST_ASSERT(" #Type ", " #expression ") != 0",  \
                                          __FILE__, __LINE__)
#define TELVARO_STATIC_DYNCAST_ASSERT(Type, expression)                                               \
    ::Telvaro::Detail::staticDynCastAssert<Type>(                                                     \
        (expression), #expression, "TELVARO_STATIC_DYNCAST_ASSERT(" #Type ", " #expression ") != 0",   \
        __FILE__, __LINE__)

#endif
