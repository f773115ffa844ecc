/*
 * Converts between case-insensitive priority names, an index into s_aszNames, and ACE thread
 * priorities. AceLookupTable is a registered singleton, forced into existence when the library
 * loads. It maps each index to an ACE FIFO thread-scope priority by stepping down or up from the
 * ACE default. toAce maps an unset priority to NORMAL, and getSupportedPrioritiesDescription lists
 * the names in index order.
 */
#include <telvaro/Priority.h>

#include <telvaro/Assertion.h>
#include <telvaro/Logger.h>
#include <telvaro/SingletonRegistry.h>

#include <ace/Sched_Params.h>

#include <cctype>
#include <cstring>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.thread.Priority")

namespace {

// Entries are looked up by m_iValue and by loop index, so their order must match the Priority
// enumerators from LOWEST to TIME_CRITICAL.
const char* const s_aszNames[Telvaro::Priority::PRIORITY_COUNT] = {
    "LOWEST", "BELOW_NORMAL", "NORMAL", "ABOVE_NORMAL", "HIGHEST", "TIME_CRITICAL"};

// Build the table when the library is loaded.
[[maybe_unused]] AceLookupTable* const s_pForceTable = AceLookupTable::getInstance();

} // namespace

AceLookupTable::AceLookupTable() {
    using Telvaro::Priority;
    // NORMAL anchors the table, and each neighbour is one previous_priority or next_priority step
    // from the entry before it. For example, LOWEST is two steps below the default and
    // TIME_CRITICAL is three steps above it.
    m_aiPriority[Priority::NORMAL] = ACE_DEFAULT_THREAD_PRIORITY;
    m_aiPriority[Priority::BELOW_NORMAL] =
        ACE_Sched_Params::previous_priority(ACE_SCHED_FIFO, m_aiPriority[Priority::NORMAL], ACE_SCOPE_THREAD);
    m_aiPriority[Priority::LOWEST] =
        ACE_Sched_Params::previous_priority(ACE_SCHED_FIFO, m_aiPriority[Priority::BELOW_NORMAL], ACE_SCOPE_THREAD);
    m_aiPriority[Priority::ABOVE_NORMAL] =
        ACE_Sched_Params::next_priority(ACE_SCHED_FIFO, m_aiPriority[Priority::NORMAL], ACE_SCOPE_THREAD);
    m_aiPriority[Priority::HIGHEST] =
        ACE_Sched_Params::next_priority(ACE_SCHED_FIFO, m_aiPriority[Priority::ABOVE_NORMAL], ACE_SCOPE_THREAD);
    m_aiPriority[Priority::TIME_CRITICAL] =
        ACE_Sched_Params::next_priority(ACE_SCHED_FIFO, m_aiPriority[Priority::HIGHEST], ACE_SCOPE_THREAD);
}

AceLookupTable* AceLookupTable::getInstance() {
    // The function-local static is created by exactly one thread.
    static AceLookupTable* const s_pInstance =
        Telvaro::registerEagerSingleton(new AceLookupTable, "AceLookupTable::Singleton");
    return s_pInstance;
}

namespace Telvaro {

// The whole string must match: "normal" gives NORMAL, while "NORM", an unknown name or a null
// pointer leaves INVALID.
Priority::Priority(const char* in_szText) : m_iValue(INVALID) {
    if (in_szText == nullptr) return;
    std::string strUpper(in_szText);
    // Each char is cast to unsigned char before toupper, because passing a negative char to
    // toupper is undefined.
    for (char& c : strUpper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (int i = 0; i < PRIORITY_COUNT; ++i) {
        if (strUpper.size() == std::strlen(s_aszNames[i]) &&
            std::memcmp(strUpper.data(), s_aszNames[i], strUpper.size()) == 0) {
            m_iValue = i;
            return;
        }
    }
}

const char* Priority::toText() const {
    if (isValid()) return s_aszNames[m_iValue];
    return "INVALID";
}

int Priority::toAce() const {
    AceLookupTable* pTable = AceLookupTable::getInstance();
    // An unset priority maps to NORMAL. Any other value outside the table asserts and falls back
    // to the ACE default rather than indexing past the array.
    if (m_iValue == INVALID) return pTable->get(NORMAL);
    const bool bInRange = isValid();
    Assertion(bInRange, "i < Priority::PRIORITY_COUNT", *fileScopeLogger(), __FILE__, __LINE__);
    if (!bInRange) return ACE_DEFAULT_THREAD_PRIORITY;
    return pTable->get(m_iValue);
}

void Priority::getSupportedPrioritiesDescription(std::string& out_str) {
    out_str.clear();
    // Builds, for example, "LOWEST, BELOW_NORMAL, NORMAL, ...", with a separator before every name
    // except the first.
    for (int i = 0; i < PRIORITY_COUNT; ++i) {
        if (i != 0) out_str += ", ";
        out_str += s_aszNames[i];
    }
}

} // namespace Telvaro
