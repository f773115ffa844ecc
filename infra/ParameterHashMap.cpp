// A configuration over a hash map of whole parameter names.
#include <telvaro/ParameterHashMap.h>

#include <telvaro/Assertion.h>
#include <telvaro/Logger.h>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.infra.ParameterHashMap")

namespace Telvaro {

ParameterHashMap::~ParameterHashMap() { clear(); }

void ParameterHashMap::getParameter(const char* in_szParamName, ParameterValue& out_value) const {
    TELVARO_ASSERT_LOG(in_szParamName != 0, *fileScopeLogger());
    if (!in_szParamName) return;
    const_iterator it = find(in_szParamName);
    // An absent name yields an undefined value, while a null name leaves out_value untouched.
    if (it == end()) out_value = ParameterValue();
    else out_value = it->second;
}

bool ParameterHashMap::setParameter(const char* in_szParamName, const ParameterValue& in_value) {
    TELVARO_ASSERT_LOG(in_szParamName != 0, *fileScopeLogger());
    if (!in_szParamName) return false;
    (*this)[in_szParamName] = in_value;
    return true;
}

std::ostream& ParameterHashMap::write(std::ostream& out) const {
    // The base map's own stream operator does the printing.
    return out << static_cast<const ParameterHashMapBase&>(*this);
}

} // namespace Telvaro
