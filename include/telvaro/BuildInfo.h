// What a program can tell about the build it runs: the version-control
// branch and revision compiled into the library, dotted version numbers,
// and the process-wide build record written on request ("build-info").
#ifndef TELVARO_BUILDINFO_H
#define TELVARO_BUILDINFO_H

#include <telvaro/RunMode.h>

#include <ostream>
#include <string>
#include <vector>

namespace Telvaro {

// The texts the build system compiled into the library (fixed when the
// build was configured; "unknown" when they could not be found out).
class VersionControl {
public:
    static const char* getRevision();
    static const char* getBranchName();
    // Date and time (UTC) the build was configured, "YYYY-MM-DD hh:mm:ss".
    static const char* getBuildDate();
};

// A dotted version number such as 1.2.3.  Empty until a successful initFrom.
class DottedRevision {
public:
    typedef unsigned long Component;

    DottedRevision() {}

    // Replaces the components with those read from in_szText (blanks before
    // a number or a dot are skipped, blanks at the end are ignored).  False,
    // with no component left, when the text is not a dotted number (null
    // and empty texts included).
    bool initFrom(const char* in_szText);

    // The components in decimal separated by "."; nothing when empty.
    std::ostream& write(std::ostream& out) const;

    const std::vector<Component>& getComponents() const { return m_vComponents; }
    bool empty() const { return m_vComponents.empty(); }

    // Component by component; a proper prefix is the smaller (1.2 < 1.2.0).
    friend bool operator<(const DottedRevision& in_left, const DottedRevision& in_right) {
        return in_left.m_vComponents < in_right.m_vComponents;
    }
    friend bool operator==(const DottedRevision& in_left, const DottedRevision& in_right) {
        return in_left.m_vComponents == in_right.m_vComponents;
    }

private:
    std::vector<Component> m_vComponents;
};

inline std::ostream& operator<<(std::ostream& out, const DottedRevision& in_revision) {
    return in_revision.write(out);
}

// The process-wide build record; read-only once built.
class BuildInfo {
public:
    class ToolInfo {
    public:
        ToolInfo(const char* in_szName, const char* in_szDescription, const char* in_szVersion);
        // "Tool <name>, Version <version>".
        std::ostream& write(std::ostream& out) const;

        const std::string& getName() const { return m_strName; }
        const std::string& getDescription() const { return m_strDescription; }
        const DottedRevision& getVersion() const { return m_version; }

    private:
        std::string m_strName;
        std::string m_strDescription;
        DottedRevision m_version;
    };

    // Built on the first call (also by the library's static initialisation)
    // and registered as "BuildInfo::Singleton"; an instance registered
    // first by another library is the one returned.  Never null.
    static BuildInfo* getInstance();

    BuildInfo();
    BuildInfo(const BuildInfo&) = delete;
    BuildInfo& operator=(const BuildInfo&) = delete;

    // "Branch <branch>, Revision <revision>".
    std::ostream& writeVersionControl(std::ostream& out) const;
    // writeVersionControl, then one line per tool; no line end at the end.
    std::ostream& write(std::ostream& out) const;

    const std::string& getRevision() const { return m_strRevision; }
    const std::string& getBranch() const { return m_strBranch; }
    const std::vector<ToolInfo>& getTools() const { return m_vTools; }

private:
    std::string m_strRevision;
    std::string m_strBranch;
    std::vector<ToolInfo> m_vTools;
};

inline std::ostream& operator<<(std::ostream& out, const BuildInfo& in_info) { return in_info.write(out); }

} // namespace Telvaro

#endif
