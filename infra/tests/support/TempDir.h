// Test helpers: a scratch directory removed with everything in it, and a
// check for code running in a forked child, which must not use gtest.
#ifndef TELVARO_TEST_TEMPDIR_H
#define TELVARO_TEST_TEMPDIR_H

#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <system_error>

namespace Telvaro {
namespace Test {

class TempDir {
public:
    TempDir() {
        std::string strTemplate = (std::filesystem::temp_directory_path() / "voxmantle-test-XXXXXX").string();
        if (!::mkdtemp(strTemplate.data())) throw std::runtime_error("mkdtemp failed");
        m_path = strTemplate;
    }
    ~TempDir() {
        std::error_code error;
        std::filesystem::remove_all(m_path, error);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return m_path; }
    std::string str() const { return m_path.string(); }

    // Writes a file below the directory, creating its parents.
    void write(const std::string& in_strRelative, const std::string& in_strText) const {
        const std::filesystem::path file = m_path / in_strRelative;
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file) << in_strText;
    }

private:
    std::filesystem::path m_path;
};

} // namespace Test
} // namespace Telvaro

// Child-process checks report the first failure on stderr and exit non-zero.
#define CHILD_CHECK(cond)                                                                  \
    do {                                                                                   \
        if (!(cond)) {                                                                     \
            std::fprintf(stderr, "child check failed: %s (line %d)\n", #cond, __LINE__);   \
            std::exit(10);                                                                 \
        }                                                                                  \
    } while (0)

#endif
