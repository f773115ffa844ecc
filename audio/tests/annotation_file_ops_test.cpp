// Operations on annotated WAV files on disk: add, copy, clear and clear by
// pattern; failures leave the files as they were.
#include <telvaro/audio/AnnotatedFile.h>

#include "AudioTestUtil.h"
#include "LogCapture.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace Telvaro {
namespace Audio {
namespace {

using namespace AudioTest;
using Telvaro::Test::LogCapture;
// Short aliases for the nested annotation record and its type enum, which every test below uses.
typedef AnnotatedFile::Annotation Annotation;
typedef Annotation::AnnotationType Type;

// Logger name that the log checks match exactly, so it must equal the name AnnotatedFile logs
// under or every capture check fails.
const char* const kLogger = "voxmantle.audio.annotation";

class AnnotationFileOps : public ::testing::Test {
protected:
    // Every file a test creates lives under m_dir, which lets dirEntries prove that no temporary
    // file outlives an operation.
    std::string path(const std::string& in_strName) const { return m_dir.str() + "/" + in_strName; }

    // A 1-second 8 kHz file holding the given annotations.
    std::string make(const std::string& in_strName, const std::vector<Annotation>& in_annotations) {
        // A minimal WAV is parsed first so the object has a format and data chunk, then its
        // annotation list is replaced wholesale and written back out, giving a real file with
        // exactly the wanted annotations.
        AnnotatedFile file;
        std::istringstream in(toString(riff(concat({fmt(), data(16000)}))));
        file.readFromWAV(in);
        // EXPECT rather than ASSERT because make returns a path; a failed parse marks the test
        // failed but the file is still written.
        EXPECT_FALSE(in.fail());
        file.m_vAnnotations = in_annotations;
        std::ostringstream out;
        file.writeToWAV(out);
        EXPECT_FALSE(out.fail());
        writeFile(path(in_strName), toBytes(out.str()));
        return path(in_strName);
    }

    // The returned list alone cannot show whether parsing succeeded, so callers that care pass
    // out_pOk to learn whether the stream failed.
    static std::vector<Annotation> read(const std::string& in_strPath, bool* out_pOk = nullptr) {
        std::ifstream in(in_strPath, std::ios::binary);
        AnnotatedFile file;
        file.readFromWAV(in);
        if (out_pOk) *out_pOk = !in.fail();
        return file.m_vAnnotations;
    }

    // Keeps only the types, in file order, so expectations check which annotations remain and
    // their order but not their times.
    static std::vector<Type> types(const std::vector<Annotation>& in_a) {
        std::vector<Type> t;
        for (const Annotation& a : in_a) t.push_back(a.m_eType);
        return t;
    }
    static std::vector<Type> typesOf(const std::string& in_strPath) { return types(read(in_strPath)); }

    // Sorting makes the comparison independent of the order in which the directory is iterated.
    std::vector<std::string> dirEntries() const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(m_dir.path())) names.push_back(e.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }

    // gtest builds a new fixture, and so a new TempDir, for each test.
    Telvaro::Test::TempDir m_dir;
};

TEST_F(AnnotationFileOps, AddAppendsWithTheNextCuePointId) {
    const std::string f = make("a.wav", {{Annotation::MALE, 0.1, 0.2}, {Annotation::FEMALE, 0.3, 0.4}});
    ASSERT_TRUE(AnnotatedFile::addAnnotation(f, Annotation(Annotation::BEEP, 0.5, 0.75)));
    const std::vector<Annotation> a = read(f);
    ASSERT_EQ(3u, a.size());
    EXPECT_EQ(Annotation::BEEP, a[2].m_eType);
    EXPECT_DOUBLE_EQ(0.5, a[2].m_dStartTime);
    EXPECT_DOUBLE_EQ(0.75, a[2].m_dStopTime);
    // ID 3 labels the new one.
    IFF::IFFParser parser;
    const Bytes bytes = readFile(f);
    ASSERT_TRUE(parser.parse(bytes.data(), bytes.size()));
    IFF::ChunkPos pos;
    // The first labl chunk belongs to the first annotation; two findNext steps reach the third,
    // the one just added, whose first data byte must be 3 because IDs 1 and 2 are already taken.
    ASSERT_TRUE(parser.find(IFF::ID_LABL, pos));
    ASSERT_TRUE(parser.findNext(pos));
    ASSERT_TRUE(parser.findNext(pos));
    EXPECT_EQ(3u, pos.chunk().getData()[0]);
    // No temporary file is left behind.
    EXPECT_EQ((std::vector<std::string>{"a.wav"}), dirEntries());
}

TEST_F(AnnotationFileOps, AddAndCopyBetweenFiles) {
    const std::string in = make("in.wav", {{Annotation::MALE, 0.1, 0.2}, {Annotation::NOISE, 0.3, 0.4}});
    const std::string out = make("out.wav", {{Annotation::MUSIC, 0.5, 0.6}});
    // addAnnotations appends the input's annotations after the output's own, so MUSIC stays first,
    // and the input file is left unchanged.
    ASSERT_TRUE(AnnotatedFile::addAnnotations(in, out));
    EXPECT_EQ((std::vector<Type>{Annotation::MUSIC, Annotation::MALE, Annotation::NOISE}), typesOf(out));
    EXPECT_EQ((std::vector<Type>{Annotation::MALE, Annotation::NOISE}), typesOf(in));

    // copyAnnotations instead replaces the output's list, dropping MUSIC.
    ASSERT_TRUE(AnnotatedFile::copyAnnotations(in, out));
    EXPECT_EQ((std::vector<Type>{Annotation::MALE, Annotation::NOISE}), typesOf(out));

    // The same file as input and output.
    ASSERT_TRUE(AnnotatedFile::addAnnotations(in, in));
    // Adding a file to itself doubles its list, so MALE, NOISE becomes MALE, NOISE, MALE, NOISE.
    EXPECT_EQ((std::vector<Type>{Annotation::MALE, Annotation::NOISE, Annotation::MALE, Annotation::NOISE}),
              typesOf(in));
    const Bytes before = readFile(in);
    // Copying a file onto itself must leave every byte as it was.
    ASSERT_TRUE(AnnotatedFile::copyAnnotations(in, in));
    EXPECT_EQ(before, readFile(in));

    // From a file without annotations: the target loses its cue chunk and
    // its adtl list.
    const std::string empty = make("empty.wav", {});
    ASSERT_TRUE(AnnotatedFile::copyAnnotations(empty, out));
    // Byte equality with empty.wav shows the result is exactly what writing a file with no
    // annotations produces.
    EXPECT_EQ(readFile(empty), readFile(out));
}

TEST_F(AnnotationFileOps, ClearAll) {
    const std::string f = make("c.wav", {{Annotation::MALE, 0.1, 0.2}});
    const std::string plain = make("plain.wav", {});
    // After clearing all annotations the file must match, byte for byte, one written with no
    // annotations, so nothing of the old annotation chunks may remain.
    ASSERT_TRUE(AnnotatedFile::clearAnnotations(f));
    EXPECT_EQ(readFile(plain), readFile(f));
}

TEST_F(AnnotationFileOps, ClearByPatternMatchesWholeNamesIgnoringCase) {
    const std::vector<Annotation> all = {
        {Annotation::CPA_HUMAN, 0, 0.1},  {Annotation::DIALOGIC_BUSY, 0, 0.1}, {Annotation::CPA_BUSY, 0, 0.1},
        {Annotation::FEMALE, 0, 0.1},     {static_cast<Type>(1), 0, 0.1},      {static_cast<Type>(10), 0, 0.1},
        {static_cast<Type>(2), 0, 0.1},   {static_cast<Type>(150), 0, 0.1},    {static_cast<Type>(1999), 0, 0.1},
        {static_cast<Type>(21), 0, 0.1},  {Annotation::TEST3_BUSY, 0, 0.1},
    };
    // Each pattern must match a printed type name whole and ignoring case: "CPA_.*" removes
    // CPA_HUMAN and CPA_BUSY; "busy" matches no whole name, so all 11 stay; ".*busy" removes the
    // three BUSY types; "female" removes FEMALE; "SF_1.*" removes SF_1, SF_10, SF_150 and SF_1999
    // but keeps SF_2 and SF_21.
    const struct {
        const char* szPattern;
        std::vector<Type> kept;
    } cases[] = {
        {"CPA_.*", {Annotation::DIALOGIC_BUSY, Annotation::FEMALE, static_cast<Type>(1), static_cast<Type>(10),
                    static_cast<Type>(2), static_cast<Type>(150), static_cast<Type>(1999), static_cast<Type>(21),
                    Annotation::TEST3_BUSY}},
        {"busy", types(all)},
        {".*busy", {Annotation::CPA_HUMAN, Annotation::FEMALE, static_cast<Type>(1), static_cast<Type>(10),
                    static_cast<Type>(2), static_cast<Type>(150), static_cast<Type>(1999), static_cast<Type>(21)}},
        {"female", {Annotation::CPA_HUMAN, Annotation::DIALOGIC_BUSY, Annotation::CPA_BUSY, static_cast<Type>(1),
                    static_cast<Type>(10), static_cast<Type>(2), static_cast<Type>(150), static_cast<Type>(1999),
                    static_cast<Type>(21), Annotation::TEST3_BUSY}},
        {"SF_1.*", {Annotation::CPA_HUMAN, Annotation::DIALOGIC_BUSY, Annotation::CPA_BUSY, Annotation::FEMALE,
                    static_cast<Type>(2), static_cast<Type>(21), Annotation::TEST3_BUSY}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.szPattern);
        // The file is rewritten for each case because the previous case cleared part of it.
        const std::string f = make("p.wav", all);
        LogCapture capture;
        ASSERT_TRUE(AnnotatedFile::clearAnnotations(f, c.szPattern));
        EXPECT_EQ(c.kept, typesOf(f));
        std::ostringstream expected;
        // The logged count is the number removed, for example 11 - 9 = 2 for "CPA_.*".
        expected << "Number of annotations cleared in file " << f << " : " << all.size() - c.kept.size();
        EXPECT_TRUE(capture.hasExact(kLogger, expected.str(), INFO_LOG_LEVEL)) << capture.dump();
    }
}

TEST_F(AnnotationFileOps, MalformedPattern) {
    const std::string f = make("m.wav", {{Annotation::MALE, 0.1, 0.2}});
    const Bytes before = readFile(f);
    LogCapture capture;
    // An invalid regex makes the call return false and log an error rather than throw.
    EXPECT_FALSE(AnnotatedFile::clearAnnotations(f, "[unclosed"));
    EXPECT_TRUE(capture.hasExact(kLogger,
                                 "Unexpected std::runtime exception caught in clearAnnotations with regex: \"[unclosed\"",
                                 ERROR_LOG_LEVEL));
    // The failed call must not have rewritten the file.
    EXPECT_EQ(before, readFile(f));
    // Without annotations the pattern is never compiled.
    const std::string empty = make("e.wav", {});
    // With nothing to match, an invalid pattern still succeeds and reports zero cleared.
    EXPECT_TRUE(AnnotatedFile::clearAnnotations(empty, "[unclosed"));
    EXPECT_TRUE(capture.hasExact(kLogger, "Number of annotations cleared in file " + empty + " : 0", INFO_LOG_LEVEL));
}

TEST_F(AnnotationFileOps, FailuresLogTheirLineAndTouchNothing) {
    const std::string good = make("good.wav", {{Annotation::MALE, 0.1, 0.2}});
    const std::string missing = path("missing.wav");
    const std::string broken = path("broken.wav");
    writeFile(broken, toBytes("RIFF but not really"));
    const Bytes goodBefore = readFile(good);
    const Bytes brokenBefore = readFile(broken);
    const Annotation a(Annotation::BEEP, 0, 0.1);
    // Each case calls its operation through a captureless lambda converted to one common
    // function-pointer signature; arguments an operation does not need are ignored.
    const struct {
        const char* szName;
        bool (*op)(const std::string&, const std::string&, const Annotation&);
        std::string strArg1, strArg2;
        std::string strError;
    } cases[] = {
        {"add, missing", [](const std::string& f, const std::string&, const Annotation& x) { return AnnotatedFile::addAnnotation(f, x); },
         missing, "", "Could not open file : " + missing},
        {"add, broken", [](const std::string& f, const std::string&, const Annotation& x) { return AnnotatedFile::addAnnotation(f, x); },
         broken, "", "Error parsing WAV file : " + broken},
        {"adds, missing input", [](const std::string& i, const std::string& o, const Annotation&) { return AnnotatedFile::addAnnotations(i, o); },
         missing, good, "Could not open input file : " + missing},
        {"adds, missing output", [](const std::string& i, const std::string& o, const Annotation&) { return AnnotatedFile::addAnnotations(i, o); },
         good, missing, "Could not open output file for reading: " + missing},
        {"adds, broken input", [](const std::string& i, const std::string& o, const Annotation&) { return AnnotatedFile::addAnnotations(i, o); },
         broken, good, "Error parsing input WAV file : " + broken},
        {"copy, broken output", [](const std::string& i, const std::string& o, const Annotation&) { return AnnotatedFile::copyAnnotations(i, o); },
         good, broken, "Error parsing output WAV file : " + broken},
        {"clear, missing", [](const std::string& f, const std::string&, const Annotation&) { return AnnotatedFile::clearAnnotations(f); },
         missing, "", "Could not open ile for reading: " + missing},
        {"clear pattern, broken", [](const std::string& f, const std::string& p, const Annotation&) { return AnnotatedFile::clearAnnotations(f, p); },
         broken, ".*", "Error parsing WAV file : " + broken},
    };
    // After every failure, the good and broken files keep their exact bytes and missing.wav is not
    // created by accident.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.szName);
        LogCapture capture;
        EXPECT_FALSE(c.op(c.strArg1, c.strArg2, a));
        EXPECT_TRUE(capture.hasExact(kLogger, c.strError, ERROR_LOG_LEVEL)) << capture.dump();
        EXPECT_EQ(goodBefore, readFile(good));
        EXPECT_EQ(brokenBefore, readFile(broken));
        EXPECT_FALSE(std::filesystem::exists(missing));
    }
    // No temporary file remains after any of the failed operations.
    EXPECT_EQ((std::vector<std::string>{"broken.wav", "good.wav"}), dirEntries());
}

// The target is replaced only by a complete file: when writing fails (here
// the emptied label list sits in a nested RIFF chunk, which writing cannot
// remove), the old file stays and no temporary file is left.
TEST_F(AnnotationFileOps, AFailedWriteLeavesTheTargetAsItWas) {
    // The adtl label list is wrapped in a chunk with ID RIFF instead of LIST, which the reader
    // still accepts but which writing cannot delete once it is emptied.
    Bytes nested;
    addId(nested, "adtl");
    const Bytes labels = concat({labl(1, "MALE"), ltxt(1, 3)});
    nested.insert(nested.end(), labels.begin(), labels.end());
    const std::string f = path("nested.wav");
    writeFile(f, riff(concat({fmt(), data(100), cue({{1, 0}}), chunk("RIFF", nested)})));
    bool bOk = false;
    // The reader must accept this layout and find the one annotation; otherwise the later failure
    // would not come from writing.
    ASSERT_EQ(1u, read(f, &bOk).size());
    ASSERT_TRUE(bOk);
    const Bytes before = readFile(f);
    LogCapture capture;
    // Clearing empties the nested list, cannot remove it, and so fails.
    EXPECT_FALSE(AnnotatedFile::clearAnnotations(f));
    EXPECT_TRUE(capture.hasExact(kLogger, "Not able to delete empty LIST chunk", ERROR_LOG_LEVEL));
    EXPECT_TRUE(capture.hasExact(kLogger, "Error writing WAV file : " + f, ERROR_LOG_LEVEL));
    // The old file survives intact because only a complete file replaces the target.
    EXPECT_EQ(before, readFile(f));
    EXPECT_EQ((std::vector<std::string>{"nested.wav"}), dirEntries());
}

// A target that is a symbolic link is not rewritten: the file it points to,
// in another directory, is never touched.
TEST_F(AnnotationFileOps, SymbolicLinksAreNotRewritten) {
    // A second temporary directory puts the link target outside m_dir, so the check on outside.wav
    // shows nothing reached through the link was modified.
    Telvaro::Test::TempDir elsewhere;
    const std::string outside = elsewhere.str() + "/outside.wav";
    writeFile(outside, readFile(make("src.wav", {{Annotation::MALE, 0.1, 0.2}})));
    const Bytes before = readFile(outside);
    const std::string link = path("link.wav");
    ASSERT_EQ(0, ::symlink(outside.c_str(), link.c_str()));
    // A match-all pattern and a single-name pattern must both refuse to write through the link.
    const std::string patterns[] = {".*", "MALE"};
    for (const std::string& p : patterns) {
        LogCapture capture;
        EXPECT_FALSE(AnnotatedFile::clearAnnotations(link, p));
        EXPECT_TRUE(capture.contains(kLogger, "Could not file for writing: " + link, ERROR_LOG_LEVEL)) << capture.dump();
    }
    // Adding an annotation through the link must fail as well.
    EXPECT_FALSE(AnnotatedFile::addAnnotation(link, Annotation(Annotation::BEEP, 0, 0.1)));
    EXPECT_EQ(before, readFile(outside));
    // The link itself must not have been replaced by a regular file.
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    // File names relative to the working directory work too.
    const std::string strOld = std::filesystem::current_path();
    std::filesystem::current_path(m_dir.path());
    const bool bRelative = AnnotatedFile::addAnnotation("src.wav", Annotation(Annotation::BEEP, 0, 0.1));
    std::filesystem::current_path(strOld);
    EXPECT_TRUE(bRelative);
    // src.wav held one annotation from make; the relative add brings it to two.
    EXPECT_EQ(2u, read(path("src.wav")).size());
}

TEST_F(AnnotationFileOps, ThePermissionsOfTheTargetAreKept) {
    const std::string f = make("perm.wav", {});
    // A non-default mode is set so the check below can tell whether the rewrite carried the old
    // permissions over to the new file.
    ASSERT_EQ(0, ::chmod(f.c_str(), 0640));
    ASSERT_TRUE(AnnotatedFile::addAnnotation(f, Annotation(Annotation::BEEP, 0, 0.1)));
    struct stat st;
    ASSERT_EQ(0, ::stat(f.c_str(), &st));
    // Masking with 07777 keeps the permission and special bits and drops the file-type bits from
    // st_mode.
    EXPECT_EQ(0640u, st.st_mode & 07777);
}

} // namespace
} // namespace Audio
} // namespace Telvaro
