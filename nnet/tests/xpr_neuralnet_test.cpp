// The expression function "neuralnet": scripts of an audio classifier set
// evaluate networks read from a ZIP package, the node's refusals (names
// outside the package, no file system, files that are no network), and
// copies that keep their own networks.
#include <telvaro/AudioClassifierSet.h>
#include <telvaro/NNetNetworkFactory.h>
#include <telvaro/NNetNeuralNet.h>
#include <telvaro/NNetXprNeuralNet.h>
#include <telvaro/ParameterTrie.h>
#include <telvaro/zzip/ZIPFileSystem.h>

#include "LogCapture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

using namespace Telvaro;
using namespace Telvaro::NeuralNetwork;
using Telvaro::Math::DoubleVector;
typedef ActivationFunction AF;
const char* const cLOGGER = "voxmantle.ml.nnet.NeuralNet";

ParameterValue textValue(const char* in_sz) {
    ParameterValue value;
    value = in_sz;
    return value;
}

// Runs in_vArgs[0] with the rest as its arguments, with in_dir as the working directory and
// standard output sent to /dev/null. posix_spawn does not search PATH, so the program needs its
// full path. Returns the exit status, or -1 when the program could not be started or reaped, or
// was ended by a signal.
int runIn(const std::filesystem::path& in_dir, std::vector<std::string> in_vArgs) {
    std::vector<char*> argv;
    // The pointers point into the strings of in_vArgs, which is taken by value, so they stay valid
    // until the function returns; &s[0] gives the writable char* that argv needs.
    for (std::string& s : in_vArgs) argv.push_back(&s[0]);
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const std::filesystem::path previous = std::filesystem::current_path();
    // The child inherits the parent's working directory, so the directory is changed around the
    // spawn and restored right after it, before the wait.
    std::filesystem::current_path(in_dir);
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    std::filesystem::current_path(previous);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The package: a network, a second one, a file that is no network and the
// windower configuration, zipped.
class NeuralNetPackage : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps concurrent test processes out of each other's folders; TearDown
        // removes the whole tree.
        m_dir = std::filesystem::temp_directory_path() / ("xpr-neuralnet-" + std::to_string(getpid()));
        std::filesystem::create_directories(m_dir / "pkg/nets");
        std::filesystem::create_directories(m_dir / "pkg/dsp");
        // The 256 inputs match one window of the windower configured below, and the two outputs
        // become the "tone" and "other" entries of NetClassifier.
        m_pNet.reset(NetworkFactory::getNeuralNetwork(256, {8, 2}, {AF::SIGMOID, AF::SOFTMAX}, -0.1, 0.1, 21));
        // Three inputs; CopiedAdaptorHasItsOwnNetwork relies on this when it expects a one-value
        // input to fail.
        m_pOther.reset(NetworkFactory::getNeuralNetwork(3, {2}, {AF::TANH}, -1, 1, 22));
        {
            std::ofstream out(m_dir / "pkg/nets/tone.net");
            // The enclosing braces close the stream, so the file is complete on disk before zip
            // reads it.
            ASSERT_TRUE(writeNeuralNetToXML(out, *m_pNet));
        }
        {
            std::ofstream out(m_dir / "pkg/nets/small.net");
            ASSERT_TRUE(writeNeuralNetToXML(out, *m_pOther));
        }
        // XML that is not a network, for the "not a network" refusal.
        std::ofstream(m_dir / "pkg/nets/broken.net") << "<not a network/>";
        // 8000 Hz times 32 ms gives 256 samples per window, and with no overlap each push of 256
        // samples makes exactly one window for the 256-input network.
        std::ofstream(m_dir / "pkg/dsp/LinearAudioWindowerConfig.xml")
            << "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\n<!DOCTYPE boost_serialization>\n"
               "<boost_serialization signature=\"serialization::archive\" version=\"18\">\n"
               "<LinearAudioWindowerConfig class_id=\"0\" tracking_level=\"0\" version=\"0\">\n"
               "<m_uiSampleRate>8000</m_uiSampleRate>\n<m_uiWindowSizeMs>32</m_uiWindowSizeMs>\n"
               "<m_uiWindowOverlapMs>0</m_uiWindowOverlapMs>\n<m_bSuppressDCOffset>0</m_bSuppressDCOffset>\n"
               "</LinearAudioWindowerConfig>\n</boost_serialization>\n";
        // zip runs inside pkg, so the archive holds the relative names nets/... and dsp/... that
        // scripts and configuration look up.
        ASSERT_EQ(0, runIn(m_dir / "pkg", {"/usr/bin/zip", "-q", "-r", (m_dir / "package.zip").string(), "nets", "dsp"}));
        ZIPFileSystem* pZip = new ZIPFileSystem;
        // The handle takes the object before setZIPArchive, so it is already held when the
        // assertion below ends SetUp early.
        m_hPackage = TSHandle<VirtualFileSystem>(pZip);
        ASSERT_TRUE(pZip->setZIPArchive((m_dir / "package.zip").c_str()));
    }
    void TearDown() override { std::filesystem::remove_all(m_dir); }

    // A node made as a script's call makes it, configured with Filename.
    std::unique_ptr<Math::Xpr::UserFunctionImpl<XprNeuralNet> > node(const char* in_szFilename,
                                                                     const TSHandle<VirtualFileSystem>& in_hFs,
                                                                     bool* out_pConfigured = nullptr) {
        // The node is created through the registry under "neuralnet", as a script's call creates
        // it, then downcast. Null is returned only when the created object is not a
        // UserFunctionImpl<XprNeuralNet>.
        std::unique_ptr<Math::Xpr::Expression> p(Math::Xpr::Registry::getInstance().newExpression("neuralnet"));
        auto* pNode = dynamic_cast<Math::Xpr::UserFunctionImpl<XprNeuralNet>*>(p.get());
        EXPECT_TRUE(pNode);
        if (!pNode) return nullptr;
        // Ownership moves to hNode only after the cast succeeded; on failure p still deletes the
        // object.
        p.release();
        std::unique_ptr<Math::Xpr::UserFunctionImpl<XprNeuralNet> > hNode(pNode);
        ParameterTrie config;
        if (in_szFilename) config.insert("Filename", textValue(in_szFilename));
        const bool b = hNode->configure_i(config, in_hFs);
        if (out_pConfigured) *out_pConfigured = b;
        return hNode;
    }

    std::filesystem::path m_dir;
    std::unique_ptr<TrainableNeuralNet> m_pNet, m_pOther;
    TSHandle<VirtualFileSystem> m_hPackage;
};

// Outputs of one frame through a classifier whose script calls neuralnet.
class NetClassifier : public MachineLearning::XprClassifierSet::ClassifierImpl {
public:
    // The cached function belongs to the previous evaluator, so it is dropped. The script is added
    // only when this evaluator does not yet have one named "tone".
    bool setEvaluator(LimitedObjPtr<Math::Xpr::Evaluator> in_pEvaluator) override {
        ClassifierImpl::setEvaluator(in_pEvaluator);
        m_hFunction = Handle<Math::Xpr::Function, ReferenceCount>();
        if (in_pEvaluator->hasScript("tone")) return true;
        std::istringstream script("# the tone network on each window\n"
                                  "scores() = neuralnet<Filename = \"nets/tone.net\">(audio * 2);\n");
        return in_pEvaluator->addScript(script, "tone");
    }
    bool classify(MachineLearning::Classifier::Result& out_result) override {
        // Looked up on the first classify as "tone.scores", the script name followed by the
        // function name.
        if (m_hFunction.isNull()) m_hFunction = m_pEvaluator->getFunction("tone.scores");
        if (m_hFunction.isNull() || !m_hFunction->evaluate(m_vScores)) return false;
        out_result.clear();
        // Entry 0 is named "tone" and every later entry "other"; the two-output network gives
        // exactly two entries.
        for (std::size_t j = 0; j < m_vScores.size(); ++j) out_result.addEntry(j == 0 ? "tone" : "other", m_vScores[j]);
        return true;
    }
    // The clone has no cached function and no scores; it gets them through setEvaluator and its
    // first classify.
    Cloneable* clone() const override { return new NetClassifier; }

    Handle<Math::Xpr::Function, ReferenceCount> m_hFunction;
    DoubleVector m_vScores;
};

TEST_F(NeuralNetPackage, ScriptEvaluatesTheNetworkOnEveryWindow) {
    AudioClassifierSet set;
    ParameterTrie config;
    ASSERT_TRUE(set.configure(config, m_hPackage));
    ASSERT_TRUE(set.addClassifier("net", new NetClassifier));
    ASSERT_TRUE(set.start());
    ASSERT_TRUE(set.reset());
    // Three windows of a sine advancing 0.3 rad per sample.
    std::vector<double> audio(256 * 3);
    for (std::size_t i = 0; i < audio.size(); ++i) audio[i] = std::sin(0.3 * static_cast<double>(i));
    for (int w = 0; w < 3; ++w) {
        ASSERT_TRUE(set.pushLinearAudio(audio.data() + 256 * w, audio.data() + 256 * (w + 1)));
        const auto& result = set.getClassifier("net")->getResult();
        ASSERT_EQ(2u, result.size());
        // The same network, evaluated here on the same (doubled) window.
        DoubleVector x(audio.data() + 256 * w, audio.data() + 256 * (w + 1)), y;
        x *= 2.0;
        ASSERT_TRUE(m_pNet->propagate(x, y));
        // Exact equality holds because the same network runs on the same input.
        EXPECT_EQ(y[0], result[0].m_dValue) << "window " << w;
        EXPECT_EQ(y[1], result[1].m_dValue) << "window " << w;
    }
}

TEST_F(NeuralNetPackage, NodeRefusals) {
    struct Case {
        const char* szName;
        const char* szFilename;  // null: no parameter
        bool bFileSystem;
        const char* szLog;
    };
    // The path names an existing network, so this case is refused for the form of the name, not
    // because the file is absent.
    const std::string strAbsolute = (m_dir / "pkg/nets/tone.net").string();
    const Case cases[] = {
        {"no parameter", nullptr, true, "Could not find parameter Filename in configuration"},
        {"missing file", "nets/none.net", true, "Failed to open file for reading nets/none.net"},
        {"absolute name", strAbsolute.c_str(), true, "Refusing network file name"},
        {"dot-dot", "nets/../nets/tone.net", true, "Refusing network file name"},
        {"leading dot-dot", "../pkg/nets/tone.net", true, "Refusing network file name"},
        {"no file system", "nets/tone.net", false, "No file system to read the network nets/tone.net from"},
        {"not a network", "nets/broken.net", true, "failed to deserialize Neural Net : "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.szName);
        Telvaro::Test::LogCapture capture;
        bool bConfigured = true;
        // bConfigured starts out true, so EXPECT_FALSE shows that node actually wrote false.
        auto pNode = node(c.szFilename, c.bFileSystem ? m_hPackage : TSHandle<VirtualFileSystem>(), &bConfigured);
        ASSERT_TRUE(pNode);
        EXPECT_FALSE(bConfigured);
        EXPECT_FALSE(pNode->getAdaptor().hasNeuralNet());
        EXPECT_TRUE(capture.contains(cLOGGER, c.szLog, Telvaro::ERROR_LOG_LEVEL));
    }
}

TEST_F(NeuralNetPackage, ReconfiguringKeepsOrDropsTheNetworkAsTheFileDecides) {
    bool b = false;
    auto pNode = node("nets/small.net", m_hPackage, &b);
    ASSERT_TRUE(b);
    XprNeuralNet& adaptor = pNode->getAdaptor();
    ParameterTrie missing;
    missing.insert("Filename", textValue("nets/none.net"));
    // A file that cannot be opened leaves the network already loaded in place.
    EXPECT_FALSE(adaptor.configure(missing, m_hPackage));
    EXPECT_TRUE(adaptor.hasNeuralNet());  // kept
    ParameterTrie broken;
    broken.insert("Filename", textValue("nets/broken.net"));
    // A file that opens but fails to parse drops the earlier network.
    EXPECT_FALSE(adaptor.configure(broken, m_hPackage));
    EXPECT_FALSE(adaptor.hasNeuralNet());  // lost

    // Without a network the calculation fails with the assertion.
    Math::Xpr::ArgumentValueMap args;
    DoubleVector x{1, 2, 3}, y;
    args["x"] = &x;
    Telvaro::Test::LogCapture capture;
    EXPECT_FALSE(adaptor.calculate(args, &y));
    // The empty logger name matches a message under any logger.
    EXPECT_TRUE(capture.contains("", "!m_pNeuralNet.isNull()"));

    // names is pre-filled, so the checks show that both calls append, arguments before parameters.
    std::vector<std::string> names{"keep"};
    adaptor.getArgumentNames(names);
    adaptor.getParameterNames(names);
    EXPECT_EQ((std::vector<std::string>{"keep", "x", "Filename"}), names);
}

TEST_F(NeuralNetPackage, CopiedAdaptorHasItsOwnNetwork) {
    bool b = false;
    auto pNode = node("nets/small.net", m_hPackage, &b);
    ASSERT_TRUE(b);
    // The copy is taken before the original loses its network, so a copy that shared the network
    // would lose it too.
    XprNeuralNet copy(pNode->getAdaptor());
    ParameterTrie broken;
    broken.insert("Filename", textValue("nets/broken.net"));
    EXPECT_FALSE(pNode->getAdaptor().configure(broken, m_hPackage));
    ASSERT_TRUE(copy.hasNeuralNet());
    Math::Xpr::ArgumentValueMap args;
    DoubleVector x{0.1, 0.2, 0.3}, y, expected;
    args["x"] = &x;
    ASSERT_TRUE(copy.calculate(args, &y));
    // The expected values come from propagating the same input through m_pOther directly.
    ASSERT_TRUE(m_pOther->propagate(x, expected));
    EXPECT_EQ(expected, y);
    // Too short an input fails; an empty one too.
    DoubleVector shortX{0.1};
    args["x"] = &shortX;
    EXPECT_FALSE(copy.calculate(args, &y));
    DoubleVector emptyX;
    args["x"] = &emptyX;
    EXPECT_FALSE(copy.calculate(args, &y));
}

} // namespace
