// voxmantle-call-progress-classifier run as a program: its usage, the fixed
// test layout as defaults (./test-input/tone-db with the set "canada",
// ./test-input/tone-package), the options that replace them, a missing
// package or set, and a scan of sox-made WAV files that prints the tones
// found with their times.
#include "SchemaPullIns.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct ToolRun {
    int iStatus;
    std::string strOut;
};

// Runs the tool in a folder; standard output only, or with standard error
// (the log) after it.
ToolRun runTool(const std::string& in_strDir, const std::string& in_strArgs, bool in_bWithErrors = false) {
    const std::string strCmd = "cd '" + in_strDir + "' && '" VOXMANTLE_CALL_PROGRESS_TOOL "' " + in_strArgs +
                               (in_bWithErrors ? " 2>&1" : " 2>/dev/null");
    ToolRun run{-1, ""};
    if (FILE* p = ::popen(strCmd.c_str(), "r")) {
        char buffer[4096];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) run.strOut.append(buffer, n);
        const int iWait = ::pclose(p);
        run.iStatus = WIFEXITED(iWait) ? WEXITSTATUS(iWait) : -1;
    }
    return run;
}

// The fixed layout: the shipped North American set renamed "canada", and
// the package's sources.
void makeLayout(const fs::path& in_dir) {
    fs::create_directories(in_dir / "test-input" / "tone-db");
    fs::copy_file(VOXMANTLE_TONEDB_DIR "/tone-set.rng", in_dir / "test-input" / "tone-db" / "tone-set.rng");
    std::ifstream in(VOXMANTLE_TONEDB_DIR "/us.xml");
    std::stringstream text;
    text << in.rdbuf();
    std::string strSet = text.str();
    strSet.replace(strSet.find("name=\"us\""), 9, "name=\"canada\"");
    std::ofstream(in_dir / "test-input" / "tone-db" / "canada.xml") << strSet;
    fs::copy(VOXMANTLE_TONE_PACKAGE_DIR, in_dir / "test-input" / "tone-package", fs::copy_options::recursive);
}

TEST(CallProgressTool, UsageDefaultsAndOptions) {
    Telvaro::Test::TempDir dir;
    const std::string strDir = dir.path().string();
    const ToolRun usage = runTool(strDir, "--help");
    EXPECT_EQ(0, usage.iStatus);
    EXPECT_EQ(0u, usage.strOut.find("Usage : voxmantle-call-progress-classifier [options]\n"));
    // The option list wraps long descriptions: compare with single blanks.
    std::istringstream words(usage.strOut);
    std::string strFlat, strWord;
    while (words >> strWord) strFlat += strWord + " ";
    EXPECT_NE(std::string::npos, strFlat.find("--optimize arg (=1) optimize the expression(s) before evaluating them"));
    // No ./test-input here.
    EXPECT_EQ(1, runTool(strDir, "").iStatus);
    makeLayout(dir.path());
    EXPECT_EQ(0, runTool(strDir, "").iStatus);
    EXPECT_EQ(1, runTool(strDir, "--tone-set atlantis").iStatus);
    const std::string strShipped = std::string("--tone-db '") + VOXMANTLE_TONEDB_DIR + "' --tone-set us --tone-package '" +
                                   VOXMANTLE_TONE_PACKAGE_SCRAMBLED + "'";
    EXPECT_EQ(0, runTool(strDir, strShipped).iStatus);
    EXPECT_EQ(2, runTool(strDir, "--no-such-option").iStatus);
}

// How many lines of in_strText hold in_strPart.
std::size_t linesHolding(const std::string& in_strText, const std::string& in_strPart) {
    std::istringstream lines(in_strText);
    std::size_t uiCount = 0;
    for (std::string strLine; std::getline(lines, strLine);)
        if (strLine.find(in_strPart) != std::string::npos) ++uiCount;
    return uiCount;
}

// --schema-file: the files the schema pulls in are read as the schema is (a
// regular file without a document type declaration, never from the
// network).  The tool fails naming each one refused, once, without waiting
// on a FIFO, and sets up through a schema whose pulled-in files are taken.
// The rows run a few at a time, each with a schema file of its own.
TEST(CallProgressTool, TheFilesTheSchemaPullsInAreReadAsTheSchemaIs) {
    Telvaro::Test::TempDir dir;
    makeLayout(dir.path());
    const std::string strDb = dir.str() + "/test-input/tone-db";
    Telvaro::Test::ConnectionCounter network;
    const auto rows = Telvaro::Test::schemaPullIns(strDb, "tone-set.rng", network.port());
    std::vector<ToolRun> runs(rows.size(), ToolRun{-1, ""});
    std::vector<char> byItself(rows.size(), 0);
    const std::size_t uiAtOnce = 4;
    for (std::size_t uiFirst = 0; uiFirst < rows.size(); uiFirst += uiAtOnce) {
        std::vector<std::thread> wave;
        for (std::size_t i = uiFirst; i < std::min(rows.size(), uiFirst + uiAtOnce); ++i) {
            // "…/including.rng" becomes "…/including-<i>.rng".
            const std::string strFile =
                rows[i].strFile.substr(0, rows[i].strFile.size() - 4) + "-" + std::to_string(i) + ".rng";
            dir.write("test-input/tone-db/" + strFile, rows[i].strSchema);
            wave.emplace_back([&, i, strFile] {
                byItself[i] = Telvaro::Test::returnsWithoutWriter(strDb + "/fifo.rng", [&] {
                    runs[i] = runTool(dir.str(), "--tone-db '" + strDb + "' --schema-file '" + strFile + "'", true);
                });
            });
        }
        for (std::thread& thread : wave) thread.join();
    }
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto& c = rows[i];
        const ToolRun& run = runs[i];
        SCOPED_TRACE(c.strName);
        EXPECT_TRUE(byItself[i]);
        EXPECT_EQ(c.strRefused.empty() ? 0 : 1, run.iStatus) << run.strOut;
        if (c.strRefused.empty()) continue;
        EXPECT_NE(std::string::npos, run.strOut.find(c.message())) << run.strOut;
        // One line for the file refused, however often it is pulled in; of
        // libxml2's reports, none about that file or what its removal
        // emptied, and one for each fault of another file; then the
        // loader's and the tool's own four.
        EXPECT_EQ(1u, linesHolding(run.strOut, "refused to load")) << run.strOut.substr(0, 4000);
        for (const std::string& strReport : c.vReports)
            EXPECT_EQ(1u, linesHolding(run.strOut, strReport)) << run.strOut.substr(0, 4000);
        EXPECT_EQ(5u + c.vReports.size(), linesHolding(run.strOut, "ERROR")) << run.strOut.substr(0, 4000);
    }
    EXPECT_EQ(0u, network.count());
}

TEST(CallProgressTool, ScanPrintsTheTonesWithTheirTimes) {
    if (std::system("sox --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "sox is not installed";
    Telvaro::Test::TempDir dir;
    const std::string strDir = dir.path().string();
    const std::string strShipped = std::string("--tone-db '") + VOXMANTLE_TONEDB_DIR + "' --tone-set us --tone-package '" +
                                   VOXMANTLE_TONE_PACKAGE_SCRAMBLED + "'";
    // 1 s of silence, 3 busy cycles, 1 s of silence (mu-law WAV by sox).
    const std::string strWav = strDir + "/busy.wav";
    // Built piecewise: silence, then on/off halves, then silence.
    std::string strPieces;
    for (int i = 0; i < 3; ++i) strPieces += " '" + strDir + "/on.wav' '" + strDir + "/off.wav'";
    ASSERT_EQ(0, std::system(("sox -R -D -n -r 8000 -c 1 -e u-law '" + strDir + "/on.wav' synth 0.5 sine 480 synth 0.5 sine mix 620 vol 0.4 2>/dev/null").c_str()));
    ASSERT_EQ(0, std::system(("sox -R -D -n -r 8000 -c 1 -e u-law '" + strDir + "/off.wav' trim 0 0.5 2>/dev/null").c_str()));
    ASSERT_EQ(0, std::system(("sox -R -D '" + strDir + "/off.wav' '" + strDir + "/off.wav'" + strPieces + " '" +
                              strDir + "/off.wav' '" + strWav + "' 2>/dev/null").c_str()));
    const ToolRun run = runTool(strDir, strShipped + " --wav '" + strWav + "'");
    ASSERT_EQ(0, run.iStatus) << run.strOut;
    // The busy tone, reported for its two rules, starting within two
    // cycles of its start (1 s); nothing else.
    std::istringstream lines(run.strOut);
    double dStart = 0.0;
    std::string strEnd, strRule, strTone;
    std::set<std::string> rules;
    while (lines >> dStart >> strEnd >> strRule >> strTone) {
        EXPECT_EQ("busy", strTone) << run.strOut;
        EXPECT_GT(dStart, 1.0) << run.strOut;
        EXPECT_LE(dStart, 3.0) << run.strOut;
        rules.insert(strRule);
    }
    EXPECT_EQ((std::set<std::string>{"busy", "disconnect"}), rules) << run.strOut;
    // Silence: nothing.
    const std::string strSilence = strDir + "/silence.wav";
    ASSERT_EQ(0, std::system(("sox -R -D -n -r 8000 -c 1 -e u-law '" + strSilence + "' trim 0 3 2>/dev/null").c_str()));
    const ToolRun quiet = runTool(strDir, strShipped + " --wav '" + strSilence + "'");
    EXPECT_EQ(0, quiet.iStatus);
    EXPECT_EQ("", quiet.strOut);
    // Not audio: refused.
    EXPECT_EQ(1, runTool(strDir, strShipped + " --wav /nonexistent.wav").iStatus);
}

} // namespace
