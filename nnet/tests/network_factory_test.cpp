// The network factory: reproducible seeded networks, the weight range, the
// refused shapes and the topology record's archive form.
#include <telvaro/NNetNetworkFactory.h>

#include "LogCapture.h"

#include <boost/archive/polymorphic_xml_iarchive.hpp>
#include <boost/archive/polymorphic_xml_oarchive.hpp>

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace Telvaro::NeuralNetwork;
typedef ActivationFunction AF;
const char* const cFACTORY_LOGGER = "voxmantle.ml.nnet.NNetNetworkFactory";

std::string documentOf(const NeuralNet& in_net) {
    std::ostringstream out;
    writeNeuralNetToXML(out, in_net);
    return out.str();
}

// Nets a and b share seed 77 and c uses 78; the XML documents compare every weight the write
// carries, so equal documents mean equal initial weights.
TEST(NetworkFactory, SameSeedSameNetworkAndTheSeedIsLogged) {
    Telvaro::Test::LogCapture capture;
    std::unique_ptr<TrainableNeuralNet> a(NetworkFactory::getNeuralNetwork(4, {3, 2}, {AF::TANH, AF::SOFTMAX}, -0.5, 0.5, 77));
    std::unique_ptr<TrainableNeuralNet> b(NetworkFactory::getNeuralNetwork(4, {3, 2}, {AF::TANH, AF::SOFTMAX}, -0.5, 0.5, 77));
    std::unique_ptr<TrainableNeuralNet> c(NetworkFactory::getNeuralNetwork(4, {3, 2}, {AF::TANH, AF::SOFTMAX}, -0.5, 0.5, 78));
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(documentOf(*a), documentOf(*b));
    EXPECT_NE(documentOf(*a), documentOf(*c));
    // The count is 2 because a and b both log seed 77 into this capture; c's build logs its own
    // line with 78.
    EXPECT_EQ(2u, capture.countExact(cFACTORY_LOGGER, "Seed used for network initialization: 77", Telvaro::INFO_LOG_LEVEL));
    // A negative seed counts as 1.
    std::unique_ptr<TrainableNeuralNet> d(NetworkFactory::getNeuralNetwork(4, {3}, {AF::TANH}, -0.5, 0.5, -5));
    // Net e with seed 1 must match net d with seed -5 document for document.
    std::unique_ptr<TrainableNeuralNet> e(NetworkFactory::getNeuralNetwork(4, {3}, {AF::TANH}, -0.5, 0.5, 1));
    EXPECT_EQ(documentOf(*d), documentOf(*e));
}

TEST(NetworkFactory, ASeedTheGeneratorRefusesBuildsNoNetwork) {
    // The generator's modulus is no seed: the factory stops there instead of
    // drawing weights from an unseeded generator.
    Telvaro::Test::LogCapture capture;
    // The value one lower builds a network, so the refusal sits at this single boundary value.
    EXPECT_EQ(nullptr, NetworkFactory::getNeuralNetwork(4, {3}, {AF::TANH}, -0.5, 0.5, 2147483563L));
    std::unique_ptr<TrainableNeuralNet> p(NetworkFactory::getNeuralNetwork(4, {3}, {AF::TANH}, -0.5, 0.5, 2147483562L));
    EXPECT_TRUE(p);
}

// Every weight and every bias of both layers must fall inside the closed range, whichever order
// the bounds are given in.
TEST(NetworkFactory, WeightsStayInTheRange) {
    struct Case {
        double dMin, dMax;
    };
    // The cases are an ordinary range, the same range with the bounds swapped, and a range of zero
    // width where every value must be exactly 0.5.
    for (const Case& c : {Case{-0.25, 0.75}, Case{0.75, -0.25}, Case{0.5, 0.5}}) {
        std::unique_ptr<TrainableNeuralNet> p(NetworkFactory::getNeuralNetwork(6, {5, 4}, {AF::SIGMOID, AF::LINEAR}, c.dMin, c.dMax, 3));
        ASSERT_TRUE(p);
        const auto& net = dynamic_cast<const TrainableFeedForwardNeuralNet&>(*p);
        // Sorting the bounds makes the swapped case check the same interval, -0.25 to 0.75, as the
        // first case.
        const double lo = std::min(c.dMin, c.dMax), hi = std::max(c.dMin, c.dMax);
        for (unsigned long l = 0; l < net.getNumLayer(); ++l) {
            // Layer 0 is built with sigmoid and layer 1 with linear neurons, so each layer matches
            // exactly one of the two casts.
            const auto* pLayer = dynamic_cast<const LayerImpl<TrainableNeuron<SigmoidActivationImpl> >*>(&net.getLayer(l));
            const auto* pLinear = dynamic_cast<const LayerImpl<TrainableNeuron<LinearActivationImpl> >*>(&net.getLayer(l));
            ASSERT_TRUE(pLayer || pLinear);
            std::vector<double> v;
            if (pLayer) {
                for (const auto& n : pLayer->getNeurons()) {
                    v.insert(v.end(), n.getWeights().begin(), n.getWeights().end());
                    v.push_back(n.getBias());
                }
            } else {
                for (const auto& n : pLinear->getNeurons()) {
                    v.insert(v.end(), n.getWeights().begin(), n.getWeights().end());
                    v.push_back(n.getBias());
                }
            }
            for (double d : v) {
                EXPECT_GE(d, lo);
                EXPECT_LE(d, hi);
            }
        }
    }
}

TEST(NetworkFactory, RefusedShapes) {
    Telvaro::Test::LogCapture capture;
    // Two layer sizes against one activation type are refused before any seeding, which is why no
    // seed line may appear.
    EXPECT_EQ(nullptr, NetworkFactory::getNeuralNetwork(3, {2, 2}, {AF::TANH}, -1, 1, 1));
    EXPECT_TRUE(capture.contains("", "in_vLayerSize.size() == in_vActFn.size()"));
    EXPECT_FALSE(capture.contains(cFACTORY_LOGGER, "Seed used for network initialization: "));
    // A softmax layer before the last and a type above 11 are refused while
    // building, at the layer's turn: the seed line and the lines of the
    // layers before it come first.
    const struct {
        std::vector<unsigned> vSizes;
        std::vector<AF::ActivationFuncType> vTypes;
        const char* szAssertion;
        const char* szLastLayerLine;
    } cases[] = {
        {{2, 2}, {AF::SOFTMAX, AF::TANH}, "(it + 1) == in_vLayerSize.end()", "Creating layer 0 with 2 neuron(s)"},
        {{4, 2, 2}, {AF::TANH, AF::SOFTMAX, AF::SOFTMAX}, "(it + 1) == in_vLayerSize.end()",
         "Creating layer 1 with 2 neuron(s)"},
        {{2}, {static_cast<AF::ActivationFuncType>(12)}, "false", "Creating layer 0 with 2 neuron(s)"},
        {{4, 2}, {AF::TANH, static_cast<AF::ActivationFuncType>(12)}, "false", "Creating layer 1 with 2 neuron(s)"},
    };
    // For each case the events are reduced, in log order, to "seed", each "Creating layer" line
    // and "assertion" for an error-level event carrying the expected assertion text.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.szLastLayerLine);
        capture.clear();
        // For example, the sizes 4, 2, 2 with TANH, SOFTMAX, SOFTMAX create layer 0, log the line
        // for layer 1 and then refuse layer 1 as a softmax that is not last.
        EXPECT_EQ(nullptr, NetworkFactory::getNeuralNetwork(3, c.vSizes, c.vTypes, -1, 1, 21));
        const std::vector<Telvaro::Test::CapturedEvent> v = capture.events();
        std::vector<std::string> vSeen;
        for (const auto& e : v) {
            if (e.strMessage == "Seed used for network initialization: 21") vSeen.push_back("seed");
            if (e.strMessage.find("Creating layer ") == 0) vSeen.push_back(e.strMessage);
            if (e.strMessage.find(c.szAssertion) != std::string::npos && e.level >= Telvaro::ERROR_LOG_LEVEL)
                vSeen.push_back("assertion");
        }
        // At least three entries are needed: the seed, one layer line and the assertion; on
        // failure the whole capture is printed.
        ASSERT_LE(3u, vSeen.size()) << capture.dump();
        EXPECT_EQ("seed", vSeen.front()) << capture.dump();
        // The entry just before the assertion is the refused layer's own creation line, so that
        // line is logged before the check that fails.
        EXPECT_EQ(c.szLastLayerLine, vSeen[vSeen.size() - 2]) << capture.dump();
        EXPECT_EQ("assertion", vSeen.back()) << capture.dump();
    }
    // No sizes and no types is a consistent, empty shape and still yields a network.
    std::unique_ptr<TrainableNeuralNet> pEmpty(NetworkFactory::getNeuralNetwork(3, {}, {}, -1, 1, 1));
    ASSERT_TRUE(pEmpty);
    // A softmax layer is accepted when it is the last one, and it is built as a SoftmaxLayer
    // rather than a plain layer.
    std::unique_ptr<TrainableNeuralNet> pSoftmax(NetworkFactory::getNeuralNetwork(3, {4}, {AF::SOFTMAX}, -1, 1, 1));
    ASSERT_TRUE(pSoftmax);
    EXPECT_NE(nullptr, dynamic_cast<const SoftmaxLayer*>(&dynamic_cast<TrainableFeedForwardNeuralNet&>(*pSoftmax).getLayer(0)));
}

// Writes the topology to an XML string and reads it into a fresh record, handing the document back
// through out_strDoc so callers can search it.
NetworkFactory::Topology roundTrip(const NetworkFactory::Topology& in_t, std::string& out_strDoc) {
    std::ostringstream out;
    {
        // The inner scope ends the output archive before out.str() is taken, so the string holds
        // the closed XML document.
        boost::archive::polymorphic_xml_oarchive ar(out);
        // Writing through the polymorphic base reference makes the record go through the
        // polymorphic archive interface rather than the concrete XML archive type.
        boost::archive::polymorphic_oarchive& oa = ar;
        oa << boost::serialization::make_nvp("t", in_t);
    }
    out_strDoc = out.str();
    NetworkFactory::Topology t;
    // A seed the document does not carry stays at -42 after reading, which is how callers tell a
    // written seed from an omitted one.
    t.m_lSeed = -42;
    std::istringstream in(out_strDoc);
    boost::archive::polymorphic_xml_iarchive ar(in);
    boost::archive::polymorphic_iarchive& ia = ar;
    ia >> boost::serialization::make_nvp("t", t);
    return t;
}

TEST(NetworkFactory, TopologyArchiveCarriesWhatItsTypeNeeds) {
    NetworkFactory::Topology t;
    t.m_uiNumImput = 40;
    t.m_vLayerTopology = {{20, AF::SIGMOID}, {2, AF::SOFTMAX}};
    t.m_dMinWeightValue = -0.1;
    t.m_dMaxWeightValue = 0.2;
    t.m_lSeed = 9;
    struct Case {
        NetworkFactory::InitializationType eType;
        bool bBounds, bSeed;
    };
    // Each case gives whether the weight bounds and whether the seed must appear in the document
    // for that initialization type.
    for (const Case& c : {Case{NetworkFactory::RANDOM, true, false}, Case{NetworkFactory::RANDOM_FIXED_SEED, true, true},
                          Case{NetworkFactory::NGUYEN_WIDROW, false, false}}) {
        t.m_eInitializationType = c.eType;
        std::string strDoc;
        const NetworkFactory::Topology r = roundTrip(t, strDoc);
        SCOPED_TRACE(NetworkFactory::getInitializationTypeString(c.eType));
        EXPECT_EQ(c.bBounds, strDoc.find("m_dMinWeightValue") != std::string::npos);
        EXPECT_EQ(c.bSeed, strDoc.find("m_lSeed") != std::string::npos);
        // The activation type is archived as its name, not as a number.
        EXPECT_NE(std::string::npos, strDoc.find("<m_eActivationFunc>SOFTMAX</m_eActivationFunc>"));
        EXPECT_EQ(40u, r.m_uiNumImput);
        ASSERT_EQ(2u, r.m_vLayerTopology.size());
        EXPECT_EQ(AF::SOFTMAX, r.m_vLayerTopology[1].m_eActivationFunc);
        // The seed comes back as 9 only when it was written; otherwise the preset -42 survives the
        // read.
        EXPECT_EQ(c.bSeed ? 9 : -42, r.m_lSeed);
        std::unique_ptr<TrainableNeuralNet> p(NetworkFactory::getNeuralNetwork(r));
        // The factory builds a network from the record for both random types and returns null for
        // NGUYEN_WIDROW.
        EXPECT_EQ(c.eType != NetworkFactory::NGUYEN_WIDROW, p != nullptr);
    }
    // Parsing ignores case in a full name but does not accept the shortened form "nguyen".
    EXPECT_TRUE(NetworkFactory::parseInitializationType("random_FIXED_seed").first);
    EXPECT_FALSE(NetworkFactory::parseInitializationType("nguyen").first);
    // A value outside the enumeration, here 3, gets the placeholder string instead of a name.
    EXPECT_STREQ("???NetworkFactory_InitializationType???",
                 NetworkFactory::getInitializationTypeString(static_cast<NetworkFactory::InitializationType>(3)));
}

} // namespace
