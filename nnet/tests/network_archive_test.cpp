// The network XML archive: forward passes of networks read from their
// documents checked against numpy recomputing them from the weights in the
// file (every activation type), xmllint on the documents, write-read-write
// identity, and hostile documents refused.
#include <telvaro/NNetNetworkFactory.h>
#include <telvaro/NNetNeuralNet.h>

#include <LogCapture.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>

// posix_spawn takes the environment explicitly; passing this one gives the child the test's
// environment.
extern char** environ;

namespace {

using namespace Telvaro::NeuralNetwork;
using Telvaro::Math::DoubleVector;
typedef ActivationFunction AF;

const char* const cNET_LOGGER = "voxmantle.ml.nnet.NeuralNet";

// Runs a program without a shell; its exit status, -1 when it did not run.
int runProgram(const std::vector<std::string>& in_vArgs, const std::string& in_strOut = "") {
    // argv points into the caller's strings, which must outlive the spawn. The const_cast only
    // meets posix_spawn's char* array type.
    std::vector<char*> argv;
    for (const std::string& s : in_vArgs) argv.push_back(const_cast<char*>(s.c_str()));
    // posix_spawn needs a null-terminated argv.
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's standard output (descriptor 1) goes to in_strOut, truncated or created with mode
    // 0644. Without a name the child shares the test's output.
    if (!in_strOut.empty())
        posix_spawn_file_actions_addopen(&actions, 1, in_strOut.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    // posix_spawn does not search PATH, so argv[0] must be a full path such as /usr/bin/python3.
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // Non-zero means the child never started.
    if (rc != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    // A child killed by a signal also gives -1, just like one that never ran.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Binary mode keeps every byte, so the write-read-write check compares documents exactly.
std::string readWhole(const std::string& in_strPath) {
    std::ifstream in(in_strPath, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The oracle: reads a network document with the standard XML parser, takes
// each layer's class from its export key and recomputes the forward pass of
// every input line with numpy, printing one output per line.
const char* const cORACLE = R"PY(
import sys
import xml.etree.ElementTree as ET
import numpy as np

doc = ET.parse(sys.argv[1]).getroot()
net = doc.find('NeuralNet')
classes = {}
layers = []
for el in net.find('ImplBase').findall('m_Layer'):
    if 'class_name' in el.attrib:
        classes[el.attrib['class_id']] = el.attrib['class_name']
    key = classes[el.attrib.get('class_id', el.attrib.get('class_id_reference'))]
    body = el.find('LayerImpl') if key == 'NNetSoftmaxLayer' else el
    W, b = [], []
    for item in body.find('m_vNeurons').findall('item'):
        b.append(float(item.find('dBias').text))
        W.append([float(v.text) for v in item.find('vWeights').find('base').findall('item')])
    n_in = int(body.find('m_uiNumInput').text)
    W = np.array(W, dtype=np.float64).reshape(len(b), n_in)
    layers.append((key, W, np.array(b, dtype=np.float64)))

def sigmoid(x):
    return np.where(x > 45, 1.0, np.where(x < -45, 0.0, 1.0 / (1.0 + np.exp(-np.clip(x, -45, 45)))))
def sigmoid_approx(x):
    return np.where(x >= 1, 1.0, np.where(x <= -1, 0.0, (1 - 0.5 * np.abs(x)) * x + 0.5))
def tanh(x):
    return np.where(x > 22.5, 1.0, np.where(x < -22.5, -1.0, np.tanh(np.clip(x, -22.5, 22.5))))
def tanh_approx(x):
    a, c = 1.92033, 0.26037
    return np.where(x > a, 0.96016, np.where(x > 0, 0.96016 - (x - a) * c * (x - a),
                    np.where(x > -a, (x + a) * c * (x + a) - 0.96016, -0.96016)))
def step(x):
    return np.where(x > 0, 1.0, 0.0)
def softmax(x):
    # exp of each sum clamped to 45, sums below -45 count nothing; when all
    # are below -45, the plain softmax of the sums.
    live = x >= -45
    if not live.any():
        e = np.exp(x - x.max())
    else:
        c = np.minimum(x, 45.0)
        e = np.where(live, np.exp(c - c[live].max()), 0.0)
    return e / e.sum()

act = {
    'NNetLayerImplIdentity': lambda x: x,
    'NNetLayerImplLinear': lambda x: x,
    'NNetLayerImplLinearSymmetric': lambda x: 2 * x - 1,
    'NNetLayerImplSigmoid': sigmoid,
    'NNetLayerImplSigmoidSymmetric': lambda x: 2 * sigmoid(x) - 1,
    'NNetLayerImplSigmoidApprox': sigmoid_approx,
    'NNetLayerImplSigmoidApproxSymmetric': lambda x: 2 * sigmoid_approx(x) - 1,
    'NNetLayerImplTanh': tanh,
    'NNetLayerImplTanhApprox': tanh_approx,
    'NNetLayerImplStep': step,
    'NNetLayerImplStepSymmetric': lambda x: 2 * step(x) - 1,
    'NNetSoftmaxLayer': softmax,
}
for line in open(sys.argv[2]):
    v = np.array([float(t) for t in line.split()], dtype=np.float64)
    for key, W, b in layers:
        v = act[key](W @ v[:W.shape[1]] + b)
    print(' '.join(repr(float(t)) for t in v))
)PY";

// Each test gets its own directory, named by process id and test name, so concurrent runs do not
// share files. TearDown removes it.
class NetworkArchiveOracle : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = std::filesystem::temp_directory_path() /
                ("nnet-archive-" + std::to_string(getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(m_dir);
        std::ofstream(m_dir / "oracle.py") << cORACLE;
    }
    void TearDown() override { std::filesystem::remove_all(m_dir); }

    std::filesystem::path m_dir;
};

// A network shape for NetworkFactory::getNeuralNetwork: input count, one size and one activation
// per layer, and the range [dMin, dMax] for the random weights.
struct OracleCase {
    const char* szName;
    unsigned int uiInputs;
    std::vector<unsigned int> vSizes;
    std::vector<AF::ActivationFuncType> vTypes;
    double dMin, dMax;
    double dInputScale;  // inputs drawn in [-scale, scale]
};

TEST_F(NetworkArchiveOracle, ForwardPassOfEveryActivationMatchesNumpy) {
    // Weight ranges and input scales reach the clamped branches of the oracle's functions. With
    // "tanh", for example, 6 inputs up to 8 and weights up to 3 give sums up to 6·3·8+3 = 147, far
    // past the ±22.5 clamp.
    const std::vector<OracleCase> cases = {
        {"identity-linear", 5, {4, 3}, {AF::IDENTITY, AF::LINEAR}, -1, 1, 2},
        {"linear-symmetric", 4, {3, 2}, {AF::LINEAR_SYMMETRIC, AF::SOFTMAX}, -1, 1, 1},
        {"sigmoid-saturating", 8, {6, 3}, {AF::SIGMOID, AF::SOFTMAX}, -2, 2, 40},
        {"sigmoid-symmetric", 6, {5, 2}, {AF::SIGMOID_SYMMETRIC, AF::SOFTMAX}, -1, 1, 5},
        {"sigmoid-approx", 3, {7, 2}, {AF::SIGMOID_APPROX, AF::SIGMOID_APPROX_SYMMETRIC}, -1, 1, 1.5},
        {"tanh", 6, {5, 4}, {AF::TANH, AF::TANH_APPROX}, -3, 3, 8},
        {"step", 4, {6, 3}, {AF::STEP, AF::STEP_SYMMETRIC}, -1, 1, 1},
        {"softmax-clamped", 5, {4}, {AF::SOFTMAX}, -20, 20, 10},
        {"softmax-all-far-below", 3, {4}, {AF::SOFTMAX}, -100, -60, 1},
        {"deep", 10, {8, 8, 6, 3}, {AF::TANH, AF::SIGMOID, AF::LINEAR, AF::SOFTMAX}, -1, 1, 3},
    };
    // A fixed seed makes the inputs reproducible. The generator is shared, so each case's inputs
    // also depend on the cases listed before it.
    std::mt19937_64 rng(7);
    for (const OracleCase& c : cases) {
        SCOPED_TRACE(c.szName);
        std::unique_ptr<TrainableNeuralNet> pNet(
            NetworkFactory::getNeuralNetwork(c.uiInputs, c.vSizes, c.vTypes, c.dMin, c.dMax, 1234));
        ASSERT_TRUE(pNet);
        const std::string strNet = (m_dir / (std::string(c.szName) + ".net")).string();
        {
            std::ofstream out(strNet);
            // The pointer form carries the class keys the oracle uses to pick each layer's
            // activation.
            ASSERT_TRUE(writeNeuralNetToXML(out, *pNet));
        }
        // xmllint with --noout prints nothing and exits 0 only for a well-formed document.
        EXPECT_EQ(0, runProgram({"/usr/bin/xmllint", "--noout", strNet}));

        std::ifstream in(strNet);
        std::unique_ptr<NeuralNet> pRead(readNeuralNetFromXML(in));
        ASSERT_TRUE(pRead);
        // The pointer reader must rebuild the trainable feed-forward class that was written.
        EXPECT_NE(nullptr, dynamic_cast<TrainableFeedForwardNeuralNet*>(pRead.get()));
        // Written again, the document is the same to the byte.
        std::ostringstream again;
        ASSERT_TRUE(writeNeuralNetToXML(again, *pRead));
        // Byte equality shows that writing the network read back changes nothing.
        EXPECT_EQ(readWhole(strNet), again.str());

        // Inputs, and the outputs of the network read back.
        const std::string strInputs = (m_dir / (std::string(c.szName) + ".in")).string();
        std::vector<DoubleVector> vOutputs;
        {
            std::ofstream inputs(strInputs);
            // Seventeen significant digits let every double round-trip through text, so numpy sees
            // the same inputs the network got.
            inputs.precision(17);
            std::uniform_real_distribution<double> dist(-c.dInputScale, c.dInputScale);
            for (int k = 0; k < 25; ++k) {
                DoubleVector x;
                for (unsigned int i = 0; i < c.uiInputs; ++i) {
                    x.push_back(dist(rng));
                    inputs << x.back() << (i + 1 < c.uiInputs ? " " : "\n");
                }
                DoubleVector y;
                // The network read back is the one checked, so numpy and the reader both work from
                // the weights in the file.
                ASSERT_TRUE(pRead->propagate(x, y));
                vOutputs.push_back(y);
            }
        }
        const std::string strExpected = (m_dir / (std::string(c.szName) + ".out")).string();
        // The oracle's output is redirected into strExpected. A missing python3 or a script error
        // fails here.
        ASSERT_EQ(0, runProgram({"/usr/bin/python3", (m_dir / "oracle.py").string(), strNet, strInputs}, strExpected));
        std::ifstream expected(strExpected);
        std::string strLine;
        std::size_t k = 0;
        while (std::getline(expected, strLine)) {
            // An oracle line beyond the 25 patterns fails at once instead of indexing past
            // vOutputs.
            ASSERT_LT(k, vOutputs.size());
            std::istringstream line(strLine);
            std::vector<double> v;
            double d;
            while (line >> d) v.push_back(d);
            ASSERT_EQ(vOutputs[k].size(), v.size()) << "pattern " << k;
            // The tolerance of 1e-12 covers only rounding differences between numpy's matrix
            // product and the network's sums.
            for (std::size_t j = 0; j < v.size(); ++j) EXPECT_NEAR(v[j], vOutputs[k][j], 1e-12) << "pattern " << k << " output " << j;
            // A softmax output layer with more than one output must sum to 1.
            if (pRead->getNumOutput() > 1 && c.vTypes.back() == AF::SOFTMAX) {
                double dSum = 0;
                for (double o : vOutputs[k]) dSum += o;
                EXPECT_NEAR(1.0, dSum, 1e-12);
            }
            ++k;
        }
        // Fewer oracle lines than patterns is also a failure.
        EXPECT_EQ(vOutputs.size(), k);
    }
}

// ---------------------------------------------------------------- forms

std::unique_ptr<TrainableNeuralNet> smallNet() {
    // Three inputs, a symmetric-sigmoid layer of 2 and a softmax layer of 2, with weights in [-1,
    // 1] and seed 99. Every call gives the same network, which validDocument's fixed edits rely
    // on.
    return std::unique_ptr<TrainableNeuralNet>(NetworkFactory::getNeuralNetwork(
        3, {2, 2}, {AF::SIGMOID_SYMMETRIC, AF::SOFTMAX}, -1.0, 1.0, 99));
}

TEST(NetworkArchiveForms, PointerFormNamesTheNetworkAndItsLayers) {
    std::unique_ptr<TrainableNeuralNet> pNet = smallNet();
    std::ostringstream out;
    ASSERT_TRUE(writeNeuralNetToXML(out, *pNet));
    const std::string strDoc = out.str();
    EXPECT_NE(std::string::npos, strDoc.find("class_name=\"NNetTrainableFeedForward\""));
    EXPECT_NE(std::string::npos, strDoc.find("class_name=\"NNetLayerImplSigmoidSymmetric\""));
    EXPECT_NE(std::string::npos, strDoc.find("class_name=\"NNetSoftmaxLayer\""));
    // A softmax layer keeps its neurons in a nested LayerImpl element, which the oracle also
    // descends into.
    EXPECT_NE(std::string::npos, strDoc.find("<LayerImpl"));
}

TEST(NetworkArchiveForms, ObjectFormRoundTripForBothKinds) {
    std::unique_ptr<TrainableNeuralNet> pNet = smallNet();
    std::ostringstream out;
    ASSERT_TRUE(pNet->writeXML(out));
    const std::string strDoc = out.str();
    // The object form written by writeXML has no key for the network class at the top.
    EXPECT_EQ(std::string::npos, strDoc.find("NNetTrainableFeedForward"));

    // Read into a trainable network that already has layers: they are replaced.
    std::unique_ptr<TrainableNeuralNet> pOther(
        NetworkFactory::getNeuralNetwork(7, {1}, {AF::LINEAR}, -1.0, 1.0, 5));
    std::istringstream in(strDoc);
    ASSERT_TRUE(pOther->readXML(in));
    std::ostringstream again;
    pOther->writeXML(again);
    EXPECT_EQ(strDoc, again.str());
    EXPECT_EQ(3u, pOther->getNumInput());

    // A run-time network reads the same layers.
    RuntimeFeedForwardNeuralNet runtime;
    std::istringstream in2(strDoc);
    ASSERT_TRUE(runtime.readXML(in2));
    const DoubleVector x = {0.3, -0.2, 0.9};
    DoubleVector a, b;
    ASSERT_TRUE(pNet->propagate(x, a));
    ASSERT_TRUE(runtime.propagate(x, b));
    // Exact equality: the run-time network must compute the same sums as the trainable one.
    EXPECT_EQ(a, b);
    std::ostringstream rtOut;
    ASSERT_TRUE(writeNeuralNetToXML(rtOut, runtime));
    // Written in pointer form, the run-time network carries its own class key.
    EXPECT_NE(std::string::npos, rtOut.str().find("NNetRuntimeFeedForward"));

    // The object form has no key at the top: the pointer reader refuses it.
    Telvaro::Test::LogCapture capture;
    std::istringstream in3(strDoc);
    EXPECT_EQ(nullptr, readNeuralNetFromXML(in3));
    // Besides the null result, a refusal also sets the stream's failbit.
    EXPECT_TRUE(in3.fail());
    EXPECT_TRUE(capture.contains(cNET_LOGGER, "failed to deserialize Neural Net : ", Telvaro::ERROR_LOG_LEVEL));
}

TEST(NetworkArchiveForms, EmptyNetworkRoundTrip) {
    TrainableFeedForwardNeuralNet net;
    std::ostringstream out;
    ASSERT_TRUE(writeNeuralNetToXML(out, net));
    // With no layers, the document has no m_Layer element at all.
    EXPECT_EQ(std::string::npos, out.str().find("m_Layer"));
    std::istringstream in(out.str());
    std::unique_ptr<NeuralNet> pRead(readNeuralNetFromXML(in));
    ASSERT_TRUE(pRead);
    DoubleVector y;
    // An empty network reads back, but propagation through it fails.
    EXPECT_FALSE(pRead->propagate(DoubleVector{1.0}, y));
}

// A layer class of the test's own, without an export key.
class UnregisteredLayer : public LayerImpl<TrainableNeuron<LinearActivationImpl> > {
public:
    UnregisteredLayer() {}
    // Only LayerImpl's copy constructor copies state; every other base is initialised with its
    // default constructor.
    UnregisteredLayer(const UnregisteredLayer& o)
        : Object(), OutputStreamable(), Cloneable(), Telvaro::Math::ObjectWithInputs(), Telvaro::Math::ObjectWithOutputs(),
          Telvaro::Math::ObjectWithInputsAndOutputs(), Layer(), TrainableLayer(),
          LayerImpl<TrainableNeuron<LinearActivationImpl> >(o) {}
    Telvaro::Cloneable* clone() const override { return new UnregisteredLayer(*this); }
};

TEST(NetworkArchiveForms, LayerWithoutKeyFailsTheWrite) {
    TrainableFeedForwardNeuralNet net;
    // addLayer accepts the layer; only the writer needs a class key and fails for want of one.
    ASSERT_TRUE(net.addLayer(new UnregisteredLayer));
    Telvaro::Test::LogCapture capture;
    std::ostringstream out;
    EXPECT_FALSE(writeNeuralNetToXML(out, net));
    // A failed write also leaves the stream's failbit set.
    EXPECT_TRUE(out.fail());
    EXPECT_TRUE(capture.contains(cNET_LOGGER, "failed to serialize Neural Net : ", Telvaro::ERROR_LOG_LEVEL));
}

// Whatever the writer accepts, the reader reads: a layer whose neurons have
// different weight counts (each reads the leading inputs) comes back with
// the same outputs and the same document.
TEST(NetworkArchiveForms, LayerOfNeuronsWithDifferentWeightCountsRoundTrip) {
    typedef TrainableNeuron<TanhActivationImpl> N;
    Telvaro::Math::RandomNumberGenerator2 generator;
    generator.init(4);
    std::vector<N> vNeurons(3);
    // Weight counts 3, 1 and 2 in one layer: each neuron reads only that many leading inputs.
    vNeurons[0].init(3, generator);
    vNeurons[1].init(1, generator);
    vNeurons[2].init(2, generator);
    TrainableFeedForwardNeuralNet net;
    ASSERT_TRUE(net.addLayer(new LayerImpl<N>(vNeurons)));
    // The softmax layer takes 3 inputs to match the 3 neurons of the first layer. The clone below
    // is of pOut's layer, which pOut keeps.
    std::unique_ptr<TrainableNeuralNet> pOut(NetworkFactory::getNeuralNetwork(3, {2}, {AF::SOFTMAX}, -1.0, 1.0, 6));
    ASSERT_TRUE(net.addLayer(dynamic_cast<TrainableLayer*>(
        dynamic_cast<const TrainableFeedForwardNeuralNet&>(*pOut).getLayer(0).clone())));
    std::ostringstream out;
    ASSERT_TRUE(writeNeuralNetToXML(out, net));
    std::istringstream in(out.str());
    std::unique_ptr<NeuralNet> pRead(readNeuralNetFromXML(in));
    ASSERT_NE(nullptr, pRead) << out.str();
    std::ostringstream again;
    ASSERT_TRUE(writeNeuralNetToXML(again, *pRead));
    EXPECT_EQ(out.str(), again.str());
    const DoubleVector x = {0.4, -0.7, 0.2};
    DoubleVector a, b;
    ASSERT_TRUE(net.propagate(x, a));
    ASSERT_TRUE(pRead->propagate(x, b));
    EXPECT_EQ(a, b);
    // The second neuron reads the first input alone.
    const double dExpected = std::tanh(vNeurons[1].getWeights()[0] * 0.4 + vNeurons[1].getBias());
    DoubleVector hidden;
    ASSERT_TRUE(net.getLayer(0).propagate(x, hidden));
    EXPECT_NEAR(dExpected, hidden[1], 1e-12);

    // A neuron longer than its layer's inputs, or a layer whose inputs no
    // neuron reads, is still refused.
    const struct {
        const char* szFrom;
        const char* szTo;
        const char* szReason;
    } refused[] = {
        {"<m_uiNumInput>3</m_uiNumInput>", "<m_uiNumInput>2</m_uiNumInput>", "the longest neuron has 3 weights, its layer 2 inputs"},
        {"<m_uiNumInput>3</m_uiNumInput>", "<m_uiNumInput>4</m_uiNumInput>", "the longest neuron has 3 weights, its layer 4 inputs"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.szReason);
        std::string strDoc = out.str();
        // The first m_uiNumInput in the document is the first layer's, the one holding neurons of
        // different lengths.
        strDoc.replace(strDoc.find(c.szFrom), std::string(c.szFrom).size(), c.szTo);
        Telvaro::Test::LogCapture capture;
        std::istringstream bad(strDoc);
        EXPECT_EQ(nullptr, readNeuralNetFromXML(bad));
        EXPECT_TRUE(capture.contains(cNET_LOGGER, c.szReason, Telvaro::ERROR_LOG_LEVEL)) << capture.dump();
    }
}

// A network holding a weight or bias that is not a finite number is not
// written (the reader could not read it): the writer fails and says why.
TEST(NetworkArchiveForms, WeightsThatAreNotFiniteFailTheWrite) {
    // NaN and both infinities, each placed at three positions of the parameter vector.
    for (double dBad : {std::nan(""), HUGE_VAL, -HUGE_VAL}) {
        SCOPED_TRACE(dBad);
        for (std::size_t uiAt : {std::size_t(0), std::size_t(7), std::size_t(10)}) {
            std::unique_ptr<TrainableNeuralNet> pNet = smallNet();
            const std::size_t n = dynamic_cast<const TrainableFeedForwardNeuralNet&>(*pNet).getNumParameter();
            // The change vector is zero except at uiAt, so only one parameter is given the
            // non-finite value.
            DoubleVector change(n, 0.0);
            change[uiAt] = dBad;
            ASSERT_TRUE(pNet->updateWeights(change));
            EXPECT_FALSE(pNet->hasFiniteWeights());
            Telvaro::Test::LogCapture capture;
            std::ostringstream out;
            EXPECT_FALSE(writeNeuralNetToXML(out, *pNet));
            EXPECT_TRUE(capture.contains(cNET_LOGGER, "failed to serialize Neural Net : ", Telvaro::ERROR_LOG_LEVEL));
            EXPECT_TRUE(capture.contains(cNET_LOGGER, "not a finite number", Telvaro::ERROR_LOG_LEVEL));
            std::ostringstream objectForm;
            // The object form refuses too, reporting through the stream state.
            EXPECT_TRUE(pNet->writeXML(objectForm).fail());
        }
    }
    // A fresh copy of the same network has only finite weights, so the failures above come from
    // the injected value.
    std::unique_ptr<TrainableNeuralNet> pNet = smallNet();
    EXPECT_TRUE(pNet->hasFiniteWeights());
}

// ---------------------------------------------------------------- hostile

// A valid document of a 3-2-2 network, changed by each case.
std::string validDocument() {
    std::unique_ptr<TrainableNeuralNet> pNet = smallNet();
    std::ostringstream out;
    // The result is not checked. A failed write would leave a document that every refusal case
    // still refuses, because it is never valid.
    writeNeuralNetToXML(out, *pNet);
    return out.str();
}

std::string replaceFirst(std::string in_str, const std::string& in_from, const std::string& in_to) {
    // The text is unchanged when the pattern is absent, so a pattern that no longer occurs leaves
    // a valid document, which the refusal checks then reject.
    const std::size_t pos = in_str.find(in_from);
    if (pos != std::string::npos) in_str.replace(pos, in_from.size(), in_to);
    return in_str;
}

TEST(NetworkArchiveHostile, RefusedDocumentsGiveNullAndALogLine) {
    const std::string strValid = validDocument();

    struct Case {
        const char* szName;
        std::string strDoc;
        const char* szReason;  // part of the logged reason; empty: any
    };
    // Several edits rely on the writer's exact layout. "huge neuron count" replaces both layers'
    // tab-indented counts. The first "<count>3</count>" is the first neuron's weight count, here
    // claiming 300000000 items that are not there.
    const std::vector<Case> cases = {
        {"empty", "", ""},
        {"not xml", "hello", ""},
        {"truncated", strValid.substr(0, strValid.size() / 2), ""},
        {"unknown key", replaceFirst(strValid, "NNetLayerImplSigmoidSymmetric", "NNetLayerImplBogus"), ""},
        {"key of another kind", replaceFirst(strValid, "NNetLayerImplSigmoidSymmetric", "NNetTrainableFeedForward"), ""},
        {"neuron key as a layer", replaceFirst(strValid, "NNetLayerImplSigmoidSymmetric", "NNetTrainableNeuronSigmoid"), ""},
        {"foreign element", replaceFirst(replaceFirst(strValid, "<ImplBase", "<Impl"), "</ImplBase>", "</Impl>"),
         "unexpected element"},
        {"long element", replaceFirst(strValid, "<count>2</count>", "<" + std::string(200, 'c') + ">2</" + std::string(200, 'c') + ">"),
         "unexpected element"},
        {"layer count beyond the layers", replaceFirst(strValid, "<count>2</count>", "<count>3</count>"), ""},
        {"huge layer count", replaceFirst(strValid, "<count>2</count>", "<count>18446744073709551615</count>"),
         "layers (at most"},
        {"huge neuron count", replaceFirst(replaceFirst(strValid, "<m_vNeurons>\n\t\t\t\t<count>2</count>", "<m_vNeurons><count>4000000000</count>"),
                                           "<m_vNeurons>\n\t\t\t<count>2</count>", "<m_vNeurons><count>4000000000</count>"),
         ""},
        {"weight count beyond the items", replaceFirst(strValid, "<count>3</count>", "<count>300000000</count>"), ""},
        {"weights that disagree with the inputs", replaceFirst(strValid, "<m_uiNumInput>3</m_uiNumInput>", "<m_uiNumInput>4</m_uiNumInput>"),
         "has 3 weights, its layer 4 inputs"},
        {"object reference", replaceFirst(strValid, "<item object_id=\"_4\">", "<item object_id_reference=\"_2\">"),
         "object references"},
        {"unreadable number", replaceFirst(strValid, "<count>2</count>", "<count>two</count>"), ""},
        // A layer pointer of the neurons' class (met only as a stored value).
        {"layer of a value class", replaceFirst(strValid, "class_id=\"6\" class_name=\"NNetSoftmaxLayer\"", "class_id=\"3\" class_name=\"NNetSoftmaxLayer\""),
         "class numbered out of order"},
        {"layer referring to a value class", replaceFirst(strValid, "class_id=\"6\" class_name=\"NNetSoftmaxLayer\"", "class_id_reference=\"3\""),
         "reference to a class that is no layer's"},
        // The layer is read whole before its closing tag fails: no leak.
        {"broken closing tag of a layer", replaceFirst(strValid, "</m_Layer>", "~/m_Layer>"), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.szName);
        Telvaro::Test::LogCapture capture;
        std::istringstream in(c.strDoc);
        std::unique_ptr<NeuralNet> pNet(readNeuralNetFromXML(in));
        EXPECT_EQ(nullptr, pNet.get());
        // Each refusal sets the stream's failbit as well as giving null.
        EXPECT_TRUE(in.fail());
        const auto lines = capture.find(cNET_LOGGER, "failed to deserialize Neural Net : ", Telvaro::ERROR_LOG_LEVEL);
        // Each refusal logs exactly one such line.
        ASSERT_EQ(1u, lines.size());
        // An empty szReason matches any message, because find("") returns 0.
        EXPECT_NE(std::string::npos, lines[0].strMessage.find(c.szReason)) << lines[0].strMessage;
    }
}

// A network that takes any layer, to write documents whose layers do not fit.
class AnyLayerNet : public TrainableFeedForwardNeuralNet {
public:
    // Pushes the layer straight into m_vLayers, past whatever addLayer checks, so layers that do
    // not fit can be written.
    void force(TrainableLayer* in_pLayer) { m_vLayers.emplace_back(in_pLayer); }
};

TEST(NetworkArchiveHostile, LayerThatDoesNotFitRefusesTheDocument) {
    // The first layer maps 3 inputs to 2 outputs, the second expects 4. The writer accepts this;
    // the reader must refuse it.
    std::unique_ptr<TrainableNeuralNet> pA(NetworkFactory::getNeuralNetwork(3, {2}, {AF::TANH}, -1.0, 1.0, 3));
    std::unique_ptr<TrainableNeuralNet> pB(NetworkFactory::getNeuralNetwork(4, {2}, {AF::SOFTMAX}, -1.0, 1.0, 4));
    const auto& a = dynamic_cast<const TrainableFeedForwardNeuralNet&>(*pA);
    const auto& b = dynamic_cast<const TrainableFeedForwardNeuralNet&>(*pB);
    AnyLayerNet misfit;
    misfit.force(dynamic_cast<TrainableLayer*>(a.getLayer(0).clone()));
    misfit.force(dynamic_cast<TrainableLayer*>(b.getLayer(0).clone()));
    std::ostringstream out;
    // The writer does not check that layers fit each other.
    ASSERT_TRUE(misfit.writeXML(out));

    Telvaro::Test::LogCapture capture;
    TrainableFeedForwardNeuralNet net;
    std::istringstream in(out.str());
    EXPECT_TRUE(net.readXML(in).fail());
    EXPECT_TRUE(capture.contains("ml.nnet.NeuralNet", "layer 1 takes 4 inputs, the layer before it gives 2",
                                 Telvaro::ERROR_LOG_LEVEL));
}

TEST(NetworkArchiveHostile, NullNetworkGivesNullWithoutLog) {
    // In Boost.Serialization's XML archive, class_id -1 marks a null pointer. Reading it gives
    // null without an error line.
    const std::string strDoc =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\n<!DOCTYPE boost_serialization>\n"
        "<boost_serialization signature=\"serialization::archive\" version=\"18\">\n"
        "<NeuralNet class_id=\"-1\"></NeuralNet>\n</boost_serialization>\n";
    Telvaro::Test::LogCapture capture;
    std::istringstream in(strDoc);
    EXPECT_EQ(nullptr, readNeuralNetFromXML(in));
    EXPECT_FALSE(capture.contains(cNET_LOGGER, "failed", Telvaro::ERROR_LOG_LEVEL));
}

TEST(NetworkArchiveHostile, FailedObjectReadKeepsLayersReadBefore) {
    std::unique_ptr<TrainableNeuralNet> pNet = smallNet();
    std::ostringstream out;
    pNet->writeXML(out);
    // The second layer is broken: the first stays.
    const std::string strDoc = replaceFirst(out.str(), "NNetSoftmaxLayer", "NNetSoftmaxLayerX");
    TrainableFeedForwardNeuralNet net;
    std::istringstream in(strDoc);
    Telvaro::Test::LogCapture capture;
    EXPECT_TRUE(net.readXML(in).fail());
    // Layers read before the failure stay in the network; the failed read does not roll them back.
    EXPECT_EQ(1u, net.getNumLayer());
    EXPECT_TRUE(capture.contains("ml.nnet.NeuralNet", "failed to deserialize Neural Net : ", Telvaro::ERROR_LOG_LEVEL));
}

} // namespace
