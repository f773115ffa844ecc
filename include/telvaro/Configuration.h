// The configuration interfaces: ROConfiguration reads parameters by dotted
// name, Configuration also writes them.
#ifndef TELVARO_CONFIGURATION_H
#define TELVARO_CONFIGURATION_H

#include <telvaro/Object.h>
#include <telvaro/ParameterValue.h>

#include <string>

namespace Telvaro {

// Read-only access to parameters.  getParameter is the one look-up; the
// typed getters are built on it and are strict: each answers true only for
// a parameter stored with exactly its type and never converts.  On failure
// they leave their output unchanged, except getBoolParameter, which sets
// it to false.
class ROConfiguration : public virtual Object {
public:
    ~ROConfiguration() override {}

    // Absence is told by an UNDEF_TYPE value in out_value.
    virtual void getParameter(const char* in_szParamName, ParameterValue& out_value) const = 0;

    virtual bool parameterDefined(const char* in_szParamName) const;
    virtual bool getIntParameter(const char* in_szParamName, int& out_iValue) const;
    virtual bool getBoolParameter(const char* in_szParamName, bool& out_bValue) const;
    virtual bool getStringParameter(const char* in_szParamName, std::string& out_strValue) const;
    virtual bool getFloatParameter(const char* in_szParamName, float& out_fValue) const;
};

// Read-write access.  The typed setters build a value of their type and
// hand it to setParameter, returning its result.
class Configuration : public virtual ROConfiguration {
public:
    ~Configuration() override {}

    virtual bool setParameter(const char* in_szParamName, const ParameterValue& in_value) = 0;

    virtual bool setIntParameter(const char* in_szParamName, int in_iValue);
    virtual bool setBoolParameter(const char* in_szParamName, bool in_bValue);
    // A null text stores the empty text.
    virtual bool setStringParameter(const char* in_szParamName, const char* in_szValue);
    virtual bool setFloatParameter(const char* in_szParamName, float in_fValue);
};

} // namespace Telvaro

#endif
