/*
 * Tests a parser of file-set lists: text files that name audio files one per line, where lines
 * starting with # and empty lines are skipped. setAudioSetFilename appends a list's names to those
 * already held, and refuses a list whole when it cannot be opened or goes past a bound.
 * gotoFirstAudioFile starts a walk, and getNextAudioFile gives each name that opens as a canonical
 * absolute path, then nullptr. Relative names are tried beside the list, then under the directory
 * named by TELVARO_CPA_DATA. Names that cannot be opened are skipped and reported through the log,
 * which LogCapture records so each test can count the messages.
 */
#include <telvaro/AudioSetParser.h>

#include "FdLimit.h"
#include "LogCapture.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

using Telvaro::Audio::AudioSetParser;

namespace {

class AudioSetParserTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Cleared so relative names cannot resolve under a data directory inherited from the
        // environment; only tests that set the variable get that fallback.
        unsetenv("TELVARO_CPA_DATA");
        // The content only has to exist. data/e.wav can be reached from a relative name only
        // through the data directory.
        for (const char* szName : {"a.wav", "b.wav", "c.wav", "sub/d.wav", "data/e.wav"}) dir.write(szName, "RIFF");
    }
    // Cleared again so a value set by one test does not reach later tests.
    void TearDown() override { unsetenv("TELVARO_CPA_DATA"); }

    std::string path(const std::string& in_strRelative) const {
        // weakly_canonical also resolves links in the temporary directory's own path, so the
        // expected names match the canonical names the parser gives out.
        return std::filesystem::weakly_canonical(dir.path() / in_strRelative).string();
    }
    std::string writeList(const std::string& in_strName, const std::string& in_strText) {
        dir.write(in_strName, in_strText);
        return (dir.path() / in_strName).string();
    }
    // Every name the parser gives out in one walk.
    static std::vector<std::string> walk(AudioSetParser& io_parser) {
        // Stays empty when gotoFirstAudioFile refuses, as it does for a list with no names.
        std::vector<std::string> v;
        if (!io_parser.gotoFirstAudioFile()) return v;
        while (const char* sz = io_parser.getNextAudioFile()) v.push_back(sz);
        return v;
    }

    Telvaro::Test::TempDir dir;
};

TEST_F(AudioSetParserTest, AbsoluteNamesCommentsAndEmptyLines) {
    AudioSetParser parser;
    // The # in front of b's path makes that line a comment; c's line has no trailing newline and
    // is still read.
    const std::string strList = writeList("list.txt", "# a comment\n\n" + path("a.wav") + "\n#" + path("b.wav") + "\n" +
                                                          path("c.wav"));
    ASSERT_TRUE(parser.setAudioSetFilename(strList.c_str()));
    EXPECT_EQ((std::vector<std::string>{path("a.wav"), path("c.wav")}), walk(parser));
    // Once a walk has ended, further calls keep returning nullptr.
    EXPECT_EQ(nullptr, parser.getNextAudioFile());
}

TEST_F(AudioSetParserTest, RelativeNamesAreFoundBesideTheListThenUnderTheDataDirectory) {
    AudioSetParser parser;
    // The list lives in sub: d.wav lies beside it, ../a.wav one level up, e.wav only under data,
    // and missing.wav nowhere.
    const std::string strList = writeList("sub/list.txt", "d.wav\n../a.wav\ne.wav\nmissing.wav\n");
    ASSERT_TRUE(parser.setAudioSetFilename(strList.c_str()));
    Telvaro::Test::LogCapture capture;
    EXPECT_EQ((std::vector<std::string>{path("sub/d.wav"), path("a.wav")}), walk(parser));
    // count matches a substring. With the variable unset, the first walk skips e.wav with one
    // message.
    EXPECT_EQ(1u, capture.count("voxmantle.audio.AudioSetParser",
                                "Could not open  file e.wav (relative path detected). File will be skipped."));
    // Set between walks, the variable takes effect on the next walk, where e.wav is then found
    // under data.
    setenv("TELVARO_CPA_DATA", path("data").c_str(), 1);
    EXPECT_EQ((std::vector<std::string>{path("sub/d.wav"), path("a.wav"), path("data/e.wav")}), walk(parser));
    EXPECT_TRUE(capture.contains("voxmantle.audio.AudioSetParser", "Trying absolute path: " + path("data/e.wav")));
}

TEST_F(AudioSetParserTest, MissingFilesAreSkippedWithAMessage) {
    AudioSetParser parser;
    const std::string strMissing = path("nothing.wav");
    const std::string strList =
        writeList("list.txt", path("a.wav") + "\n" + strMissing + "\n" + path("b.wav") + "\n" + path("c.wav") + "\r\n" +
                                  dir.str() + "\n");
    ASSERT_TRUE(parser.setAudioSetFilename(strList.c_str()));
    Telvaro::Test::LogCapture capture;
    ASSERT_TRUE(parser.gotoFirstAudioFile());
    EXPECT_EQ(path("a.wav"), parser.getNextAudioFile());
    EXPECT_EQ(path("b.wav"), parser.getNextAudioFile());
    EXPECT_EQ(1u, capture.countExact("voxmantle.audio.AudioSetParser",
                                     "Could not open  file " + strMissing + " (absolute path detected). File will be skipped."));
    // The name ending in a carriage return and the directory are passed over.
    EXPECT_EQ(nullptr, parser.getNextAudioFile());
}

TEST_F(AudioSetParserTest, EmptyListsOneNameAndAccumulatedLists) {
    AudioSetParser parser;
    EXPECT_EQ(nullptr, parser.getNextAudioFile());  // before any walk
    // A list holding only comments and empty lines is accepted, but it gives no walk.
    ASSERT_TRUE(parser.setAudioSetFilename(writeList("empty.txt", "# only a comment\n\n").c_str()));
    EXPECT_FALSE(parser.gotoFirstAudioFile());
    EXPECT_EQ(nullptr, parser.getNextAudioFile());

    AudioSetParser one;
    ASSERT_TRUE(one.setAudioSetFilename(writeList("one.txt", path("a.wav")).c_str()));
    ASSERT_TRUE(one.gotoFirstAudioFile());
    // atEnd is already true right after gotoFirstAudioFile on a one-name list, before that name is
    // given out.
    EXPECT_TRUE(one.atEnd());
    EXPECT_EQ(path("a.wav"), one.getNextAudioFile());
    EXPECT_EQ(nullptr, one.getNextAudioFile());

    // Two lists: five names in order; relative names resolved beside the second list.
    AudioSetParser two;
    // first.txt names a.wav and b.wav, which exist at the root, yet they are resolved beside
    // sub/second.txt as sub/a.wav and sub/b.wav, which do not exist, so the walk gives only
    // sub/d.wav and c.wav. The count of 5 includes every listed name, found or not.
    ASSERT_TRUE(two.setAudioSetFilename(writeList("first.txt", "a.wav\nb.wav\n").c_str()));
    ASSERT_TRUE(two.setAudioSetFilename(writeList("sub/second.txt", "d.wav\n" + path("c.wav") + "\na.wav\n").c_str()));
    EXPECT_EQ(5u, two.getNameCount());
    EXPECT_EQ((std::vector<std::string>{path("sub/d.wav"), path("c.wav")}), walk(two));

    Telvaro::Test::LogCapture capture;
    // A list that cannot be opened is refused, and the five names already held are kept.
    EXPECT_FALSE(two.setAudioSetFilename(path("no-list.txt").c_str()));
    EXPECT_EQ(1u, capture.countExact("voxmantle.audio.AudioSetParser",
                                     "Could not open file " + path("no-list.txt") + " containing file set to parse"));
    EXPECT_EQ(5u, two.getNameCount());
}

TEST_F(AudioSetParserTest, RelativeNamesAreCanonicalisedAndUnresolvableOnesReported) {
    // A link to the folder of d.wav: the name given out is the file's own.
    std::filesystem::create_directory_symlink(dir.path() / "sub", dir.path() / "link");
    std::filesystem::create_directories(dir.path() / "lists");
    AudioSetParser parser;
    // ../link/./../a.wav works because link resolves to sub first, so its .. is the root;
    // ../nothing/x.wav resolves nowhere.
    const std::string strList = writeList("lists/set.txt", "../link/d.wav\n../link/./../a.wav\n../nothing/x.wav\n");
    ASSERT_TRUE(parser.setAudioSetFilename(strList.c_str()));
    Telvaro::Test::LogCapture capture;
    setenv("TELVARO_CPA_DATA", path("data").c_str(), 1);
    EXPECT_EQ((std::vector<std::string>{path("sub/d.wav"), path("a.wav")}), walk(parser));
    EXPECT_EQ(1u, capture.countExact("voxmantle.audio.AudioSetParser",
                                     "Error in filename ../nothing/x.wav. File will be skipped."));
    // Tried beside the list and under the data directory: one name.
    EXPECT_EQ(1u, capture.countExact("voxmantle.audio.AudioSetParser",
                                     "Could not get the canonical path of 1 listed name(s) in this walk of the file "
                                     "set, the first: " + (dir.path() / "lists/../nothing/x.wav").string() +
                                         ": No such file or directory",
                                     Telvaro::ERROR_LOG_LEVEL))
        << capture.dump();
    // The OS layer logs nothing of its own for these failures.
    EXPECT_FALSE(capture.contains("voxmantle.infra.os", "Could not get the canonical path of"));
}

TEST_F(AudioSetParserTest, AListNamedWithoutADirectoryResolvesFromTheCurrentDirectory) {
    writeList("list.txt", "a.wav\nsub/d.wav\n");
    const std::filesystem::path cwd = std::filesystem::current_path();
    // The working directory becomes the temporary one, so the bare list name and the relative
    // names inside it resolve there.
    std::filesystem::current_path(dir.path());
    AudioSetParser parser;
    ASSERT_TRUE(parser.setAudioSetFilename("list.txt"));
    const std::vector<std::string> v = walk(parser);
    // Restored right after the walk and before the check, so the rest of the run uses the original
    // directory.
    std::filesystem::current_path(cwd);
    EXPECT_EQ((std::vector<std::string>{path("a.wav"), path("sub/d.wav")}), v);
}

// Lists are bounded: 10,000,000 names in all, 4,096 bytes a name, 1 GiB a
// list file; a list past a bound is refused whole (nothing added).
TEST_F(AudioSetParserTest, ListsPastTheirBoundsAreRefusedWhole) {
    std::string strNames;
    // Each "f\n" takes two bytes, so reserving up front avoids reallocation while building a
    // string of about 20 MB.
    strNames.reserve(2 * AudioSetParser::cMAX_NAMES + 16);
    strNames += "first.wav\n";
    // The loop runs cMAX_NAMES − 2 times, so with the first and last names the list holds exactly
    // cMAX_NAMES names.
    for (std::size_t i = 1; i + 1 < AudioSetParser::cMAX_NAMES; ++i) strNames += "f\n";
    strNames += "last.wav";  // no newline after the last line
    AudioSetParser parser;
    ASSERT_TRUE(parser.setAudioSetFilename(writeList("full.txt", strNames).c_str()));
    strNames.clear();
    // Freed once written, so the large string is not held while more lists are added.
    strNames.shrink_to_fit();
    ASSERT_EQ(AudioSetParser::cMAX_NAMES, parser.getNameCount());
    EXPECT_STREQ("first.wav", parser.getListedName(0));
    EXPECT_STREQ("f", parser.getListedName(AudioSetParser::cMAX_NAMES / 2));
    EXPECT_STREQ("last.wav", parser.getListedName(AudioSetParser::cMAX_NAMES - 1));
    Telvaro::Test::LogCapture capture;
    // One more name on a full set is refused, and nothing of that list is added.
    EXPECT_FALSE(parser.setAudioSetFilename(writeList("one-more.txt", "# still counted\na.wav\n").c_str()));
    EXPECT_TRUE(capture.contains("voxmantle.audio.AudioSetParser", "would make the file set longer than 10000000 files",
                                 Telvaro::ERROR_LOG_LEVEL));
    EXPECT_EQ(AudioSetParser::cMAX_NAMES, parser.getNameCount());
    EXPECT_STREQ("last.wav", parser.getListedName(AudioSetParser::cMAX_NAMES - 1));

    // A name too long after names of its own list: none of them is kept.
    AudioSetParser fresh;
    ASSERT_TRUE(fresh.setAudioSetFilename(writeList("two.txt", "a.wav\nb.wav\n").c_str()));
    EXPECT_FALSE(fresh.setAudioSetFilename(
        writeList("long-name.txt", "c.wav\n\n#" + std::string(5000, 'c') + "\n" + std::string(4097, 'x') + "\n").c_str()));
    EXPECT_TRUE(capture.contains("voxmantle.audio.AudioSetParser", "Line 4 of file " + path("long-name.txt") +
                                                                       " is longer than 4096 bytes: file set refused"));
    // The two names from the earlier list remain.
    ASSERT_EQ(2u, fresh.getNameCount());
    EXPECT_STREQ("b.wav", fresh.getListedName(1));
    // A name of exactly 4,096 bytes, and a comment far longer, are taken.
    ASSERT_TRUE(fresh.setAudioSetFilename(
        writeList("longest.txt", "#" + std::string(100000, 'c') + "\n" + std::string(4096, 'y')).c_str()));
    ASSERT_EQ(3u, fresh.getNameCount());
    EXPECT_EQ(std::string(4096, 'y'), fresh.getListedName(2));
    // A list file past 1 GiB (a sparse one): refused by its size before any
    // line is read.
    const std::string strBig = path("big.txt");
    writeList("big.txt", "a.wav\n");
    // resize_file extends the file one byte past the bound without writing data, so only the size
    // check can refuse it.
    std::filesystem::resize_file(strBig, AudioSetParser::cMAX_LIST_BYTES + 1);
    EXPECT_FALSE(fresh.setAudioSetFilename(strBig.c_str()));
    EXPECT_TRUE(capture.contains("voxmantle.audio.AudioSetParser",
                                 "Could not read file " + strBig + " containing file set to parse: more than the "
                                                                   "1073741824 bytes"));
    EXPECT_EQ(3u, fresh.getNameCount());
}

// 5,000 missing names over three walks: 20 of them named, then one line
// with the count, once; the later walks skip them quietly.
TEST_F(AudioSetParserTest, MissingNamesAreReportedOnceWithACount) {
    // 5000 absolute names of missing files, between two names that exist.
    std::string strNames = path("a.wav") + "\n";
    for (int i = 0; i < 5000; ++i) strNames += path("missing-" + std::to_string(i) + ".wav") + "\n";
    strNames += path("b.wav") + "\n";
    AudioSetParser parser;
    ASSERT_TRUE(parser.setAudioSetFilename(writeList("list.txt", strNames).c_str()));
    Telvaro::Test::LogCapture capture;
    for (int iWalk = 0; iWalk < 3; ++iWalk)
        EXPECT_EQ((std::vector<std::string>{path("a.wav"), path("b.wav")}), walk(parser));
    // 20 messages naming a file over all three walks, not per walk.
    EXPECT_EQ(20u, capture.count("voxmantle.audio.AudioSetParser", "(absolute path detected). File will be skipped."));
    EXPECT_EQ(1u, capture.countExact("voxmantle.audio.AudioSetParser",
                                     "5000 listed file(s) could not be opened and are skipped"));
    // 21 errors in total, the 20 named files and one count line; the later walks log nothing.
    EXPECT_EQ(21u, capture.count("voxmantle.audio.AudioSetParser", "", Telvaro::ERROR_LOG_LEVEL));
    // getUnreadableCount counts only files whose open failed for a reason other than absence.
    EXPECT_EQ(0u, parser.getUnreadableCount());  // missing, not unreadable
}

// 5,000 missing relative names over three walks: the names whose canonical
// path could not be got are told in one line per walk, with their count.
TEST_F(AudioSetParserTest, UnresolvableRelativeNamesAreCountedInOneLinePerWalk) {
    std::string strNames = "a.wav\n";
    for (int i = 0; i < 5000; ++i) strNames += "missing-" + std::to_string(i) + ".wav\n";
    strNames += "b.wav\n";
    AudioSetParser parser;
    ASSERT_TRUE(parser.setAudioSetFilename(writeList("list.txt", strNames).c_str()));
    Telvaro::Test::LogCapture capture;
    for (int iWalk = 0; iWalk < 3; ++iWalk)
        EXPECT_EQ((std::vector<std::string>{path("a.wav"), path("b.wav")}), walk(parser));
    // No message at all under the OS layer's logger.
    EXPECT_EQ(0u, capture.count("voxmantle.infra.os", ""));
    // Three lines, one per walk, each with the count of 5000 and the first failing name as
    // resolved beside the list.
    EXPECT_EQ(3u, capture.countExact("voxmantle.audio.AudioSetParser",
                                     "Could not get the canonical path of 5000 listed name(s) in this walk of the file "
                                     "set, the first: " + path("missing-0.wav") + ": No such file or directory",
                                     Telvaro::ERROR_LOG_LEVEL))
        << capture.dump();
    // The skipped names as before: 20 by name and one count, once.
    EXPECT_EQ(20u, capture.count("voxmantle.audio.AudioSetParser", "(relative path detected). File will be skipped."));
    EXPECT_EQ(1u, capture.countExact("voxmantle.audio.AudioSetParser",
                                     "5000 listed file(s) could not be opened and are skipped"));
    // 24 errors over every logger: 3 per-walk lines, 20 named files and 1 count line.
    EXPECT_EQ(24u, capture.count("", "", Telvaro::ERROR_LOG_LEVEL));

    // A walk left before its end tells what it had found when the next starts.
    capture.clear();
    ASSERT_TRUE(parser.gotoFirstAudioFile());
    EXPECT_EQ(path("a.wav"), parser.getNextAudioFile());
    EXPECT_EQ(path("b.wav"), parser.getNextAudioFile());
    // Getting b.wav passes all 5000 missing names, but the walk has not been driven to its nullptr
    // end, so its summary line is not yet logged.
    EXPECT_EQ(0u, capture.count("voxmantle.audio.AudioSetParser", "Could not get the canonical path"));
    ASSERT_TRUE(parser.gotoFirstAudioFile());
    // Starting the next walk logs the summary held from the walk that was left.
    EXPECT_EQ(1u, capture.count("voxmantle.audio.AudioSetParser", "Could not get the canonical path of 5000 listed"));
}

// A listed file that cannot be opened for a reason other than its absence
// (here: no descriptor left) is skipped with the real reason, and counted
// apart from the missing ones.
TEST_F(AudioSetParserTest, AFileThatCannotBeOpenedIsNamedWithItsReason) {
    AudioSetParser parser;
    ASSERT_TRUE(parser.setAudioSetFilename(
        writeList("list.txt", path("a.wav") + "\nb.wav\n" + path("missing.wav") + "\n").c_str()));
    Telvaro::Test::LogCapture capture;
    std::vector<std::string> vWalk;
    {
        // While this object is in scope no descriptor can be opened, so the whole walk runs
        // without one.
        Telvaro::Test::NoFreeDescriptors exhausted;
        vWalk = walk(parser);
    }
    EXPECT_TRUE(vWalk.empty());
    // Without a descriptor a missing file cannot be told apart: all three.
    EXPECT_EQ(3u, parser.getUnreadableCount());
    EXPECT_TRUE(capture.contains("voxmantle.audio.AudioSetParser",
                                 "Could not open  file " + path("a.wav") +
                                     " (absolute path detected): Too many open files. File will be skipped."));
    EXPECT_TRUE(capture.contains("voxmantle.audio.AudioSetParser",
                                 "Could not open  file b.wav (relative path detected): Too many open files. File will be "
                                 "skipped."));
    // With descriptors free again, a.wav and b.wav, the latter resolved beside the list at the
    // root, are found, and missing.wav is skipped as missing.
    EXPECT_EQ((std::vector<std::string>{path("a.wav"), path("b.wav")}), walk(parser));
    // The unreadable count covers the latest walk only, so it is zero again.
    EXPECT_EQ(0u, parser.getUnreadableCount());
}

} // namespace
