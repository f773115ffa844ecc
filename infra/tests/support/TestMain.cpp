/*
 * A GoogleTest main that can run one source file's tests on their own. It removes any
 * --voxmantle_test_file=<name> option from argv and hands the rest to InitGoogleTest. If a name
 * was given, selectFile replaces the gtest filter with an explicit colon-joined list. That list
 * holds each registered test whose file stem is <name> and that the user's own filter, tested
 * through filterLets, anyMatches and globMatches, lets run. selectFile must run after
 * InitGoogleTest, because only then does the filter flag hold the user's filter.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

// A GoogleTest filter pattern: '*' any text, '?' any one character.
bool globMatches(const char* in_szPattern, const char* in_szName) {
    if (*in_szPattern == '\0') return *in_szName == '\0';
    // A '*' either matches nothing (skip it) or takes one more name character and stays; e.g.
    // "a*c" against "abc": skipping fails at 'b', then the star takes 'b' and "c" matches "c".
    if (*in_szPattern == '*')
        return globMatches(in_szPattern + 1, in_szName) || (*in_szName && globMatches(in_szPattern, in_szName + 1));
    // The pattern still has a literal or a '?', but the name is used up.
    if (*in_szName == '\0') return false;
    return (*in_szPattern == '?' || *in_szPattern == *in_szName) && globMatches(in_szPattern + 1, in_szName + 1);
}

bool anyMatches(const std::string& in_strPatterns, const std::string& in_strName) {
    size_t uiStart = 0;
    for (;;) {
        // For the last pattern uiEnd is npos, and substr then takes the rest of the string. An
        // empty pattern, as between "::", matches only an empty name.
        const size_t uiEnd = in_strPatterns.find(':', uiStart);
        if (globMatches(in_strPatterns.substr(uiStart, uiEnd - uiStart).c_str(), in_strName.c_str())) return true;
        if (uiEnd == std::string::npos) return false;
        uiStart = uiEnd + 1;
    }
}

// Whether a filter given as "positive-negative" lets the test run.
bool filterLets(const std::string& in_strFilter, const std::string& in_strName) {
    // E.g. "Foo.*-Foo.Slow" gives positive "Foo.*" and negative "Foo.Slow"; "-*Slow*" has an empty
    // positive part, which counts as "*".
    const size_t uiDash = in_strFilter.find('-');
    std::string strPositive = in_strFilter.substr(0, uiDash);
    if (strPositive.empty()) strPositive = "*";
    if (!anyMatches(strPositive, in_strName)) return false;
    return uiDash == std::string::npos || !anyMatches(in_strFilter.substr(uiDash + 1), in_strName);
}

// "dir/trie_test.cpp" -> "trie_test"; the cut is at the first dot, so "a.b.cpp" -> "a", and a null
// path gives "".
std::string stem(const char* in_szPath) {
    std::string s(in_szPath ? in_szPath : "");
    const size_t uiSlash = s.find_last_of('/');
    if (uiSlash != std::string::npos) s.erase(0, uiSlash + 1);
    const size_t uiDot = s.find('.');
    if (uiDot != std::string::npos) s.erase(uiDot);
    return s;
}

// Narrows the filter to the tests written in the file named in_strFile
// (a program that holds the tests of several files runs one file's tests
// per CTest test).  False when two files hold tests of the same name.
bool selectFile(const std::string& in_strFile) {
    const testing::UnitTest& unit = *testing::UnitTest::GetInstance();
    const std::string strFilter = GTEST_FLAG_GET(filter);
    // Full test name -> stem of the first file seen registering it.
    std::map<std::string, std::string> fileOf;
    std::string strSelected;
    bool bClash = false;
    for (int i = 0; i < unit.total_test_suite_count(); ++i) {
        const testing::TestSuite& suite = *unit.GetTestSuite(i);
        for (int j = 0; j < suite.total_test_count(); ++j) {
            const testing::TestInfo& info = *suite.GetTestInfo(j);
            const std::string strName = std::string(suite.name()) + "." + info.name();
            const std::string strFile = stem(info.file());
            auto inserted = fileOf.emplace(strName, strFile);
            // A clash is reported only when one of the two files is the selected one; clashes
            // between other files are ignored.
            if (!inserted.second && inserted.first->second != strFile &&
                (strFile == in_strFile || inserted.first->second == in_strFile)) {
                std::fprintf(stderr, "%s is a test of %s and of %s: give it another name\n", strName.c_str(),
                             strFile.c_str(), inserted.first->second.c_str());
                bClash = true;
            }
            if (strFile != in_strFile || !filterLets(strFilter, strName)) continue;
            strSelected += (strSelected.empty() ? "" : ":") + strName;
        }
    }
    // With nothing selected, "-*" excludes every test instead of leaving an empty filter.
    GTEST_FLAG_SET(filter, strSelected.empty() ? std::string("-*") : strSelected);
    return !bClash;
}

} // namespace

int main(int argc, char** argv) {
    // --voxmantle_test_file=<name>: only the tests of <name>.cpp.
    const char* const szOption = "--voxmantle_test_file=";
    std::string strFile;
    std::vector<char*> vArgs;
    for (int i = 0; i < argc; ++i) {
        // i > 0 skips the program name. The option is dropped from the arguments gtest sees, and
        // if it is given twice the last one wins.
        if (i > 0 && std::strncmp(argv[i], szOption, std::strlen(szOption)) == 0) strFile = argv[i] + std::strlen(szOption);
        else vArgs.push_back(argv[i]);
    }
    int iArgc = static_cast<int>(vArgs.size());
    // iArgc is counted before the terminating null pointer that argv conventionally ends with.
    vArgs.push_back(nullptr);
    ::testing::InitGoogleTest(&iArgc, vArgs.data());
    // A clash ends the program with 1 before any test runs.
    if (!strFile.empty() && !selectFile(strFile)) return 1;
    return RUN_ALL_TESTS();
}
