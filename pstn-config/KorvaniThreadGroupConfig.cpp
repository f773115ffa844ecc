/*
 * Constructs, copies and destroys a Korvani thread-group setting, which defaults to a count of
 * zero and Priority::NORMAL.
 */
#include <telvaro/pstn/KorvaniProviderConfig.h>

#include <telvaro/Logger.h>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.pstn.config.KorvaniThreadGroupConfig")

namespace Telvaro {
namespace Pstn {

KorvaniThreadGroupConfig::KorvaniThreadGroupConfig() : m_uiCount(0), m_priority(Priority::NORMAL) {}

// Copies are the values only: a group is never shared.
KorvaniThreadGroupConfig::KorvaniThreadGroupConfig(const KorvaniThreadGroupConfig& in_other)
    : Object(), m_uiCount(in_other.m_uiCount), m_priority(in_other.m_priority) {}

// Assigns only the count and the priority, leaving this instance's Object base as it was. This
// matches the copy constructor, which starts a fresh Object.
KorvaniThreadGroupConfig& KorvaniThreadGroupConfig::operator=(const KorvaniThreadGroupConfig& in_other) {
    m_uiCount = in_other.m_uiCount;
    m_priority = in_other.m_priority;
    return *this;
}

KorvaniThreadGroupConfig::~KorvaniThreadGroupConfig() {}

} // namespace Pstn
} // namespace Telvaro
