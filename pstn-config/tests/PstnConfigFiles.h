// Test helpers for loading PSTN configuration files: where the schema and
// the shipped example are, reading and writing files, and xmllint's verdict.
#ifndef TELVARO_PSTN_TEST_PSTNCONFIGFILES_H
#define TELVARO_PSTN_TEST_PSTNCONFIGFILES_H

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace Telvaro {
namespace Pstn {
namespace Test {

inline std::string schemaFile() { return std::string(VOXMANTLE_PSTN_SCHEMA_DIR) + "/pstn-config.rng"; }
inline std::string exampleFile() { return std::string(VOXMANTLE_PSTN_SCHEMA_DIR) + "/pstn-config-example.xml"; }

inline std::string readText(const std::string& in_strFile) {
    std::ifstream in(in_strFile, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + in_strFile);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void writeText(const std::string& in_strFile, const std::string& in_strText) {
    std::ofstream out(in_strFile, std::ios::binary);
    out << in_strText;
    if (!out) throw std::runtime_error("cannot write " + in_strFile);
}

// The example with the first occurrence of in_strFind replaced; throws when
// the text is not there (a test table entry that no longer applies).
inline std::string exampleWith(const std::string& in_strFind, const std::string& in_strReplace) {
    std::string strText = readText(exampleFile());
    const std::size_t uiAt = strText.find(in_strFind);
    if (uiAt == std::string::npos) throw std::runtime_error("not in the example: " + in_strFind);
    strText.replace(uiAt, in_strFind.size(), in_strReplace);
    return strText;
}

// 0 when xmllint finds the file valid against the schema (the shipped one
// unless another is named), else its exit status; -1 when xmllint could not
// be run.
inline int xmllintVerdict(const std::string& in_strFile, const std::string& in_strSchema = schemaFile()) {
    const pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        const int iNull = ::open("/dev/null", O_WRONLY);
        if (iNull >= 0) {
            ::dup2(iNull, 1);
            ::dup2(iNull, 2);
        }
        ::execlp("xmllint", "xmllint", "--noout", "--nonet", "--relaxng", in_strSchema.c_str(), in_strFile.c_str(),
                 static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int iStatus = 0;
    if (::waitpid(pid, &iStatus, 0) != pid || !WIFEXITED(iStatus)) return -1;
    return WEXITSTATUS(iStatus);
}

} // namespace Test
} // namespace Pstn
} // namespace Telvaro

#endif
