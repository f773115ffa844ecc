// Test helpers for configuration tests.
#ifndef TELVARO_TEST_CONFIGTESTUTIL_H
#define TELVARO_TEST_CONFIGTESTUTIL_H

#include <telvaro/Configuration.h>
#include <telvaro/ParameterValue.h>

#include <sstream>
#include <string>

namespace Telvaro {
namespace Test {

// What operator<< writes for the object.
template <class T>
std::string printed(const T& in_object) {
    std::ostringstream out;
    out << in_object;
    return out.str();
}

// The configuration's answer for the name (UNDEF when absent).
inline ParameterValue valueOf(const ROConfiguration& in_config, const char* in_szName) {
    ParameterValue value;
    in_config.getParameter(in_szName, value);
    return value;
}

} // namespace Test
} // namespace Telvaro

#endif
