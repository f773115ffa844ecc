// Sequence-detector tester: the built-in sequences and input functions, the
// probability look-up by time, and the program run on annotated WAV files
// that sox makes (8 kHz; the tool cuts 64 ms windows every 32 ms).
#include "../../audio/tests/AudioTestUtil.h"

#include <FifoCall.h>
#include <LogCapture.h>
#include <TempDir.h>
#include <telvaro/audio/AnnotatedFile.h>
#include <telvaro/ml/CustomSMSequenceDetector.h>
#include <telvaro/ml/HMMBasedPeriodicSequenceDetector.h>
#include <telvaro/ml/SeqDetectorTesterApplImpl.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
#include <memory>
#include <sstream>

using namespace Telvaro;
using namespace Telvaro::MachineLearning;
using Telvaro::Audio::AnnotatedFile;

namespace {

// The input function of busy and reorder tones: tone presence from the
// window's mean power (0.5 at 1e-3).
const char* const s_szScript =
    "# tone presence from the mean power of the window\n"
    "present(x) = 1 / (1 + exp(-(log(mean(x * x) + 1e-12) - log(0.001)) * 2));\n"
    "inputSeqDetector_busy(x) = present(x);\n"
    "inputSeqDetector_reorder(x) = present(x);\n"
    "inputSeqDetector_busy_uk(x) = {present(x), present(x)};\n";

// Finds the tester program beside the running test binary: /proc/self/exe names this executable,
// and its folder is kept up to and including the last slash. When the link cannot be read, only
// the bare program name is returned. If the path held no slash, rfind gives npos, npos + 1 wraps
// to 0, and the result is again the bare name.
std::string toolPath() {
    char szPath[PATH_MAX];
    // readlink writes no terminating null, so one byte is held back for the one added below.
    const ssize_t n = ::readlink("/proc/self/exe", szPath, sizeof szPath - 1);
    if (n <= 0) return "voxmantle-sequence-detector-tester";
    szPath[n] = '\0';
    std::string s(szPath);
    return s.substr(0, s.rfind('/') + 1) + "voxmantle-sequence-detector-tester";
}

// Every case shares the single application built for the suite, so each constructor sets the task,
// detector type, duration and score types, detector option and tolerance again. A setting one case
// changes is therefore undone before the next case starts. Each case gets its own scratch folder,
// holding the input script and a tone package with nothing in it but a README.
class SeqDetectorTester : public ::testing::Test {
protected:
    // One application frame for all the cases (its alarms are process-wide).
    static std::unique_ptr<SeqDetectorTesterApplImpl> s_pApp;
    // Runs once, before the first case; the object lives until TearDownTestSuite resets the
    // pointer after the last case.
    static void SetUpTestSuite() {
        s_pApp.reset(new SeqDetectorTesterApplImpl(Logger("voxmantle.ml.SeqDetectorTesterApplImpl"), "tester"));
    }
    static void TearDownTestSuite() { s_pApp.reset(); }

    // The script goes under test-input with the file name the tester looks for there, and both the
    // test-input and tone-package directories point into this case's scratch folder.
    SeqDetectorTester() : m_app(*s_pApp) {
        m_dir.write("test-input/sequence-detector-tester.xpr", s_szScript);
        m_dir.write("test-input/tone-package/README", "input functions read nothing here\n");
        m_app.setTestInputDir((m_dir.path() / "test-input").string());
        m_app.setTonePackageDir((m_dir.path() / "test-input/tone-package").string());
        m_app.setCpaTask("tones_us");
        m_app.setDetectorType("HMM");
        m_app.setDurationType("MEAN_AND_DEVIATION");
        m_app.setScoreType("MIN");
        m_app.setDetectorOptions({"VITERBI_STATE"});
        m_app.setTolerance(0.2);
    }

    // Silence, then the cadence (on, off) for in_dSeconds, as a WAV file
    // annotated with the given results (type, start, stop).
    std::string makeWav(const std::string& in_strName, double in_dLead, double in_dOn, double in_dOff,
                        double in_dSeconds, const std::vector<AnnotatedFile::Annotation>& in_vAnnotations) {
        // Builds the file from three sox-made parts: a tone of in_dOn seconds (a 480 Hz sine at
        // half volume), and silences of in_dOff and in_dLead seconds, cut from the null input. -R
        // asks sox for repeatable output. Every part is 8 kHz, mono and 16-bit, so the parts can
        // be joined as they are.
        const std::string strDir = m_dir.str() + "/";
        const std::vector<std::string> sox = {"sox", "-R", "-n", "-r", "8000", "-c", "1", "-b", "16"};
        // Each call starts from the shared options, adds the output path, then puts the effect
        // arguments after it, where sox expects effects; it returns the tool's exit status.
        auto make = [&](const std::string& f, std::vector<std::string> args) {
            std::vector<std::string> cmd = sox;
            cmd.push_back(strDir + f);
            cmd.insert(cmd.end(), args.begin(), args.end());
            return AudioTest::runTool(cmd);
        };
        std::ostringstream on, off, lead;
        on << in_dOn;
        off << in_dOff;
        lead << in_dLead;
        EXPECT_EQ(0, make("on.wav", {"synth", on.str(), "sine", "480", "vol", "0.5"}));
        EXPECT_EQ(0, make("off.wav", {"trim", "0", off.str()}));
        EXPECT_EQ(0, make("lead.wav", {"trim", "0", lead.str()}));
        std::vector<std::string> cat = {"sox", "-R", strDir + "lead.wav"};
        // Whole on/off pairs are appended until in_dSeconds is covered, and the 1e-9 margin keeps
        // rounding in t from adding one more pair. For in_dOn = in_dOff = 0.5 and in_dSeconds = 4,
        // t takes 0, 1, 2 and 3, which gives four pairs; with a 1 s lead the file lasts 5 s.
        for (double t = 0.0; t + 1e-9 < in_dSeconds; t += in_dOn + in_dOff) {
            cat.push_back(strDir + "on.wav");
            cat.push_back(strDir + "off.wav");
        }
        // The last argument of a sox command names its output, so the joined file is written under
        // in_strName.
        cat.push_back(strDir + in_strName);
        EXPECT_EQ(0, AudioTest::runTool(cat));
        // Annotations are attached to the finished file, one call per result; an empty list leaves
        // the file without any.
        for (const AnnotatedFile::Annotation& a : in_vAnnotations)
            EXPECT_TRUE(AnnotatedFile::addAnnotation(strDir + in_strName, a));
        return strDir + in_strName;
    }

    // Runs the program in the scratch folder; its standard output.
    int runTool(std::vector<std::string> in_vArgs, std::string& out_strOutput) {
        // The program path and --setcwd go before the caller's arguments. The exit status is
        // returned, and the program's standard output is written to out_strOutput.
        in_vArgs.insert(in_vArgs.begin(), {toolPath(), "--setcwd", m_dir.str()});
        return AudioTest::runTool(in_vArgs, &out_strOutput);
    }

    Telvaro::Test::TempDir m_dir;
    SeqDetectorTesterApplImpl& m_app;
};

std::unique_ptr<SeqDetectorTesterApplImpl> SeqDetectorTester::s_pApp;

typedef AnnotatedFile::Annotation A;

// With tolerance 0.5 in force, each built-in sequence must come out as an HMM detector that steps
// every 32 ms. It is periodic or not as listed, and it has one duration deviation per element:
// four, three or two, as the lists show.
TEST_F(SeqDetectorTester, BuiltInSequencesTakeTheToleranceAndItsCaps) {
    struct Case {
        const char* szTask;
        const char* szResult;
        bool bPeriodic;
        std::vector<double> vDeviations;
    };
    const Case cases[] = {
        {"tones_uk", "CPA_BUSY", true, {0.075, 0.075, 0.075, 0.075}},
        {"tones_uk", "CPA_NO_ANSWER", true, {0.12, 0.06, 0.12, 0.6}},
        {"tones_us", "CPA_SIT_IC", false, {0.137, 0.137, 0.19}},
        {"tones_us", "CPA_BUSY", true, {0.15, 0.15}},
        {"cpa", "CPA_MACHINE_2", false, {2.0, 1.0, 0.4}},
    };
    // Changed for this case only; the next case's constructor puts 0.2 back.
    m_app.setTolerance(0.5);
    for (const Case& c : cases) {
        m_app.setCpaTask(c.szTask);
        std::unique_ptr<SequenceDetector> d(m_app.createSeqDetector(c.szResult));
        ASSERT_TRUE(d) << c.szResult;
        auto* pHMM = dynamic_cast<HMMBasedSequenceDetector*>(d.get());
        ASSERT_TRUE(pHMM);
        EXPECT_EQ(c.bPeriodic, dynamic_cast<HMMBasedPeriodicSequenceDetector*>(d.get()) != nullptr) << c.szResult;
        EXPECT_EQ(0.032, d->getTimeStep());
        ASSERT_EQ(c.vDeviations.size(), pHMM->getDurationDeviations().size());
        for (std::size_t k = 0; k < c.vDeviations.size(); ++k)
            EXPECT_NEAR(c.vDeviations[k], pHMM->getDurationDeviations()[k], 1e-12) << c.szResult << " " << k;
        EXPECT_TRUE(m_app.configureSeqDetectorOptions(*d));
    }
    // The same result name with detector type CustomSM yields the state-machine detector, which
    // also accepts the options set in the constructor.
    m_app.setDetectorType("CustomSM");
    std::unique_ptr<SequenceDetector> c(m_app.createSeqDetector("CPA_MACHINE_2"));
    ASSERT_TRUE(dynamic_cast<CustomSMSequenceDetector*>(c.get()));
    EXPECT_TRUE(m_app.configureSeqDetectorOptions(*c));
}

TEST_F(SeqDetectorTester, RefusedCombinations) {
    Telvaro::Test::LogCapture capture;
    // tones_uk has no CPA_SIT_IC sequence, so creation returns null and an assertion is logged.
    m_app.setCpaTask("tones_uk");
    EXPECT_EQ(nullptr, m_app.createSeqDetector("CPA_SIT_IC"));
    EXPECT_TRUE(capture.contains("", "Assertion failed (false)"));
    // run() comes before the input-function look-ups, the same order ProbabilitiesByWindowTime
    // uses.
    ASSERT_TRUE(m_app.run());
    // Cleared so that each contains() below matches only messages logged from here on.
    capture.clear();
    // The input for CPA_SIT_IC is refused under any task but tones_us, as the logged assertion
    // text shows.
    EXPECT_TRUE(m_app.getSeqDetectorInput("CPA_SIT_IC").isNull());
    EXPECT_TRUE(capture.contains("", "m_strCpaTask == \"tones_us\""));
    EXPECT_TRUE(m_app.getSeqDetectorInput("CPA_REORDER").isNull());  // the script has no congestion_uk
    EXPECT_TRUE(capture.contains("", "!pFunctionPtr.isNull()"));
    EXPECT_FALSE(m_app.getSeqDetectorInput("CPA_BUSY").isNull());
    m_app.setDetectorType("Markov");
    // An unknown detector type gives no detector and an error that names the type.
    EXPECT_EQ(nullptr, m_app.createSeqDetector("CPA_BUSY"));
    EXPECT_TRUE(capture.contains("", "unknown sequence detector type: Markov"));
    m_app.setDetectorType("HMM");
    m_app.setDurationType("LONG");
    // Creation does not read the duration type: the detector is built, and the bad name fails only
    // when the options are configured.
    std::unique_ptr<SequenceDetector> d(m_app.createSeqDetector("CPA_BUSY"));
    EXPECT_FALSE(m_app.configureSeqDetectorOptions(*d));
    EXPECT_TRUE(capture.contains("", "Failed to parse LONG as a DurationType"));
    // Lower-case "bounded" is accepted, because duration-type names are parsed regardless of case.
    m_app.setDurationType("bounded");
    m_app.setDetectorOptions({"VITERBI_FINAL"});  // refused by the periodic detector, still true
    EXPECT_TRUE(m_app.configureSeqDetectorOptions(*d));
    // An unknown score-type name makes configuration fail with a parse error.
    m_app.setDetectorOptions({"LAST"});
    EXPECT_FALSE(m_app.configureSeqDetectorOptions(*d));
    EXPECT_TRUE(capture.contains("", "Failed to parse LAST as a HMMScoreType"));
}

// getCPAResultString returns the file's single CPA result, and the end-of-message annotation does
// not count as one. getCpaResultTime then gives that result's start, 0.5 s.
TEST_F(SeqDetectorTester, ResultAnnotationsOfAFile) {
    Telvaro::Test::LogCapture capture;
    const std::string strOk =
        makeWav("ok.wav", 0.5, 0.5, 0.5, 1.0, {A(A::CPA_EOM, 0.1, 0.2), A(A::CPA_BUSY, 0.5, 1.5)});
    EXPECT_STREQ("CPA_BUSY", m_app.getCPAResultString(strOk.c_str()));
    EXPECT_NEAR(0.5, m_app.getCpaResultTime(), 1e-3);
    const std::string strTwo =
        makeWav("two.wav", 0.5, 0.5, 0.5, 1.0, {A(A::CPA_BUSY, 0.5, 1.5), A(A::CPA_REORDER, 0.5, 1.5)});
    // Two results, like no result below, give null and an error that names the file.
    EXPECT_EQ(nullptr, m_app.getCPAResultString(strTwo.c_str()));
    EXPECT_TRUE(capture.contains("", "More than one CPA result in file " + strTwo));
    const std::string strNone = makeWav("none.wav", 0.5, 0.5, 0.5, 1.0, {A(A::CPA_EOM, 0.1, 0.2)});
    EXPECT_EQ(nullptr, m_app.getCPAResultString(strNone.c_str()));
    EXPECT_TRUE(capture.contains("", "No CPA result in file " + strNone));
    EXPECT_EQ(nullptr, m_app.getCPAResultString((m_dir.str() + "/missing.wav").c_str()));
    EXPECT_TRUE(capture.contains("", "Could not open file " + m_dir.str() + "/missing.wav. Skipping it"));
    // Starts like a WAV file but holds no valid chunks, so the file opens and then fails to parse.
    m_dir.write("junk.wav", "RIFF....WAVEjunk");
    EXPECT_EQ(nullptr, m_app.getCPAResultString((m_dir.str() + "/junk.wav").c_str()));
    EXPECT_TRUE(capture.contains("", "Error parsing input WAV file : " + m_dir.str() + "/junk.wav. Skipping it"));
    // A FIFO without a writer, a link to /dev/zero and a folder are refused
    // at once with the reason.
    const std::string strFifo = m_dir.str() + "/named.fifo";
    Telvaro::Test::makeFifo(strFifo);
    // /dev/zero never ends; it is reached here through a link with a .wav name.
    ASSERT_EQ(0, ::symlink("/dev/zero", (m_dir.str() + "/zero.wav").c_str()));
    const struct {
        std::string strPath;
        const char* szReason;
    } paths[] = {{strFifo, "not a regular file"},
                 {m_dir.str() + "/zero.wav", "not a regular file"},
                 {m_dir.str(), "a directory, not a regular file"}};
    for (const auto& p : paths) {
        // Starts non-null, so the null checked below proves that the call assigned it. Each call
        // runs inside returnsWithoutWriter on the FIFO, which must report true.
        const char* szResult = "";
        EXPECT_TRUE(Telvaro::Test::returnsWithoutWriter(strFifo, [&] { szResult = m_app.getCPAResultString(p.strPath.c_str()); }));
        EXPECT_EQ(nullptr, szResult) << p.strPath;
        EXPECT_TRUE(capture.contains("", "Could not open file " + p.strPath + ". Skipping it: " + p.szReason)) << p.strPath;
    }
}

// busy.wav is 1 s of silence and then four pairs of 0.5 s on and 0.5 s off, 5 s in all, annotated
// CPA_BUSY from 3 s.
TEST_F(SeqDetectorTester, ProbabilitiesByWindowTime) {
    const std::string strFile = makeWav("busy.wav", 1.0, 0.5, 0.5, 4.0, {A(A::CPA_BUSY, 3.0, 5.0)});
    ASSERT_TRUE(m_app.run());
    const char* szResult = m_app.getCPAResultString(strFile.c_str());
    ASSERT_STREQ("CPA_BUSY", szResult);
    std::unique_ptr<SequenceDetector> d(m_app.createSeqDetector(szResult));
    ASSERT_TRUE(m_app.configureSeqDetectorOptions(*d));
    auto f = m_app.getSeqDetectorInput(szResult);
    ASSERT_FALSE(f.isNull());
    Telvaro::Test::LogCapture capture;
    // INFO is enabled on the app's logger and its cached level refreshed, so the probability lines
    // it logs while testing reach the capture.
    Logger("voxmantle.ml.SeqDetectorTesterApplImpl").setLogLevel(INFO_LOG_LEVEL);
    m_app.getLogger().refreshCachedLogLevel();
    ASSERT_TRUE(m_app.testSeqDetectorOnFile(strFile.c_str(), f, *d, 0.0));
    const Math::DoubleVector& v = m_app.getProbabilities();
    std::ostringstream at, later, end;
    at << "Probability at CPA result t=3s is: " << m_app.getProbability(3.0);
    later << "Probability at t=4s is: " << m_app.getProbability(4.0);
    // The last line's time is the first window's end plus 0.032 s for each further window.
    end << "Probability at t=" << m_app.getFirstWindowTime() + (v.size() - 1) * 0.032 << "s is: " << v.back();
    for (const std::string& s : {at.str(), later.str(), end.str()})
        EXPECT_TRUE(capture.hasExact("voxmantle.ml.SeqDetectorTesterApplImpl", s, INFO_LOG_LEVEL))
            << s;
    // 5 s at 8 kHz: windows end at 0.064, 0.096, ... 5.0.
    ASSERT_EQ(155u, v.size());
    // 5 s at 8 kHz is 40000 samples, cut into 512-sample windows every 256 samples: (40000 - 512)
    // / 256 = 154.25, so 154 hops plus the first window give the 155 windows. The first window
    // ends at 512 / 8000 = 0.064 s.
    EXPECT_NEAR(0.064, m_app.getFirstWindowTime(), 1e-12);
    // A time maps to the last window that ends at or before it. 0.063 comes before every window
    // and reads 0. 0.394 lies 10.3 steps after 0.064, which gives v[10]. Times after the last
    // window read 0 as well.
    EXPECT_EQ(0.0, m_app.getProbability(0.063));
    EXPECT_EQ(v[0], m_app.getProbability(0.064));
    EXPECT_EQ(v[1], m_app.getProbability(0.096));
    EXPECT_EQ(v[10], m_app.getProbability(0.064 + 10 * 0.032 + 0.01));
    EXPECT_EQ(0.0, m_app.getProbability(60.0));
    // Nothing before the first cycle is complete, the cadence once it is.
    for (std::size_t i = 0; i < 40; ++i) EXPECT_LT(v[i], 0.05) << i;
    EXPECT_GT(m_app.getProbability(3.0), 0.5);
    EXPECT_GT(m_app.getProbability(4.0), 0.5);
}

// reorder.wav holds a 0.25 s cadence but is annotated CPA_BUSY, so the busy detector runs on the
// wrong cadence; none.wav has no annotation.
TEST_F(SeqDetectorTester, ProgramOnAnnotatedFiles) {
    const std::string strBusy = makeWav("busy.wav", 1.0, 0.5, 0.5, 4.0, {A(A::CPA_BUSY, 3.0, 5.0)});
    const std::string strWrong = makeWav("reorder.wav", 1.0, 0.25, 0.25, 4.0, {A(A::CPA_BUSY, 3.0, 5.0)});
    const std::string strNone = makeWav("none.wav", 1.0, 0.5, 0.5, 1.0, {});
    std::string strOut;
    // The paths are relative to the scratch folder ("--setcwd"), so are the
    // default directories "./test-input" and "./test-input/tone-package".
    for (const char* szType : {"HMM", "CustomSM"}) {
        SCOPED_TRACE(szType);
        // Both detector types run on the same three files and must exit with status 1.
        ASSERT_EQ(1, runTool({"--detector-type", szType, "--duration-type", "MEAN_AND_DEVIATION", "--score-type", "MIN",
                              "--detector-option", "VITERBI_STATE", "--tolerance", "0.2", "busy.wav", "reorder.wav",
                              "none.wav"},
                             strOut));
        // One line per tested file; the log lines share standard output.
        std::istringstream all(strOut);
        // Lines that name a .wav file followed by a space are the per-file results; everything
        // else is log output.
        std::string strLine, strResults;
        while (std::getline(all, strLine))
            if (strLine.find(".wav ") != std::string::npos) strResults += strLine + "\n";
        std::istringstream lines(strResults);
        std::string strFile, strResult;
        double pAt = -1, pLater = -1, pEnd = -1;
        // Each result line reads: the file, the result, then the probabilities at the result time,
        // at the later time and at the last window.
        ASSERT_TRUE(lines >> strFile >> strResult >> pAt >> pLater >> pEnd) << strOut;
        EXPECT_EQ("busy.wav", strFile);
        EXPECT_EQ("CPA_BUSY", strResult);
        EXPECT_GT(pAt, 0.5);
        EXPECT_GT(pLater, 0.5);
        ASSERT_TRUE(lines >> strFile >> strResult >> pAt >> pLater >> pEnd) << strOut;
        EXPECT_EQ("reorder.wav", strFile);
        // Below the detection threshold; the HMM detector far below it.
        EXPECT_LT(pAt, std::string(szType) == "HMM" ? 0.05 : 0.5);
        EXPECT_LT(pLater, std::string(szType) == "HMM" ? 0.05 : 0.5);
        EXPECT_FALSE(lines >> strFile) << strResults;  // none.wav has no result: not tested
    }
}

// Each case runs the program once and checks only its exit status. Help and a complete CustomSM
// setup give 0. Missing or conflicting HMM settings give 2, and so does a test-input folder that
// holds no script.
TEST_F(SeqDetectorTester, ProgramCommandLine) {
    std::string strOut;
    struct Case {
        std::vector<std::string> vArgs;
        int iStatus;
    };
    const Case cases[] = {
        {{"--help"}, 0},
        {{"--detector-type", "HMM"}, 2},                                                  // no duration or score type
        {{"--detector-type", "HMM", "--duration-type", "BOUNDED", "--score-type", "MIN"}, 2},  // no HMM option
        {{"--detector-type", "HMM", "--duration-type", "BOUNDED", "--score-type", "MIN", "--detector-option", "FORWARD",
          "--detector-option", "VITERBI"},
         2},
        {{"--detector-type", "CustomSM", "--duration-type", "BOUNDED", "--score-type", "MIN"}, 0},
        {{"--detector-type", "CustomSM", "--duration-type", "BOUNDED", "--score-type", "MIN", "--test-input-dir",
          "elsewhere"},
         2},  // no script there
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.iStatus, runTool(c.vArgs, strOut)) << ::testing::PrintToString(c.vArgs);
    }
    ASSERT_EQ(0, runTool({"--help"}, strOut));
    // The help text shows the tolerance default, 0.10, both in the option line and in the option's
    // description.
    EXPECT_NE(std::string::npos, strOut.find("--tolerance arg (=0.10)"));
    EXPECT_NE(std::string::npos, strOut.find("Default is  0.10"));
    EXPECT_NE(std::string::npos, strOut.find("--tone-package-dir"));
}

} // namespace
