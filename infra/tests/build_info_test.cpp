// Build information: dotted revisions, the build record, run modes.
#include <telvaro/BuildInfo.h>
#include <telvaro/SingletonRegistry.h>

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

using namespace Telvaro;

namespace {

// Writes a revision into a string so tests can compare its printed form; an empty revision prints
// "".
std::string text(const DottedRevision& in_revision) {
    std::ostringstream out;
    in_revision.write(out);
    return out.str();
}

// Parses through initFrom and turns a rejected text into a gtest failure, but still returns the
// result, which is empty on failure.
DottedRevision revision(const char* in_szText) {
    DottedRevision result;
    EXPECT_TRUE(result.initFrom(in_szText)) << in_szText;
    return result;
}

TEST(DottedRevisionTest, InitFromParsesDottedNumbers) {
    struct Case {
        const char* szText;
        bool bOk;
        std::vector<unsigned long> vComponents;
    };
    // Spaces around numbers and dots are accepted. Letters, signs, empty components, an empty or
    // blank text, null and a value one past the largest unsigned long shown are all rejected, and
    // a rejected text leaves no components.
    const Case aCases[] = {
        {"1.2.3", true, {1, 2, 3}},
        {"7", true, {7}},
        {"10.0.255", true, {10, 0, 255}},
        {"1.2   ", true, {1, 2}},
        {"  4 . 5", true, {4, 5}},
        {"18446744073709551615", true, {18446744073709551615ul}},
        {"18446744073709551616", false, {}},  // does not fit
        {"1.", false, {}},
        {"1..2", false, {}},
        {"1.2a", false, {}},
        {"1.a", false, {}},
        {"a1", false, {}},
        {"-1", false, {}},
        {"+1", false, {}},
        {"", false, {}},
        {"   ", false, {}},
        {nullptr, false, {}},
    };
    for (const Case& c : aCases) {
        DottedRevision rev;
        const char* szLabel = c.szText ? c.szText : "(null)";
        EXPECT_EQ(c.bOk, rev.initFrom(c.szText)) << szLabel;
        EXPECT_EQ(c.vComponents, rev.getComponents()) << szLabel;
    }
}

TEST(DottedRevisionTest, FailedInitFromEmptiesAndWriteRoundTrips) {
    DottedRevision rev;
    EXPECT_EQ("", text(rev));
    ASSERT_TRUE(rev.initFrom("10.0.255"));
    EXPECT_EQ("10.0.255", text(rev));
    // A failed parse does not keep the earlier "10.0.255": the revision is emptied, so it prints
    // "" again.
    EXPECT_FALSE(rev.initFrom("10.x"));
    EXPECT_TRUE(rev.empty());
    EXPECT_EQ("", text(rev));
}

TEST(DottedRevisionTest, ComparesComponentByComponent) {
    // Components compare as numbers, not text, so 9 < 10. When one revision is a prefix of the
    // other, the shorter one is smaller, as in 1.2 < 1.2.0, and an empty revision is smaller than
    // any parsed one.
    EXPECT_TRUE(revision("1.9") < revision("1.10"));
    EXPECT_FALSE(revision("1.10") < revision("1.9"));
    EXPECT_TRUE(revision("1.2") < revision("1.2.0"));
    EXPECT_TRUE(revision("2") < revision("2.0"));
    EXPECT_FALSE(revision("2.0") < revision("2"));
    EXPECT_FALSE(revision("3.1") < revision("3.1"));
    EXPECT_TRUE(DottedRevision() < revision("0"));
    EXPECT_FALSE(DottedRevision() < DottedRevision());
}

TEST(BuildInfoTest, RecordHoldsVersionControlAndTools) {
    BuildInfo* pInfo = BuildInfo::getInstance();
    ASSERT_NE(nullptr, pInfo);
    EXPECT_EQ(pInfo, BuildInfo::getInstance());
    // The build record is a singleton registered under this name, so the registry lookup returns
    // the same pointer as getInstance.
    EXPECT_EQ(pInfo, SingletonRegistry::getInstance()->find("BuildInfo::Singleton"));
    // The build fills the texts in; they are never empty.
    EXPECT_STRNE("", VersionControl::getRevision());
    EXPECT_STRNE("", VersionControl::getBranchName());
    EXPECT_STRNE("", VersionControl::getBuildDate());

    std::ostringstream out;
    pInfo->write(out);
    // write prints the branch and revision line and then one line per tool, with name and version
    // only; both tools here have an empty version.
    EXPECT_EQ(std::string("Branch ") + VersionControl::getBranchName() + ", Revision " +
                  VersionControl::getRevision() + "\nTool gcc34, Version \nTool g++34, Version ",
              out.str());
    ASSERT_EQ(2u, pInfo->getTools().size());
    EXPECT_EQ("C Compiler", pInfo->getTools()[0].getDescription());
    EXPECT_EQ("Linker", pInfo->getTools()[1].getDescription());

    // The arguments are name, description and version; the written form uses only the name and the
    // version.
    BuildInfo::ToolInfo tool("cc", "compiler", "12.2.0");
    std::ostringstream toolOut;
    tool.write(toolOut);
    EXPECT_EQ("Tool cc, Version 12.2.0", toolOut.str());
}

TEST(RunModeTest, ParsesAndNamesModes) {
    struct Case {
        const char* szText;
        RunMode mode;
    };
    const Case aCases[] = {{"production", RUN_MODE_PRODUCTION}, {"PRODUCTION", RUN_MODE_PRODUCTION},
                           {"ProDuction", RUN_MODE_PRODUCTION}, {"development", RUN_MODE_DEVELOPMENT},
                           {"DEVELOPMENT", RUN_MODE_DEVELOPMENT}, {"prod", RUN_MODE_UNDEF},
                           {"", RUN_MODE_UNDEF},                 {"undef", RUN_MODE_UNDEF}};
    // Matching ignores case but needs the whole word, so "prod" and "" give RUN_MODE_UNDEF.
    for (const Case& c : aCases) EXPECT_EQ(c.mode, parseRunModeString(c.szText)) << c.szText;

    EXPECT_STREQ("production", getRunModeString(RUN_MODE_PRODUCTION));
    EXPECT_STREQ("development", getRunModeString(RUN_MODE_DEVELOPMENT));
    EXPECT_STREQ("undef", getRunModeString(RUN_MODE_UNDEF));
    // Any value outside the three known modes, above or below them, gets the same placeholder
    // name.
    EXPECT_STREQ("RunMode???", getRunModeString(static_cast<RunMode>(3)));
    EXPECT_STREQ("RunMode???", getRunModeString(static_cast<RunMode>(-1)));
}

} // namespace
