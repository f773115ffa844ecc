// Build information: the version-control texts compiled in, dotted version
// numbers and the process-wide build record.
#include <telvaro/BuildInfo.h>

#include <telvaro/Logger.h>
#include <telvaro/SingletonRegistry.h>

#include <cctype>
#include <limits>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.infra.BuildInfo")

// The build system defines these for this file when it is configured.
#ifndef TELVARO_BUILD_REVISION
#define TELVARO_BUILD_REVISION "unknown"
#endif
#ifndef TELVARO_BUILD_BRANCH
#define TELVARO_BUILD_BRANCH "unknown"
#endif
#ifndef TELVARO_BUILD_DATE
#define TELVARO_BUILD_DATE "unknown"
#endif

namespace Telvaro {

const char* VersionControl::getRevision() { return TELVARO_BUILD_REVISION; }
const char* VersionControl::getBranchName() { return TELVARO_BUILD_BRANCH; }
const char* VersionControl::getBuildDate() { return TELVARO_BUILD_DATE; }

// ---------------------------------------------------------------------------
// DottedRevision

namespace {

bool isBlank(char in_c) { return std::isspace(static_cast<unsigned char>(in_c)) != 0; }
bool isDigit(char in_c) { return in_c >= '0' && in_c <= '9'; }

void skipBlanks(const char*& io_p) {
    while (*io_p && isBlank(*io_p)) ++io_p;
}

// Reads an unsigned decimal number at io_p (blanks before it skipped).
// False when there is no digit or the number does not fit.
bool readNumber(const char*& io_p, DottedRevision::Component& out_value) {
    typedef DottedRevision::Component Component;
    skipBlanks(io_p);
    if (!isDigit(*io_p)) return false;
    Component value = 0;
    const Component max = std::numeric_limits<Component>::max();
    while (isDigit(*io_p)) {
        const Component digit = static_cast<Component>(*io_p - '0');
        if (value > (max - digit) / 10) return false;
        value = value * 10 + digit;
        ++io_p;
    }
    out_value = value;
    return true;
}

} // namespace

bool DottedRevision::initFrom(const char* in_szText) {
    m_vComponents.clear();
    if (!in_szText) return false;
    const char* p = in_szText;
    Component value = 0;
    if (!readNumber(p, value)) return false;
    m_vComponents.push_back(value);
    for (;;) {
        skipBlanks(p);
        if (!*p) break;
        if (*p != '.' || !readNumber(++p, value)) {
            m_vComponents.clear();
            return false;
        }
        m_vComponents.push_back(value);
    }
    return !m_vComponents.empty();
}

std::ostream& DottedRevision::write(std::ostream& out) const {
    for (std::size_t i = 0; i < m_vComponents.size(); ++i) {
        if (i) out << '.';
        out << m_vComponents[i];
    }
    return out;
}

// ---------------------------------------------------------------------------
// BuildInfo

BuildInfo::ToolInfo::ToolInfo(const char* in_szName, const char* in_szDescription, const char* in_szVersion)
    : m_strName(in_szName ? in_szName : ""), m_strDescription(in_szDescription ? in_szDescription : "") {
    m_version.initFrom(in_szVersion);
}

std::ostream& BuildInfo::ToolInfo::write(std::ostream& out) const {
    out << "Tool " << m_strName << ", Version ";
    return m_version.write(out);
}

BuildInfo::BuildInfo() : m_strRevision(VersionControl::getRevision()), m_strBranch(VersionControl::getBranchName()) {
    m_vTools.emplace_back("gcc34", "C Compiler", "");
    m_vTools.emplace_back("g++34", "Linker", "");
}

BuildInfo* BuildInfo::getInstance() {
    // A function-local static: concurrent first calls construct once.
    static BuildInfo* const s_pInstance = registerEagerSingleton(new BuildInfo, "BuildInfo::Singleton");
    return s_pInstance;
}

std::ostream& BuildInfo::writeVersionControl(std::ostream& out) const {
    return out << "Branch " << m_strBranch << ", Revision " << m_strRevision;
}

std::ostream& BuildInfo::write(std::ostream& out) const {
    writeVersionControl(out);
    for (const ToolInfo& tool : m_vTools) {
        out << '\n';
        tool.write(out);
    }
    return out;
}

namespace {
// The record exists as soon as the library is loaded.
[[maybe_unused]] BuildInfo* const s_pForceBuildInfo = BuildInfo::getInstance();
} // namespace

} // namespace Telvaro
