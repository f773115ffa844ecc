// The table of parameter definitions: look-ups, name and value checks,
// defaults and deprecation warnings.  The rows themselves are in
// ParamDefsTable.cpp.
#include <telvaro/ParamDefs.h>

#include <telvaro/Assertion.h>
#include <telvaro/Logger.h>
#include <telvaro/StringUtil.h>

#include <ace/Object_Manager.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <sstream>
#include <stdexcept>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.infra.ParameterInfo")

namespace Telvaro {

namespace {

inline const char* boolText(bool in_b) { return in_b ? "true" : "false"; }

// Calls in_visit(name, info) for every definition, in the trie's walk order.
template <class Visitor>
void forEachDefinition(const ParameterInfoTrie& in_root, Visitor in_visit) {
    // One string is refilled for each node, so the visitor must copy the name if it keeps it.
    std::string strName;
    for (ParameterInfoTrie::const_iterator it = in_root.begin(); it != in_root.end(); ++it) {
        const ParameterInfo& info = it.getValue();
        // Nodes of undefined type are not definitions, the same rule findDefinition uses, and are
        // skipped.
        if (info.m_type == ParameterValue::UNDEF_TYPE) continue;
        vectorToDottedString(it.getPath(), strName);
        in_visit(strName, info);
    }
}

} // namespace

// ---------------------------------------------------------------------------
// ParameterInfo

void ParameterInfo::reset() {
    // Gives the state that retrieve leaves in out_info for an unknown name.
    m_type = ParameterValue::UNDEF_TYPE;
    m_defaultValue = ParameterValue();
    m_bRunTimeSettable = false;
    m_bDeprecated = false;
    m_strDescription.clear();
}

std::ostream& ParameterInfo::write(std::ostream& out) const {
    return out << "type=" << ParameterValue::getTypeAsString(m_type) << " default-value=" << m_defaultValue
               << " run-time-settable=" << boolText(m_bRunTimeSettable) << " deprecated=" << boolText(m_bDeprecated)
               << " description=\"" << m_strDescription << "\"";
}

// ---------------------------------------------------------------------------
// The process-wide table

ParameterInfoDB& ParameterInfoDB::getInstance() {
    // Built on the first call by the default constructor, which fills the table and registers the
    // instance with ACE_Object_Manager so that cleanup deletes it at exit.
    static ParamDefs* const s_pInstance = new ParamDefs();
    return *s_pInstance;
}

ParamDefs::ParamDefs() {
    ACE_Object_Manager::at_exit(static_cast<ACE_Cleanup*>(this));
    addTableRows();
}

ParamDefs::ParamDefs(TableContents in_contents) {
    // Any other content choice starts empty, and this constructor registers no exit cleanup, so
    // its owner must delete it.
    if (in_contents == eFULL_TABLE) addTableRows();
}

ParamDefs::~ParamDefs() {}

void ParamDefs::cleanup(void*) { delete this; }

void ParamDefs::addParameter(const char* in_szName, ParameterValue::Type in_type, const char* in_szDefaultText,
                             bool in_bRunTimeSettable, bool in_bDeprecated, const char* in_szDescription) {
    addDefinition(in_szName, in_type, in_szDefaultText, in_bRunTimeSettable, in_bDeprecated, in_szDescription);
    // The name list used for closest-name suggestions is rebuilt after each added definition, so
    // the suggestions include it.
    listNames();
}

namespace {

void countCharacters(const char* in_pText, std::size_t in_uiLength, std::array<std::uint16_t, 64>& out_counts) {
    out_counts.fill(0);
    // Bucketing by the low six bits merges characters 64 apart, e.g. '.' (46) and 'n' (110);
    // merged buckets can only shrink the differences, so the result is still a lower bound.
    for (std::size_t i = 0; i < in_uiLength; ++i) ++out_counts[static_cast<unsigned char>(in_pText[i]) & 63];
}

// A lower bound of the edit distance of two texts from their lengths and
// character counts: every character one has beyond the other's count needs
// an edit of its own.
std::size_t countsDistance(const std::array<std::uint16_t, 64>& in_a, std::size_t in_uiLengthA,
                           const std::array<std::uint16_t, 64>& in_b, std::size_t in_uiLengthB) {
    std::size_t uiDifferences = 0;
    for (std::size_t i = 0; i < 64; ++i) {
        uiDifferences += static_cast<std::size_t>(in_a[i] > in_b[i] ? in_a[i] - in_b[i] : in_b[i] - in_a[i]);
    }
    const std::size_t uiLengthGap = in_uiLengthA > in_uiLengthB ? in_uiLengthA - in_uiLengthB : in_uiLengthB - in_uiLengthA;
    // (differences + gap) / 2 equals the longer text's surplus of characters. Examples: "ab" and
    // "abc" give (1 + 1) / 2 = 1, "ab" and "cd" give (4 + 0) / 2 = 2, and "ab" and "ba" give 0.
    return (uiDifferences + uiLengthGap) / 2;
}

} // namespace

void ParamDefs::listNames() {
    // m_vNames and m_vNameCounts stay index-parallel, with one entry per definition in walk order,
    // and m_uiLongestName is the longest of those names.
    m_vNames.clear();
    m_vNameCounts.clear();
    m_uiLongestName = 0;
    forEachDefinition(*this, [this](const std::string& in_strName, const ParameterInfo&) {
        m_vNames.push_back(in_strName);
        m_vNameCounts.emplace_back();
        countCharacters(in_strName.data(), in_strName.size(), m_vNameCounts.back());
        m_uiLongestName = std::max(m_uiLongestName, in_strName.size());
    });
}

void ParamDefs::addDefinition(const char* in_szName, ParameterValue::Type in_type, const char* in_szDefaultText,
                              bool in_bRunTimeSettable, bool in_bDeprecated, const char* in_szDescription) {
    // A definition without a type is dropped silently, since an undefined type marks a node as
    // holding no definition.
    if (in_type == ParameterValue::UNDEF_TYPE) return;
    TELVARO_ASSERT(in_szName != 0);
    if (!in_szName) return;

    std::vector<std::string> vComponents;
    dottedStringToVector(in_szName, vComponents);
    // A name without components would define the root itself.
    TELVARO_ASSERT(!vComponents.empty());
    if (vComponents.empty()) return;

    ParameterInfo paramInfo;
    paramInfo.m_type = in_type;
    if (in_szDefaultText) {
        // The default text is parsed with no target type, so its own type is inferred and compared
        // with the declared one; a mismatch is reported, but the definition is still stored.
        paramInfo.m_defaultValue.initFromText(in_szDefaultText, ParameterValue::UNDEF_TYPE, true);
        if (paramInfo.m_type != paramInfo.m_defaultValue.getType()) {
            TELVARO_LOG_ERROR(*fileScopeLogger(), "parameter " << in_szName << " default value type mismatch");
            TELVARO_ASSERT(paramInfo.m_type == paramInfo.m_defaultValue.getType());
        }
    }
    paramInfo.m_bRunTimeSettable = in_bRunTimeSettable;
    paramInfo.m_bDeprecated = in_bDeprecated;
    paramInfo.m_strDescription = in_szDescription ? in_szDescription : "";

    std::pair<ParameterInfoTrie*, bool> insertionResult = fastInsert(vComponents.begin(), vComponents.end(), paramInfo);
    // When fastInsert returns no node, or reports that it added the node, nothing more is needed.
    // Otherwise the node already existed: if its type is undefined (a node made for a longer name)
    // it takes the definition, and if the same name is defined a second time the assertion fails
    // and the first definition is kept.
    if (!insertionResult.first || insertionResult.second) return;
    ParameterInfo& existing = insertionResult.first->getValue();
    if (existing.m_type == ParameterValue::UNDEF_TYPE) {
        existing = paramInfo;
        return;
    }
    Assertion(false, "insertionResult.first->data().m_type == ParameterValue::UNDEF_TYPE", __FILE__, __LINE__);
}

// ---------------------------------------------------------------------------
// Look-ups

const ParameterInfoTrie* ParamDefs::findDefinition(const char* in_szName) const {
    if (!in_szName) return nullptr;
    std::vector<std::string> vComponents;
    dottedStringToVector(in_szName, vComponents);
    const ParameterInfoTrie* pNode = findNode(vComponents.begin(), vComponents.end());
    // A missing node and a node of undefined type, such as "a" when only "a.b" is defined, both
    // count as not found.
    if (!pNode || pNode->getValue().m_type == ParameterValue::UNDEF_TYPE) return nullptr;
    return pNode;
}

bool ParamDefs::retrieve(const char* in_szName, ParameterInfo& out_info) const {
    const ParameterInfoTrie* pNode = findDefinition(in_szName);
    if (!pNode) {
        out_info.reset();
        return false;
    }
    out_info = pNode->getValue();
    return true;
}

bool ParamDefs::retrieve(const char* in_szPattern, std::vector<ParameterInfoWithName>& out_vInfo) const {
    TraceScope trace(*fileScopeLogger(), "ParamDefs::retrieve", NOT_SET_LOG_LEVEL);
    out_vInfo.clear();
    try {
        // regex_search matches anywhere in the dotted name, so "level" also finds "log.level"; a
        // bad pattern that arrives as std::runtime_error is logged and gives false.
        BoostRegex regex(in_szPattern, 0);
        forEachDefinition(*this, [&](const std::string& in_strName, const ParameterInfo& in_info) {
            if (BoostRegex::regex_search(in_strName, regex)) out_vInfo.push_back(ParameterInfoWithName(in_info, in_strName));
        });
    } catch (const std::runtime_error& e) {
        TELVARO_LOG_ERROR(*fileScopeLogger(), e.what());
        return false;
    }
    // Also false when the pattern matched no definition.
    return !out_vInfo.empty();
}

// ---------------------------------------------------------------------------
// Configurations

void ParamDefs::addDefaultsToConfig(Configuration& io_config, bool in_bIncludeDeprecated) const {
    static const char* const s_szScope = "ParamDefs::addDefaultsToConfig";
    TraceScope trace(*fileScopeLogger(), s_szScope, NOT_SET_LOG_LEVEL);
    forEachDefinition(*this, [&](const std::string& in_strName, const ParameterInfo& in_info) {
        // A deprecated definition gets no default unless the caller asks for deprecated ones.
        if (in_info.m_bDeprecated && !in_bIncludeDeprecated) return;
        ParameterValue value;
        io_config.getParameter(in_strName.c_str(), value);
        // A value already in the configuration wins even with the wrong type, which only draws a
        // warning; a definition without a default leaves the name unset.
        if (value.getType() != ParameterValue::UNDEF_TYPE) {
            if (value.getType() != in_info.m_type) {
                TELVARO_LOG_WARN(*fileScopeLogger(),
                                 s_szScope << " : parameter " << in_strName << " with value " << value
                                           << " should be of type " << ParameterValue::getTypeAsString(in_info.m_type)
                                           << ", not " << ParameterValue::getTypeAsString(value.getType()));
            }
            return;
        }
        if (in_info.m_defaultValue.getType() != ParameterValue::UNDEF_TYPE) {
            io_config.setParameter(in_strName.c_str(), in_info.m_defaultValue);
        }
    });
}

bool ParamDefs::warnOnDeprecated(const ROConfiguration& in_config) const {
    TraceScope trace(*fileScopeLogger(), "ParamDefs::warnOnDeprecated", NOT_SET_LOG_LEVEL);
    bool bFound = false;
    forEachDefinition(*this, [&](const std::string& in_strName, const ParameterInfo& in_info) {
        if (!in_info.m_bDeprecated) return;
        ParameterValue value;
        in_config.getParameter(in_strName.c_str(), value);
        // Only deprecated parameters that are actually set are reported, and the result tells
        // whether any was.
        if (value.getType() == ParameterValue::UNDEF_TYPE) return;
        bFound = true;
        TELVARO_LOG_WARN(*fileScopeLogger(),
                         "Parameter " << in_strName << " is deprecated. " << in_info.m_strDescription);
    });
    return bFound;
}

// ---------------------------------------------------------------------------
// Checks

bool ParamDefs::validateParamName(const char* in_szName, std::string& out_strClosestName) const {
    TELVARO_ASSERT(in_szName != 0);
    if (!in_szName) return false;
    if (findDefinition(in_szName)) {
        out_strClosestName = in_szName;
        return true;
    }
    // With no names listed, out_strClosestName is left as the caller passed it.
    if (m_vNames.empty()) return false;
    const std::size_t uiLength = std::strlen(in_szName);
    // Every definition is farther from such a name than it is long.
    if (uiLength > 2 * m_uiLongestName) {
        out_strClosestName.clear();
        return false;
    }
    // In walk order, so that the first of equals wins; a definition whose
    // length alone puts it at least as far as the best is not compared.
    const LevinsteinDistanceFrom distanceFromName(in_szName, uiLength);
    CharacterCounts counts;
    countCharacters(in_szName, uiLength, counts);
    std::size_t uiBest = static_cast<std::size_t>(-1);
    const std::string* pBest = nullptr;
    for (std::size_t i = 0; i < m_vNames.size(); ++i) {
        const std::string& strName = m_vNames[i];
        const std::size_t uiLengthGap = strName.size() > uiLength ? strName.size() - uiLength : uiLength - strName.size();
        // The edit distance is at least the length gap, so this prune never drops a strictly
        // closer name; with a best of 2, a name 3 characters longer is skipped.
        if (uiLengthGap >= uiBest) continue;
        if (countsDistance(counts, uiLength, m_vNameCounts[i], strName.size()) >= uiBest) continue;
        const std::size_t uiDistance = distanceFromName(strName.data(), strName.size());
        if (uiDistance < uiBest) {
            uiBest = uiDistance;
            pBest = &strName;
        }
    }
    // The first candidate always sets pBest, because its gaps are below the initial maximum; the
    // result is false even when a close name is found, since that name is only a suggestion.
    out_strClosestName = *pBest;
    return false;
}

bool ParamDefs::validateParamValue(const char* in_szName, ParameterValue& io_value) const {
    const ParameterInfoTrie* pNode = findDefinition(in_szName);
    // Names without a definition are accepted unchanged.
    if (!pNode) return true;
    const ParameterValue::Type declared = pNode->getValue().m_type;
    const ParameterValue::Type actual = io_value.getType();
    if (actual == declared) return true;
    if (declared == ParameterValue::FLOAT_TYPE && actual == ParameterValue::INT_TYPE) {
        // An INT given for a FLOAT is converted in place, e.g. 3 becomes 3.0f.
        io_value = static_cast<float>(static_cast<int>(io_value));
        return true;
    }
    if (declared == ParameterValue::STRING_TYPE && actual != ParameterValue::STRING_TYPE) {
        std::ostringstream text;
        text << io_value;
        // For a STRING parameter any other value becomes its printed text, e.g. INT 5 becomes "5".
        io_value = text.str().c_str();
        return true;
    }
    TELVARO_LOG_WARN(*fileScopeLogger(), "Parameter " << in_szName << " has type " << ParameterValue::getTypeAsString(actual)
                                                      << " but should be " << ParameterValue::getTypeAsString(declared));
    // Other mismatches leave io_value as it was.
    return false;
}

} // namespace Telvaro

namespace {
// The table is complete as soon as the library is loaded.
[[maybe_unused]] Telvaro::ParameterInfoDB* const __force_init_ParameterInfoDB__ =
    &Telvaro::ParameterInfoDB::getInstance();
} // namespace
