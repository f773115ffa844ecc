// A configuration over a trie of the characters of the parameter names.
#include <telvaro/TrieConfiguration.h>

#include <telvaro/Assertion.h>
#include <telvaro/Logger.h>

#include <cstring>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.infra.TrieConfiguration")

namespace Telvaro {

TrieConfiguration::~TrieConfiguration() {}

// A null name only asserts and returns, leaving out_value untouched. The trie is searched over the
// range [name, name+strlen), and an unknown name resets out_value to a default ParameterValue.
void TrieConfiguration::getParameter(const char* in_szParamName, ParameterValue& out_value) const {
    TELVARO_ASSERT_LOG(in_szParamName != 0, *fileScopeLogger());
    if (!in_szParamName) return;
    const ParameterValueCharTrie* pNode = findNode(in_szParamName, in_szParamName + std::strlen(in_szParamName));
    if (pNode) out_value = pNode->getValue();
    else out_value = ParameterValue();
}

// Works as insert-or-replace. fastInsert reports the node and whether it was newly made. When the
// node already existed, its value is overwritten here. A null node means the insert failed, and
// the result is false.
bool TrieConfiguration::setParameter(const char* in_szParamName, const ParameterValue& in_value) {
    TELVARO_ASSERT_LOG(in_szParamName != 0, *fileScopeLogger());
    if (!in_szParamName) return false;
    std::pair<ParameterValueCharTrie*, bool> result =
        fastInsert(in_szParamName, in_szParamName + std::strlen(in_szParamName), in_value);
    if (!result.first) return false;
    if (!result.second) result.first->getValue() = in_value;
    return true;
}

} // namespace Telvaro
