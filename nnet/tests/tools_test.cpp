// The three network tools run as programs: a tone classifier trained from
// annotated WAV files made by sox, tested (its statistics against a count
// made here), and used to annotate a new file whose annotations are read
// back with our audio library and checked with soxi; bad command lines,
// refused options and an output file that cannot be written.
#include <telvaro/MLAudioFileDataGenerator.h>
#include <telvaro/MLDataGeneratorFactory.h>
#include <telvaro/NNetAudioAnnotateApplImpl.h>
#include <telvaro/NNetBackpropagationTrainer.h>
#include <telvaro/NNetRpropTrainer.h>
#include <telvaro/NNetTester.h>
#include <telvaro/NNetTrainerApplication.h>

#include "../../ml/tests/AudioGenTestUtil.h"
#include "FifoCall.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <regex>
#include <sstream>
#include <streambuf>
#include <thread>

namespace {

using namespace Telvaro::NeuralNetwork;
using Telvaro::Audio::AnnotatedFile;
using Telvaro::MachineLearning::AudioFileDataGenerator;
using Telvaro::Math::DoubleVector;
using Telvaro::Test::TempDir;
typedef AnnotatedFile::Annotation Annotation;
namespace fs = std::filesystem;

// Fixture for running the network tools as child programs: each test gets its own temporary
// folder, and each run's standard output and error go to two files in it. output() reads both
// files afresh, so after every tool() call it holds that run's text, with stdout first and stderr
// second.
class NNetTools : public ::testing::Test {
protected:
    // Declared before strOut and strErr because members are built in declaration order and both
    // strings call dir.str(); moving it below them would read a folder object that is not yet
    // constructed.
    TempDir dir;
    const std::string strOut = dir.str() + "/tool.out";
    const std::string strErr = dir.str() + "/tool.err";

    // Takes the arguments by value so it can insert argv[0], the tool's full path under
    // MLTest::binDir(), without touching the caller's vector; returns what MLTest::run returns,
    // which the tests compare with the exit statuses 0 and 1.
    int tool(const char* in_szName, std::vector<std::string> in_vArgs) {
        in_vArgs.insert(in_vArgs.begin(), MLTest::binDir() + "/" + in_szName);
        return MLTest::run(in_vArgs, strOut, strErr);
    }
    // Both files are read together, so a message is found whether the tool printed it to stdout or
    // to stderr.
    std::string output() { return MLTest::readFile(strOut) + MLTest::readFile(strErr); }
    std::string path(const std::string& in_strName) const { return dir.str() + "/" + in_strName; }

    // A generator of 16 ms spectra (64 values) with the classes given.
    std::string generatorFile(const std::vector<std::string>& in_vClasses, const std::string& in_strName) {
        // Spectrum features over 16 ms windows; the order of in_vClasses fixes the output order,
        // so the first class named is output 0 and target index 0 in the tests below.
        AudioFileDataGenerator::Config c;
        c.m_pFeatureComputer = MLTest::makeComputer({"spectrum"});
        c.m_audioConfig.m_uiWindowSizeMs = 16;
        c.m_vClasses = in_vClasses;
        AudioFileDataGenerator gen;
        // The generator must be configured before it is saved; the file saved here is what the
        // tools load with --data-gen-config.
        EXPECT_TRUE(gen.configure(c));
        std::ofstream out(path(in_strName));
        EXPECT_TRUE(Telvaro::MachineLearning::saveDataGeneratorToStream(out, gen, {}));
        return path(in_strName);
    }

    // A WAV with 440 Hz tones among silence and noise, annotated SF_440
    // where the tones are; its noise from in_dNoiseFrom seconds on of the
    // repeatable noise (see MLTest::makeWav).
    std::string toneFile(const std::string& in_strName, const std::vector<MLTest::AudioPart>& in_vParts,
                         double in_dNoiseFrom = 0.0) {
        // makeWav writes the audio first and annotate() then adds the annotations into that same
        // file, so the order of these two steps matters.
        const std::string strWav = path(in_strName);
        EXPECT_TRUE(MLTest::makeWav(dir.str(), strWav, in_vParts, false, in_dNoiseFrom));
        std::vector<Annotation> v;
        double t = 0;
        // A running time t walks the parts and only "tone" parts yield an annotation; for tone
        // 0.8, silence 0.4, noise 0.6, tone 0.5 the annotations are [0, 0.8] and [1.8, 2.3].
        for (const MLTest::AudioPart& p : in_vParts) {
            // The annotation type is the same value as the tone's frequency argument, which the
            // generator names SF_440.
            if (p.strKind == "tone") v.push_back(Annotation(static_cast<Annotation::AnnotationType>(440), t, t + p.dSeconds));
            t += p.dSeconds;
        }
        EXPECT_TRUE(MLTest::annotate(strWav, v));
        return strWav;
    }

    void xorFiles();
    void smallTrainerConfig(TrainerImpl::Config* in_pConfig, ActivationFunction::ActivationFuncType in_eType);

    // A 64-input network (one input per spectrum value), 6 tanh units and 2 softmax outputs (one
    // per class), with weights drawn in [-0.3, 0.3] from the fixed seed 5 so each run starts from
    // the same weights.
    std::string trainerConfig(Trainer::TrainerType in_eType, TrainerImpl::Config* in_pConfig) {
        TrainerApplication::Config c;
        c.m_networkTopology.m_uiNumImput = 64;
        c.m_networkTopology.m_vLayerTopology = {{6, ActivationFunction::TANH}, {2, ActivationFunction::SOFTMAX}};
        c.m_networkTopology.m_eInitializationType = NetworkFactory::RANDOM_FIXED_SEED;
        c.m_networkTopology.m_dMinWeightValue = -0.3;
        c.m_networkTopology.m_dMaxWeightValue = 0.3;
        c.m_networkTopology.m_lSeed = 5;
        c.m_eTrainerType = in_eType;
        // The fixture's config takes ownership of in_pConfig through reset(), so callers hand over
        // a freshly allocated config and never delete it.
        c.m_pTrainerConfig.reset(in_pConfig);
        std::ofstream out(path("trainer.xml"));
        std::string strError;
        // Failure is recorded with the writer's error text, but the path is still returned, so a
        // later tool run fails on a bad file rather than this helper stopping the test.
        EXPECT_TRUE(TrainerApplication::writeTrainerConfig(out, c, strError)) << strError;
        return path("trainer.xml");
    }
};

// Where the noise of the files that check a trained network starts: a
// stretch of the repeatable noise that the training never heard.
const double kCheckNoiseFrom = 60.0;
// A third stretch of the noise, apart from training (from 0 s) and checking (from 60 s), so the
// annotated file's noise is new to the network.
const double kNewNoiseFrom = 120.0;

// The report's line "<prefix><a>/<b> (" as the pair (a, b).
std::pair<long, long> countsAfter(const std::string& in_strText, const std::string& in_strPrefix) {
    // Only the first occurrence of the prefix is read; a missing prefix gives (-1, -1).
    const std::size_t pos = in_strText.find(in_strPrefix);
    if (pos == std::string::npos) return {-1, -1};
    long a = -1, b = -1;
    // sscanf stops at the first character that does not fit "%ld/%ld", leaving -1 in any count it
    // did not read, so a line of another shape never matches real counts; "= 2/5 (40.00%)" gives
    // (2, 5).
    std::sscanf(in_strText.c_str() + pos + in_strPrefix.size(), "%ld/%ld", &a, &b);
    return {a, b};
}

// One full pipeline: Rprop training on one file with another as validation, the tester's report
// checked against an in-process count, and a third file annotated by the trained network.
TEST_F(NNetTools, TrainTestAndAnnotateAToneClassifier) {
    typedef MLTest::AudioPart P;
    // 3.0 s in all, annotated SF_440 over [0, 0.8] and [1.8, 2.3].
    const std::string strTrain = toneFile("train.wav", {P{"tone", 0.8, 440}, P{"silence", 0.4}, P{"noise", 0.6},
                                                        P{"tone", 0.5, 440}, P{"noise", 0.4}, P{"silence", 0.3}});
    // 2.2 s in all, tones over [0.5, 1.1] and [1.6, 1.9], with noise from a stretch starting at 60
    // s.
    const std::string strCheck = toneFile("check.wav", {P{"noise", 0.5}, P{"tone", 0.6, 440}, P{"silence", 0.5},
                                                        P{"tone", 0.3, 440}, P{"noise", 0.3}},
                                          kCheckNoiseFrom);
    // SF_440 first, so target[0] == 1 marks a tone window and out[0] is the network's tone score.
    const std::string strGen = generatorFile({"SF_440", "OTHER"}, "gen.xml");

    // Handed to trainerConfig(), whose config takes ownership, so it is not deleted here.
    RpropTrainer::Config* pRprop = new RpropTrainer::Config;
    pRprop->m_uiMaxEpoch = 300;
    pRprop->m_dErrStopThreshold = 0.05;
    pRprop->m_eErrorFunctionType = Telvaro::MachineLearning::ErrorFunction::CROSS_ENTROPY;
    // With reports every 100 epochs the log must contain the "Epoch 0" report checked below.
    pRprop->m_uiNbEpochsBetweenReports = 100;
    const std::string strConfig = trainerConfig(Trainer::RPROP, pRprop);
    const std::string strNet = path("tone.net");
    // --setcwd makes the tool's working folder the temporary one, which is why the epoch snapshot
    // folder is looked for under path(); ASSERT stops the test here because every later step needs
    // tone.net.
    ASSERT_EQ(0, tool("voxmantle-nnet-train", {"--trainer-config", strConfig, "--data-gen-config", strGen,
                                               "--data-gen-filename", strTrain, "--validation-data-gen-filename",
                                               strCheck, "--in-memory-data", "--output-neural-net", strNet,
                                               "--setcwd", dir.str()}))
        << output();
    EXPECT_NE(std::string::npos, output().find("Saving the trained neural net to " + strNet)) << output();
    // With the default logging the run shows its reports (every 100
    // epochs here), its end and writes its snapshots.
    EXPECT_NE(std::string::npos, output().find("Epoch 0\n")) << output();
    EXPECT_NE(std::string::npos, output().find("TRAINING SET STATISTICS :")) << output();
    EXPECT_NE(std::string::npos, output().find("VALIDATION SET STATISTICS :")) << output();
    EXPECT_NE(std::string::npos, output().find("Training completed after ")) << output();
    // A snapshot folder for epoch 0 is expected and none for epoch 1.
    EXPECT_TRUE(fs::exists(path("neuralnet-X-epochs/0-epochs/neuralnet.net")));
    EXPECT_FALSE(fs::exists(path("neuralnet-X-epochs/1-epochs")));

    // The tester's statistics against a count made here: the generator's
    // targets and the network's choices over the same file.
    ASSERT_EQ(0, tool("voxmantle-nnet-test", {"--data-gen-config", strGen, "--data-gen-filename", strCheck,
                                              "--input-neural-net", strNet, "--classification-error",
                                              "--mean-square-error"}))
        << output();
    const std::string strReport = output();
    // Counts made here with the same network file and generator file as the tester, to compare
    // against its report.
    long lPatterns = 0, lErrors = 0, lTone = 0;
    {
        // The network is read back from the file the trainer wrote, the same file the tester
        // loaded.
        std::ifstream netIn(strNet);
        std::unique_ptr<NeuralNet> pNet(readNeuralNetFromXML(netIn));
        ASSERT_NE(nullptr, pNet);
        std::ifstream genIn(strGen);
        std::unique_ptr<Telvaro::MachineLearning::DataGenerator> pGen(
            Telvaro::MachineLearning::loadDataGeneratorFromStream(genIn));
        ASSERT_NE(nullptr, pGen);
        // setCurrentFilename belongs to the audio generator, so the loaded generator is cast to
        // it; a reference dynamic_cast throws std::bad_cast on another type, which fails the test.
        ASSERT_TRUE(dynamic_cast<AudioFileDataGenerator&>(*pGen).setCurrentFilename(strCheck.c_str()));
        // The generator must be at the start before generateNext() yields the first window.
        ASSERT_TRUE(pGen->gotoStart());
        DoubleVector in, out, target;
        while (pGen->generateNext()) {
            ASSERT_TRUE(pGen->getInput(in));
            ASSERT_TRUE(pGen->getTarget(target));
            ASSERT_TRUE(pNet->propagate(in, out));
            ++lPatterns;
            // Targets come from the generator and are compared exactly.
            const bool bTone = target[0] == 1.0;
            lTone += bTone ? 1 : 0;
            // The network picks class 0 when out[0] >= out[1], ties going to class 0 as in the
            // classifier statistics, where a 0.5/0.5 output against target (1, 0) counts as right;
            // a mismatch with the target is an error.
            if (bTone != (out[0] >= out[1])) ++lErrors;
        }
    }
    // 2.2 s / 16 ms = 137.5, so 137 whole windows.
    EXPECT_EQ(137, lPatterns);  // 2.2 s in windows of 16 ms
    EXPECT_NE(std::string::npos, strReport.find("Number of data pattern(s) processed  : " + std::to_string(lPatterns)))
        << strReport;
    EXPECT_EQ(std::make_pair(lErrors, lPatterns), countsAfter(strReport, "classification-error = ")) << strReport;
    // Every window's target is either the tone or the other class, so class 1's count is lPatterns
    // - lTone.
    EXPECT_EQ(std::make_pair(lTone, lPatterns), countsAfter(strReport, "Number of patterns of class 0 = ")) << strReport;
    EXPECT_EQ(std::make_pair(lPatterns - lTone, lPatterns), countsAfter(strReport, "Number of patterns of class 1 = "))
        << strReport;
    EXPECT_NE(std::string::npos, strReport.find("mean-square-error = ")) << strReport;
    // Integer division: 137 / 10 = 13, so at most 12 misclassified windows are allowed.
    EXPECT_LT(lErrors, lPatterns / 10) << strReport;

    // A new file annotated by the network: its tone intervals come back
    // within a few windows, of the generator's first class.
    const std::string strNew = toneFile("new.wav", {P{"silence", 0.3}, P{"tone", 0.7, 440}, P{"noise", 0.5},
                                                    P{"tone", 0.4, 440}, P{"silence", 0.2}},
                                        kNewNoiseFrom);
    const std::string strAnnotated = path("annotated.wav");
    // --debounce 3 asks for the network's decision to hold over 3 windows before an annotation
    // starts or stops.
    ASSERT_EQ(0, tool("voxmantle-audio-annotate", {"--data-gen-config", strGen, "--input-neural-net", strNet,
                                                   "--input-filename", strNew, "--output-filename", strAnnotated,
                                                   "--debounce", "3"}))
        << output();
    AnnotatedFile annotated;
    std::ifstream wavIn(strAnnotated, std::ios::binary);
    annotated.readFromWAV(wavIn);
    // readFromWAV reports a failed read through the stream's state, so the stream is checked
    // rather than a return value.
    ASSERT_FALSE(wavIn.fail());
    const std::vector<std::pair<double, double> > vExpected{{0.3, 1.0}, {1.5, 1.9}};
    ASSERT_EQ(vExpected.size(), annotated.m_vAnnotations.size()) << output();
    for (std::size_t i = 0; i < vExpected.size(); ++i) {
        EXPECT_EQ(440, static_cast<int>(annotated.m_vAnnotations[i].m_eType));
        // Debounced over 3 windows of 16 ms: up to 4 windows late.
        EXPECT_NEAR(vExpected[i].first, annotated.m_vAnnotations[i].m_dStartTime, 0.07);
        // 0.07 s covers 4 windows of 16 ms (0.064 s) at either end.
        EXPECT_NEAR(vExpected[i].second, annotated.m_vAnnotations[i].m_dStopTime, 0.07);
    }
    EXPECT_NE(std::string::npos, output().find("New SF_440 annotation : start=")) << output();
    // soxi sees the same audio in the annotated copy.
    ASSERT_EQ(0, MLTest::run({"/usr/bin/soxi", "-s", strAnnotated}, path("soxi.out"), "/dev/null"));
    ASSERT_EQ(0, MLTest::run({"/usr/bin/soxi", "-s", strNew}, path("soxi2.out"), "/dev/null"));
    EXPECT_EQ(MLTest::readFile(path("soxi2.out")), MLTest::readFile(path("soxi.out")));
    // 2.1 s at 16800 samples is 8000 samples a second.
    EXPECT_EQ("16800\n", MLTest::readFile(path("soxi.out")));
}

// Each case must end with status 1 and print its message; a value that cannot be parsed ("many")
// gives the usage text, while a parsed but out-of-range one (0) gives its own message.
TEST_F(NNetTools, BadCommandLinesGiveUsageAndStatus1) {
    const struct {
        const char* szTool;
        std::vector<std::string> vArgs;
        const char* szExpected;
    } cases[] = {
        {"voxmantle-nnet-train", {"--no-such-option"}, "Usage : voxmantle-nnet-train [options]"},
        {"voxmantle-nnet-train", {}, "a trainer configuration file must be supplied"},
        {"voxmantle-nnet-train", {"--trainer-config", "x"}, "a filename for saving the trained neural network must be supplied"},
        {"voxmantle-nnet-test", {"--bogus"}, "Usage : voxmantle-nnet-test [options]"},
        {"voxmantle-nnet-test", {"--data-gen-config", "g"}, "a filename to load a neural network must be supplied"},
        {"voxmantle-audio-annotate", {"--input-filename"}, "Usage : voxmantle-audio-annotate [options]"},
        {"voxmantle-audio-annotate", {"--data-gen-config", "g", "--input-neural-net", "n"},
         "an input audio file must be supplied"},
        {"voxmantle-audio-annotate",
         {"--data-gen-config", "g", "--input-neural-net", "n", "--input-filename", "a", "--output-filename", "b",
          "--debounce", "0"},
         "the debounce value must be at least 1"},
        {"voxmantle-audio-annotate",
         {"--data-gen-config", "g", "--input-neural-net", "n", "--input-filename", "a", "--output-filename", "b",
          "--debounce", "many"},
         "Usage : voxmantle-audio-annotate [options]"},
    };
    // The message lookup follows the status check for the same run, since output() rereads the
    // files each tool() call rewrites.
    for (const auto& c : cases) {
        EXPECT_EQ(1, tool(c.szTool, c.vArgs)) << c.szTool << " " << c.szExpected;
        EXPECT_NE(std::string::npos, output().find(c.szExpected)) << output();
    }
    // Help needs no other option.
    EXPECT_EQ(0, tool("voxmantle-nnet-train", {"--help"}));
    // --help exits with 0 and prints the option descriptions, marking the trainer configuration
    // file as mandatory.
    EXPECT_NE(std::string::npos, output().find("trainer configuration file. MANDATORY")) << output();
}

// XOR as a vector text file ("xor.vec") and its generator file ("vec.xml").
void NNetTools::xorFiles() {
    // Four XOR patterns, each line "(inputs) (target)".
    MLTest::writeFile(path("xor.vec"), "(0,0) (0)\n(0,1) (1)\n(1,0) (1)\n(1,1) (0)\n");
    // A serialized generator naming the vector-file generator class with an empty body; the data
    // file it reads is given to the tools with --data-gen-filename.
    const char cGEN[] =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\n<!DOCTYPE boost_serialization>\n"
        "<boost_serialization signature=\"serialization::archive\" version=\"18\">\n"
        "<MLDataGeneratorLib><count>0</count><item_version>0</item_version></MLDataGeneratorLib>\n"
        "<MLDataGenerator class_id=\"0\" class_name=\"MLVectorFileDataGenerator\" tracking_level=\"1\" version=\"0\" "
        "object_id=\"_0\"></MLDataGenerator>\n</boost_serialization>\n";
    MLTest::writeFile(path("vec.xml"), cGEN);
}

// A trainer configuration "trainer.xml" for a 2-2-1 network of the given
// activation.
void NNetTools::smallTrainerConfig(TrainerImpl::Config* in_pConfig, ActivationFunction::ActivationFuncType in_eType) {
    // Two inputs, a hidden layer of 2 and one output, both layers of in_eType; in_pConfig is owned
    // by c from here.
    TrainerApplication::Config c;
    c.m_networkTopology.m_uiNumImput = 2;
    c.m_networkTopology.m_vLayerTopology = {{2, in_eType}, {1, in_eType}};
    c.m_pTrainerConfig.reset(in_pConfig);
    std::ofstream out(path("trainer.xml"));
    std::string strError;
    // An ASSERT in a void helper returns only from the helper; the calling test goes on and fails
    // later on the missing file.
    ASSERT_TRUE(TrainerApplication::writeTrainerConfig(out, c, strError)) << strError;
}

TEST_F(NNetTools, TrainerFailsWhenItsOutputCannotBeWritten) {
    xorFiles();
    const std::string strVec = path("xor.vec");
    BackPropagationTrainer::Config* pConfig = new BackPropagationTrainer::Config;
    pConfig->m_uiMaxEpoch = 3;
    smallTrainerConfig(pConfig, ActivationFunction::SIGMOID);
    // The child inherits the process's working folder, so moving it to the temporary folder keeps
    // whatever the tool writes relative to its working folder inside that folder; it is restored
    // right after.
    const fs::path cwd = fs::current_path();
    fs::current_path(dir.str());
    const int rc = tool("voxmantle-nnet-train", {"--trainer-config", path("trainer.xml"), "--data-gen-config",
                                                 path("vec.xml"), "--data-gen-filename", strVec,
                                                 "--output-neural-net", path("no/such/folder/out.net")});
    fs::current_path(cwd);
    // A network file that cannot be opened for writing ends the run with status 1 and a message
    // naming the path.
    EXPECT_EQ(1, rc);
    EXPECT_NE(std::string::npos, output().find("failed to open file for writing " + path("no/such/folder/out.net")))
        << output();
    EXPECT_FALSE(fs::exists(path("output.net")));
    // The same run with a place to write to succeeds.
    EXPECT_EQ(0, tool("voxmantle-nnet-train", {"--trainer-config", path("trainer.xml"), "--data-gen-config",
                                               path("vec.xml"), "--data-gen-filename", strVec,
                                               "--output-neural-net", path("out.net"), "--fixed-seed-random-init", "3",
                                               "--setcwd", dir.str()}))
        << output();
    EXPECT_TRUE(fs::exists(path("out.net")));
}

// A run that diverges (linear layers, a huge learning rate) ends with an
// error and writes no network.
TEST_F(NNetTools, DivergedTrainingWritesNothing) {
    xorFiles();
    BackPropagationTrainer::Config* pConfig = new BackPropagationTrainer::Config;
    // Linear layers, online updates and a learning rate of 1e8 make the weights grow without bound
    // well within 100000 epochs.
    pConfig->m_uiMaxEpoch = 100000;
    pConfig->m_dLearningRate = 1e8;
    pConfig->m_eLearningType = BackPropagationTrainer::ONLINE;
    smallTrainerConfig(pConfig, ActivationFunction::LINEAR);
    EXPECT_EQ(1, tool("voxmantle-nnet-train", {"--trainer-config", path("trainer.xml"), "--data-gen-config",
                                               path("vec.xml"), "--data-gen-filename", path("xor.vec"),
                                               "--output-neural-net", path("out.net"), "--fixed-seed-random-init", "3",
                                               "--setcwd", dir.str()}));
    EXPECT_NE(std::string::npos, output().find("Training diverged: after epoch ")) << output();
    EXPECT_NE(std::string::npos, output().find("neural network training failed")) << output();
    // A failed training leaves no network file at the output path.
    EXPECT_FALSE(fs::exists(path("out.net")));
}

// Training files annotated by hand: a label file's annotations are written
// into a copy of the WAV file (no network), read back by our audio library,
// and the audio is what soxi sees in the original.
TEST_F(NNetTools, AnnotationToolWritesTheLabelsOfALabelFile) {
    typedef MLTest::AudioPart P;
    const std::string strWav = path("in.wav");
    // 1.5 s of audio: tone, silence, noise, each 0.5 s.
    ASSERT_TRUE(MLTest::makeWav(dir.str(), strWav, {P{"tone", 0.5, 440}, P{"silence", 0.5}, P{"noise", 0.5}}, false));
    // The label file mixes a comment line, a blank line, tabs and spaces as separators and a CRLF
    // line end; the lowercase "silence" is expected back as Annotation::SILENCE.
    MLTest::writeFile(path("labels.txt"), "# start stop type\n0\t0.5\tSF_440\n\n0.5 1.0 silence\r\n1.0\t1.5\tNOISE\n");
    ASSERT_EQ(0, tool("voxmantle-audio-annotate", {"--labels", path("labels.txt"), "--input-filename", strWav,
                                                   "--output-filename", path("out.wav")}))
        << output();
    // The tool logs each annotation with its start and stop in seconds.
    EXPECT_NE(std::string::npos, output().find("New SF_440 annotation : start=0s stop=0.5s")) << output();
    AnnotatedFile annotated;
    std::ifstream wavIn(path("out.wav"), std::ios::binary);
    annotated.readFromWAV(wavIn);
    ASSERT_FALSE(wavIn.fail());
    const std::vector<Annotation> vExpected{Annotation(static_cast<Annotation::AnnotationType>(440), 0.0, 0.5),
                                            Annotation(Annotation::SILENCE, 0.5, 1.0),
                                            Annotation(Annotation::NOISE, 1.0, 1.5)};
    ASSERT_EQ(vExpected.size(), annotated.m_vAnnotations.size());
    for (std::size_t i = 0; i < vExpected.size(); ++i) {
        EXPECT_EQ(vExpected[i].m_eType, annotated.m_vAnnotations[i].m_eType);
        EXPECT_NEAR(vExpected[i].m_dStartTime, annotated.m_vAnnotations[i].m_dStartTime, 1e-3);
        EXPECT_NEAR(vExpected[i].m_dStopTime, annotated.m_vAnnotations[i].m_dStopTime, 1e-3);
    }
    ASSERT_EQ(0, MLTest::run({"/usr/bin/soxi", "-s", path("out.wav")}, path("soxi.out"), "/dev/null"));
    // 1.5 s at 12000 samples is 8000 samples a second, the same audio as the input.
    EXPECT_EQ("12000\n", MLTest::readFile(path("soxi.out")));

    // Refused label files: the tool says why and writes nothing.  What a
    // file's lines may hold is checked on the reader below.
    fs::create_directory(path("folder"));
    MLTest::writeFile(path("bad.txt"), "0 1 VOICE\n0.5 0.6 SILENCE\n# c\n0.9 2 VOICE\n");
    const struct {
        const char* szName;
        std::string strFile;
        std::string strExpected;
    } cases[] = {
        {"refused content", path("bad.txt"),
         "label file " + path("bad.txt") + " lines 1 and 4: annotations for VOICE overlap"},
        {"missing file", path("none.txt"), "Could not open label file : " + path("none.txt")},
        {"folder", path("folder"), "the label file " + path("folder") + " is not a regular file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.szName);
        // The output is removed before each run, so the existence check below reflects only this
        // case.
        fs::remove(path("bad.wav"));
        EXPECT_EQ(1, tool("voxmantle-audio-annotate", {"--labels", c.strFile, "--input-filename", strWav,
                                                       "--output-filename", path("bad.wav")}));
        EXPECT_NE(std::string::npos, output().find(c.strExpected)) << output();
        EXPECT_FALSE(fs::exists(path("bad.wav")));
    }
    // A label file replaces the network: not both.
    EXPECT_EQ(1, tool("voxmantle-audio-annotate", {"--labels", path("labels.txt"), "--input-neural-net", "n",
                                                   "--input-filename", strWav, "--output-filename", path("bad.wav")}));
    // --labels and --input-neural-net together are refused with status 1.
    EXPECT_NE(std::string::npos, output().find("give one or the other")) << output();
}

// The lines of a label file the reader refuses, with the line and the
// reason; nothing is handed out.
TEST(AnnotationLabels, RefusedLabelFilesSayWhereAndWhy) {
    const struct {
        const char* szName;
        std::string strContent;
        std::string strExpected;  // after "label file bad.txt "
    } cases[] = {
        {"two fields", "0 1\n", "line 1: expected \"start stop type\""},
        {"four fields", "0 1 VOICE x\n", "line 1: expected \"start stop type\""},
        {"not a time", "# c\nzero 1 VOICE\n", "line 2: times must be numbers of seconds"},
        {"trailing text", "0s 1 VOICE\n", "line 1: times must be numbers of seconds"},
        {"not finite", "0 inf VOICE\n", "line 1: times must be numbers of seconds"},
        {"stop before start", "2 1 VOICE\n", "line 1: an annotation must start at 0 s or later and stop after it starts"},
        {"negative start", "-1 1 VOICE\n", "line 1: an annotation must start at 0 s or later and stop after it starts"},
        {"unknown type", "0 1 LOUD\n", "line 1: \"LOUD\" is not an annotation type"},
        {"long line", std::string(5000, ' ') + "0 1 VOICE\n", "line 1: line longer than 4096 bytes"},
        {"long last line", "0 1 VOICE\n" + std::string(4097, 'x'), "line 2: line longer than 4096 bytes"},
        {"overlap", "0 1 VOICE\n0.5 0.6 SILENCE\n# c\n0.9 2 VOICE\n", "lines 1 and 4: annotations for VOICE overlap"},
        {"overlap inside", "1 3 NOISE\n5 6 NOISE\n0 9 SILENCE\n4 5 NOISE\n1.5 2 NOISE\n",
         "lines 1 and 5: annotations for NOISE overlap"},
        {"same label twice", "0 1 VOICE\n0 1 VOICE\n", "lines 1 and 2: annotations for VOICE overlap"},
        {"too many labels", "0 1 VOICE\n1 2 VOICE\n# c\n2 3 VOICE\n3 4 VOICE\n4 5 VOICE\n5 6 VOICE\n",
         "line 7: more than 5 labels"},
    };
    // Each case runs readLabels with a bound of 5 labels on a vector holding one MALE annotation;
    // on refusal the vector must keep that one element and the error text must match exactly.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.szName);
        std::istringstream in(c.strContent);
        AnnotatedFile::AnnotationVector v{Annotation(Annotation::MALE, 0, 1)};
        std::string strError;
        EXPECT_FALSE(AudioAnnotateApplication::readLabels(in, "bad.txt", v, strError, 5));
        EXPECT_EQ("label file bad.txt " + c.strExpected, strError);
        EXPECT_EQ(1u, v.size());  // untouched
    }
    // The bound is reached, not passed.
    std::istringstream five("0 1 VOICE\n1 2 VOICE\n2 3 VOICE\n3 4 VOICE\n4 5 VOICE\n");
    AnnotatedFile::AnnotationVector v;
    std::string strError;
    // Exactly 5 labels with a bound of 5 are accepted and all handed out.
    EXPECT_TRUE(AudioAnnotateApplication::readLabels(five, "five.txt", v, strError, 5)) << strError;
    EXPECT_EQ(5u, v.size());
}

// The tool's own bound, past it with a generated file of one label more.
TEST(AnnotationLabels, AFileOfMoreLabelsThanTheBoundIsRefused) {
    // The tool's own bound, used when readLabels is called without a fifth argument.
    const std::size_t uiMax = AudioAnnotateApplication::cMAX_LABELS;
    std::string strMany;
    // About 24 bytes per generated line, reserved up front for uiMax + 1 lines.
    strMany.reserve((uiMax + 1) * 24);
    // i runs from 0 to uiMax inclusive, giving uiMax + 1 touching labels "i i+1 VOICE"; with no
    // comment lines the refusal names line uiMax + 1.
    for (std::size_t i = 0; i <= uiMax; ++i)
        strMany += std::to_string(i) + " " + std::to_string(i + 1) + " VOICE\n";
    std::istringstream in(strMany);
    AnnotatedFile::AnnotationVector v;
    std::string strError;
    EXPECT_FALSE(AudioAnnotateApplication::readLabels(in, "many.txt", v, strError));
    EXPECT_EQ("label file many.txt line " + std::to_string(uiMax + 1) + ": more than " + std::to_string(uiMax) +
                  " labels",
              strError);
    // The vector starts empty and must stay empty on refusal.
    EXPECT_TRUE(v.empty());
}

// A stream of one endless-looking line that counts what is taken from it.
class LongLineBuffer : public std::streambuf {
public:
    // Hands out in_uiBytes of '7' with no line end, in chunks of up to 1024 bytes; taken() counts
    // the bytes given to the stream so far.
    explicit LongLineBuffer(std::size_t in_uiBytes) : m_uiLeft(in_uiBytes) {}
    std::size_t taken() const { return m_uiTaken; }

protected:
    int_type underflow() override {
        // Returns eof once all bytes are handed out.
        if (m_uiLeft == 0) return traits_type::eof();
        const std::size_t uiChunk = std::min(m_uiLeft, sizeof m_aChunk);
        std::fill(m_aChunk, m_aChunk + uiChunk, '7');
        // setg points the get area at the freshly filled chunk so the stream reads it before
        // calling underflow() again.
        setg(m_aChunk, m_aChunk, m_aChunk + uiChunk);
        m_uiLeft -= uiChunk;
        m_uiTaken += uiChunk;
        return traits_type::to_int_type(m_aChunk[0]);
    }

private:
    char m_aChunk[1024];
    std::size_t m_uiLeft;
    std::size_t m_uiTaken = 0;
};

// A label line is read up to its bound, never whole first; labels of one
// type that only touch are no overlap.
TEST(AnnotationLabels, LongLinesAreReadOnlyToTheBoundAndTouchingLabelsPass) {
    // 256 MiB on one line: a reader that took the whole line before checking its length would pull
    // all of it.
    LongLineBuffer buffer(std::size_t(256) << 20);
    std::istream in(&buffer);
    AnnotatedFile::AnnotationVector v;
    std::string strError;
    EXPECT_FALSE(AudioAnnotateApplication::readLabels(in, "long.txt", v, strError));
    EXPECT_EQ("label file long.txt line 1: line longer than 4096 bytes", strError);
    // The refusal must come within 8192 bytes, that is a few 1024-byte chunks past the 4096-byte
    // bound.
    EXPECT_LE(buffer.taken(), 8192u);

    // VOICE 1–2, 0–1 and 2–3 only touch at their ends; SILENCE 0.5–2.5 covers them but is another
    // type. v is empty again after the refusal above, so it ends with exactly these four.
    std::istringstream touching("1 2 VOICE\n0 1 VOICE\n2 3 VOICE\n0.5 2.5 SILENCE\n");
    ASSERT_TRUE(AudioAnnotateApplication::readLabels(touching, "touching.txt", v, strError)) << strError;
    ASSERT_EQ(4u, v.size());
    EXPECT_EQ(1.0, v[0].m_dStartTime);  // in the file's order
    EXPECT_EQ(Annotation::SILENCE, v[3].m_eType);
}

// A silent mono 16-bit WAV file of in_uiSamples samples at in_uiRate Hz.
void writeSilentWav(const std::string& in_strPath, std::uint32_t in_uiRate, std::uint32_t in_uiSamples) {
    // Little-endian writers for the header's 32-bit and 16-bit fields.
    auto u32 = [](std::uint32_t v) {
        return std::string{char(v & 0xff), char((v >> 8) & 0xff), char((v >> 16) & 0xff), char(v >> 24)};
    };
    auto u16 = [](std::uint16_t v) { return std::string{char(v & 0xff), char(v >> 8)}; };
    // Two bytes per 16-bit mono sample.
    const std::uint32_t uiData = 2 * in_uiSamples;
    // A 44-byte header: RIFF size 36 + data, a 16-byte fmt chunk with PCM format 1, 1 channel, the
    // rate, 2 * rate bytes a second, 2-byte blocks and 16 bits; then data bytes of zero.
    const std::string strWav = "RIFF" + u32(36 + uiData) + "WAVEfmt " + u32(16) + u16(1) + u16(1) + u32(in_uiRate) +
                               u32(2 * in_uiRate) + u16(2) + u16(16) + "data" + u32(uiData) + std::string(uiData, '\0');
    MLTest::writeFile(in_strPath, strWav);
}

// Labels that touch in time touch in samples once written: each end is
// rounded from its own time, not a start and a length apart (which put one
// sample of overlap between some neighbours), and the annotated-audio
// generator takes the file.
TEST_F(NNetTools, TouchingLabelsTouchInSamples) {
    // Three cases: two hand-written labels at 8 kHz whose shared end, 0.00015 s, is 1.2 samples;
    // and 2000 generated touching labels at 44.1 kHz printed with 6 or 3 decimals.
    struct Case {
        const char* szName;
        std::uint32_t uiRate;
        int iDecimals;  // of the generated label times; 0: the labels below
        std::string strLabels;
    } cases[] = {
        {"8 kHz", 8000, 0, "0.000075 0.00015 VOICE\n0.00015 0.5 VOICE\n"},
        {"44.1 kHz, microseconds", 44100, 6, ""},
        {"44.1 kHz, milliseconds", 44100, 3, ""},
    };
    AudioFileDataGenerator::Config config;
    config.m_pFeatureComputer = MLTest::makeComputer({"max"});
    config.m_vClasses = {"VOICE", "OTHER"};
    for (Case& c : cases) {
        SCOPED_TRACE(c.szName);
        std::size_t uiLabels = 2;
        double dEnd = 0.5;
        if (c.iDecimals != 0) {
            // 2,000 labels of 2 to 12 ms, each starting where the last one
            // stopped, written as the times are printed.
            std::mt19937 random(7);
            std::ostringstream labels;
            labels.setf(std::ios::fixed);
            labels.precision(c.iDecimals);
            std::uint64_t uiMicros = 0;
            for (uiLabels = 0; uiLabels < 2000; ++uiLabels) {
                // Each label lasts 2000 to 11999 µs and starts at the previous stop.
                const std::uint64_t uiNext = uiMicros + 2000 + random() % 10000;
                // The stop of one label and the start of the next are the same value printed the
                // same way, so they touch in the text at any precision.
                labels << uiMicros / 1e6 << " " << uiNext / 1e6 << " VOICE\n";
                uiMicros = uiNext;
            }
            c.strLabels = labels.str();
            // 10 ms past the last stop, so the WAV covers every label.
            dEnd = uiMicros / 1e6 + 0.01;
        }
        MLTest::writeFile(path("touching.txt"), c.strLabels);
        // The sample count is dEnd * rate cut to a whole number.
        writeSilentWav(path("silent.wav"), c.uiRate, static_cast<std::uint32_t>(dEnd * c.uiRate));
        ASSERT_EQ(0, tool("voxmantle-audio-annotate", {"--labels", path("touching.txt"), "--input-filename",
                                                       path("silent.wav"), "--output-filename", path("touching.wav")}))
            << output();
        // In samples: each region ends where the next one starts.
        AnnotatedFile annotated;
        std::ifstream in(path("touching.wav"), std::ios::binary);
        annotated.readFromWAV(in);
        ASSERT_FALSE(in.fail());
        const std::vector<Annotation>& v = annotated.m_vAnnotations;
        ASSERT_EQ(uiLabels, v.size());
        std::size_t uiApart = 0;
        // Each stop and the next start are rounded to the nearest sample; any pair that lands on
        // different samples counts as apart.
        for (std::size_t i = 1; i < v.size(); ++i)
            if (std::lround(v[i - 1].m_dStopTime * c.uiRate) != std::lround(v[i].m_dStartTime * c.uiRate)) ++uiApart;
        EXPECT_EQ(0u, uiApart);
        AudioFileDataGenerator gen;
        ASSERT_TRUE(gen.configure(config));
        // The audio generator must accept the annotated file with all its touching regions.
        EXPECT_TRUE(gen.setCurrentFilename(path("touching.wav").c_str()));
    }
}

// The README's path with the shipped templates: sox-made audio annotated
// from label files, a network trained and tested on another file, and that
// file annotated by the network where its tone is.
TEST_F(NNetTools, ShippedTemplatesTrainATestedToneClassifier) {
    typedef MLTest::AudioPart P;
    const std::string strTemplates = VOXMANTLE_TEMPLATES_DIR;
    const std::string strGen = strTemplates + "/annotated-audio-generator.xml";
    // 4 s of training audio with tones over [0, 1] and [2, 3], which the label file below names.
    ASSERT_TRUE(MLTest::makeWav(dir.str(), path("train.wav"),
                                {P{"tone", 1, 440}, P{"noise", 1}, P{"tone", 1, 440}, P{"noise", 1}}, false));
    // 2 s with the tone over [1, 2] and noise from the stretch at 60 s.
    ASSERT_TRUE(MLTest::makeWav(dir.str(), path("check.wav"), {P{"noise", 1}, P{"tone", 1, 440}}, false, kCheckNoiseFrom));
    MLTest::writeFile(path("train.txt"), "0 1 SF_440\n2 3 SF_440\n");
    MLTest::writeFile(path("check.txt"), "1 2 SF_440\n");
    // Each WAV gets its label file's annotations in a "-a" copy, the files training and testing
    // then read.
    for (const char* sz : {"train", "check"}) {
        ASSERT_EQ(0, tool("voxmantle-audio-annotate", {"--labels", path(std::string(sz) + ".txt"), "--input-filename",
                                                       path(std::string(sz) + ".wav"), "--output-filename",
                                                       path(std::string(sz) + "-a.wav")}))
            << output();
    }
    ASSERT_EQ(0, tool("voxmantle-nnet-train", {"--trainer-config", strTemplates + "/trainer-rprop.xml", "--data-gen-config",
                                               strGen, "--data-gen-filename", path("train-a.wav"), "--output-neural-net",
                                               path("tone.net"), "--setcwd", dir.str()}))
        << output();
    ASSERT_EQ(0, tool("voxmantle-nnet-test", {"--data-gen-config", strGen, "--data-gen-filename", path("check-a.wav"),
                                              "--input-neural-net", path("tone.net"), "--classification-error"}))
        << output();
    // On these files: no error and one annotation, 1.056 to 1.984 s.  Over
    // 400 other pairs of stretches of the noise, 0 or 1 error in 388, and one
    // annotation in 399 (an extra one at the start in the last).
    const std::pair<long, long> errors = countsAfter(output(), "classification-error = ");
    // 2 s / 32 ms = 62.5, so 62 whole windows.
    EXPECT_EQ(62, errors.second) << output();  // 2 s in windows of 32 ms
    EXPECT_LE(0, errors.first);
    // Fewer than 4 misclassified windows out of 62.
    EXPECT_LT(errors.first, 4) << output();
    ASSERT_EQ(0, tool("voxmantle-audio-annotate", {"--data-gen-config", strGen, "--input-neural-net", path("tone.net"),
                                                   "--input-filename", path("check.wav"), "--output-filename",
                                                   path("found.wav"), "--debounce", "3"}))
        << output();
    AnnotatedFile found;
    std::ifstream in(path("found.wav"), std::ios::binary);
    found.readFromWAV(in);
    // Exactly one annotation, its ends within 0.15 s of the tone's 1 s and 2 s.
    ASSERT_EQ(1u, found.m_vAnnotations.size()) << output();
    EXPECT_NEAR(1.0, found.m_vAnnotations[0].m_dStartTime, 0.15);
    EXPECT_NEAR(2.0, found.m_vAnnotations[0].m_dStopTime, 0.15);
}

// The annotation tool needs an annotation type as the generator's first
// class, and an annotated-audio generator at all.
TEST_F(NNetTools, AnnotationToolRefusesUnsuitableGenerators) {
    typedef MLTest::AudioPart P;
    const std::string strWav = toneFile("a.wav", {P{"tone", 0.2, 440}});
    // A 64-input, 2-output softmax network with weights in [-0.1, 0.1] from seed 3, written to
    // net.xml and then deleted; only the file is used.
    Telvaro::NeuralNetwork::TrainableNeuralNet* pNet =
        NetworkFactory::getNeuralNetwork(64, {2}, {ActivationFunction::SOFTMAX}, -0.1, 0.1, 3);
    {
        std::ofstream out(path("net.xml"));
        ASSERT_TRUE(writeNeuralNetToXML(out, *pNet));
    }
    delete pNet;
    // A generator whose first class is no annotation type; the tool must refuse it with status 1
    // and write no output.
    const std::string strBadClass = generatorFile({"NOT_A_TYPE", "OTHER"}, "bad.xml");
    EXPECT_EQ(1, tool("voxmantle-audio-annotate", {"--data-gen-config", strBadClass, "--input-neural-net",
                                                   path("net.xml"), "--input-filename", strWav, "--output-filename",
                                                   path("out.wav")}));
    EXPECT_NE(std::string::npos,
              output().find("Annotation type NOT_A_TYPEin data generator is not a valid annotation")) << output();
    EXPECT_FALSE(fs::exists(path("out.wav")));
}

// Every file an operator names to the network tools is opened only when it
// is a regular file: a FIFO (no writer), a link to /dev/zero and a folder are
// refused at once, the message naming the file and the reason.
TEST_F(NNetTools, FilesNamedToTheToolsMustBeRegularFiles) {
    typedef MLTest::AudioPart P;
    xorFiles();
    BackPropagationTrainer::Config* pConfig = new BackPropagationTrainer::Config;
    pConfig->m_uiMaxEpoch = 2;
    smallTrainerConfig(pConfig, ActivationFunction::SIGMOID);
    {
        std::unique_ptr<Telvaro::NeuralNetwork::TrainableNeuralNet> pNet(
            NetworkFactory::getNeuralNetwork(2, {2, 1}, {ActivationFunction::SIGMOID, ActivationFunction::SIGMOID},
                                             -0.1, 0.1, 3));
        std::ofstream out(path("net.xml"));
        ASSERT_TRUE(writeNeuralNetToXML(out, *pNet));
    }
    const std::string strWav = path("in.wav");
    ASSERT_TRUE(MLTest::makeWav(dir.str(), strWav, {P{"tone", 0.2, 440}}, false));
    MLTest::writeFile(path("labels.txt"), "0 0.1 VOICE\n");
    const std::string strGen = generatorFile({"SF_440", "OTHER"}, "gen.xml");
    // Opening a FIFO with no writer for reading blocks until one appears, so a tool that opened it
    // without checking would hang instead of failing.
    const std::string strFifo = path("named.fifo");
    Telvaro::Test::makeFifo(strFifo);
    const std::string strZero = path("zero");
    ASSERT_EQ(0, ::symlink("/dev/zero", strZero.c_str()));
    const std::string strFolder = path("folder");
    fs::create_directory(strFolder);
    // Placeholder in both the arguments and the messages; each case replaces it with the path
    // under test.
    const std::string X = "@";  // stands for the path under test
    const std::string strBin = MLTest::binDir() + "/";
    const struct {
        const char* szName;
        std::vector<std::string> vArgs;
        std::string strMessage;  // followed by the reason
    } cases[] = {
        {"annotation input", {"voxmantle-audio-annotate", "--labels", path("labels.txt"), "--input-filename", X,
                              "--output-filename", path("out.wav")}, "Could not open input file : @: "},
        {"annotation labels", {"voxmantle-audio-annotate", "--labels", X, "--input-filename", strWav,
                               "--output-filename", path("out.wav")}, "the label file @ is not a regular file: "},
        {"annotation network", {"voxmantle-audio-annotate", "--data-gen-config", strGen, "--input-neural-net", X,
                                "--input-filename", strWav, "--output-filename", path("out.wav")},
         "Failed to open file for reading @: "},
        {"annotation generator", {"voxmantle-audio-annotate", "--data-gen-config", X, "--input-neural-net",
                                  path("net.xml"), "--input-filename", strWav, "--output-filename", path("out.wav")},
         "failed to open DataGenerator config file @ for reading: "},
        {"trainer configuration", {"voxmantle-nnet-train", "--trainer-config", X, "--data-gen-config", path("vec.xml"),
                                   "--data-gen-filename", path("xor.vec"), "--output-neural-net", path("out.net")},
         "failed to open trainer config file @ for reading: "},
        {"trainer generator", {"voxmantle-nnet-train", "--trainer-config", path("trainer.xml"), "--data-gen-config", X,
                               "--data-gen-filename", path("xor.vec"), "--output-neural-net", path("out.net")},
         "failed to open DataGenerator config file @ for reading: "},
        {"trainer scaling", {"voxmantle-nnet-train", "--trainer-config", path("trainer.xml"), "--data-gen-config",
                             path("vec.xml"), "--data-gen-filename", path("xor.vec"), "--scaling-gen-config", X,
                             "--output-neural-net", path("out.net")},
         "failed to open scaling data generator config file @ for reading: "},
        {"trainer network", {"voxmantle-nnet-train", "--trainer-config", path("trainer.xml"), "--input-neural-net", X,
                             "--data-gen-config", path("vec.xml"), "--data-gen-filename", path("xor.vec"),
                             "--output-neural-net", path("out.net")},
         "Failed to open file for reading @: "},
        {"tester network", {"voxmantle-nnet-test", "--input-neural-net", X, "--data-gen-config", path("vec.xml"),
                            "--data-gen-filename", path("xor.vec"), "--mean-square-error"},
         "Failed to open file for reading @: "},
        {"tester generator", {"voxmantle-nnet-test", "--input-neural-net", path("net.xml"), "--data-gen-config", X,
                              "--data-gen-filename", path("xor.vec"), "--mean-square-error"},
         "failed to open DataGenerator config file @ for reading: "},
    };
    const struct {
        std::string strPath;
        const char* szReason;
    } paths[] = {{strFifo, "not a regular file"}, {strZero, "not a regular file"}, {strFolder, "a directory, not a regular file"}};
    // Each file in turn gets one kind of path: an opening that does not
    // check for a regular file never gives the reason, whatever the kind
    // (one process per file named keeps the test short).
    std::size_t uiCase = 0;
    for (const auto& c : cases) {
        const auto& p = paths[uiCase++ % (sizeof paths / sizeof paths[0])];
        SCOPED_TRACE(std::string(c.szName) + " " + p.strPath);
        std::vector<std::string> vArgs = c.vArgs;
        // The first element names the tool, so only it gets the binary folder prepended.
        vArgs[0] = strBin + vArgs[0];
        for (std::string& strArg : vArgs)
            if (strArg == X) strArg = p.strPath;
        fs::remove(path("out.wav"));
        fs::remove(path("out.net"));
        // Both streams go to strOut in this run, so an old strErr is removed or output() would mix
        // a previous run's text into this one's.
        fs::remove(strErr);
        EXPECT_EQ(1, MLTest::run(vArgs, strOut, strOut, 60));
        std::string strExpected = c.strMessage;
        // The expected text is the message with the path in place of '@', followed by the reason
        // for that kind of path.
        strExpected.replace(strExpected.find('@'), 1, p.strPath);
        strExpected += p.szReason;
        EXPECT_NE(std::string::npos, output().find(strExpected)) << output();
        // No refused run may leave an output file.
        EXPECT_FALSE(fs::exists(path("out.wav")));
        EXPECT_FALSE(fs::exists(path("out.net")));
    }
}

// The shipped templates with comments wherever XML allows them read as they
// do without.
TEST_F(NNetTools, ShippedTemplatesReadWithComments) {
    const std::string strTemplates = VOXMANTLE_TEMPLATES_DIR;
    // A comment after the declaration, before each element start of the
    // first lines, before the generator and inside it, and at the end.
    auto withComments = [](const std::string& in_strXml) {
        // Adds a comment before each line after the first, that is after the declaration and
        // before each line's first element, plus one at the end.
        std::string strOut;
        std::istringstream lines(in_strXml);
        std::string strLine;
        std::size_t uiLine = 0;
        while (std::getline(lines, strLine)) {
            ++uiLine;
            if (uiLine > 1) strOut += "<!-- line " + std::to_string(uiLine) + " -->";
            strOut += strLine + "\n";
        }
        return strOut + "<!-- the end -->\n";
    };
    {
        const std::string strPlain = MLTest::readFile(strTemplates + "/annotated-audio-generator.xml");
        const std::string strCommented = withComments(strPlain);
        // Makes sure a comment sits directly before the generator element, one of the places the
        // test means to cover.
        ASSERT_NE(std::string::npos, strCommented.find("--><MLDataGenerator "));
        std::istringstream plainIn(strPlain), commentedIn(strCommented);
        std::unique_ptr<Telvaro::MachineLearning::DataGenerator> pPlain(
            Telvaro::MachineLearning::loadDataGeneratorFromStream(plainIn));
        std::unique_ptr<Telvaro::MachineLearning::DataGenerator> pCommented(
            Telvaro::MachineLearning::loadDataGeneratorFromStream(commentedIn));
        ASSERT_TRUE(pPlain);
        ASSERT_TRUE(pCommented);
        std::ostringstream plainOut, commentedOut;
        ASSERT_TRUE(Telvaro::MachineLearning::saveDataGeneratorToStream(plainOut, *pPlain, {}));
        ASSERT_TRUE(Telvaro::MachineLearning::saveDataGeneratorToStream(commentedOut, *pCommented, {}));
        // Both generators saved again must give the same text, so the comments changed nothing
        // that was read.
        EXPECT_EQ(plainOut.str(), commentedOut.str());
        // The tools read it from a file too.
        MLTest::writeFile(path("gen.xml"), strCommented);
        const std::string strWav = path("in.wav");
        ASSERT_TRUE(MLTest::makeWav(dir.str(), strWav, {MLTest::AudioPart{"tone", 0.2, 440}}, false));
        // The commented generator must also work from a file in a full training run with the
        // shipped trainer template.
        ASSERT_EQ(0, tool("voxmantle-nnet-train", {"--trainer-config", strTemplates + "/trainer-rprop.xml",
                                                   "--data-gen-config", path("gen.xml"), "--data-gen-filename", strWav,
                                                   "--output-neural-net", path("tone.net"), "--setcwd", dir.str()}))
            << output();
    }
    {
        const std::string strPlain = MLTest::readFile(strTemplates + "/trainer-rprop.xml");
        std::istringstream plainIn(strPlain), commentedIn(withComments(strPlain));
        TrainerApplication::Config plain, commented;
        std::string strError;
        ASSERT_TRUE(TrainerApplication::readTrainerConfig(plainIn, plain, strError)) << strError;
        ASSERT_TRUE(TrainerApplication::readTrainerConfig(commentedIn, commented, strError)) << strError;
        std::ostringstream plainOut, commentedOut;
        ASSERT_TRUE(TrainerApplication::writeTrainerConfig(plainOut, plain, strError)) << strError;
        ASSERT_TRUE(TrainerApplication::writeTrainerConfig(commentedOut, commented, strError)) << strError;
        // The trainer template read with and without comments must write back the same
        // configuration text.
        EXPECT_EQ(plainOut.str(), commentedOut.str());
    }
}

} // namespace
