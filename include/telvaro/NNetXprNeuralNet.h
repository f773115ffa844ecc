// The expression function "neuralnet": "neuralnet<Filename = "x.net">(v)"
// propagates the vector v through the network stored in the file, whose
// name is resolved by the evaluator's file system (the tone package).  The
// node reads its network when configured and keeps it until the next
// configuration; one thread at a time.
#ifndef TELVARO_NNETXPRNEURALNET_H
#define TELVARO_NNETXPRNEURALNET_H

#include <telvaro/CloneableObjPtr.h>
#include <telvaro/MemAllocator.h>
#include <telvaro/NNetNeuralNet.h>

#include <mathxpr/MathXprUserFunction.h>

#include <string>
#include <vector>

namespace Telvaro {

class XprNeuralNet : public Math::Xpr::FunctionAdaptor {
public:
    XprNeuralNet() {}
    XprNeuralNet(const XprNeuralNet& in_other) : Object(), Resettable(), Math::Xpr::FunctionAdaptor(), m_pNeuralNet(in_other.m_pNeuralNet) {}
    XprNeuralNet& operator=(const XprNeuralNet& in_other) {
        m_pNeuralNet = in_other.m_pNeuralNet;
        return *this;
    }
    ~XprNeuralNet() override {}

    bool reset() override { return true; }
    const char* getFunctionName() const override { return "neuralnet"; }
    // The network's output for the argument "x" into *out_pResult.
    bool calculate(const Math::Xpr::ArgumentValueMap& in_mapArguments, LimitedObjPtr<Math::DoubleVector> out_pResult) override;
    // Appends "x".
    void getArgumentNames(std::vector<std::string>& io_vNames) override { io_vNames.push_back("x"); }
    // Appends "Filename".
    void getParameterNames(std::vector<std::string>& io_vNames) override { io_vNames.push_back("Filename"); }
    // Reads the network named by "Filename" through in_hFileSystem.  Refused
    // (false, network kept): no parameter, no file system, an absolute name
    // or one holding "..", a file that does not open.  A file that opens but
    // holds no network leaves the node without one.
    bool configure(const ROConfiguration& in_config, const TSHandle<VirtualFileSystem>& in_hFileSystem) override;

    bool hasNeuralNet() const { return !m_pNeuralNet.isNull(); }

    TELVARO_CLASS_MEM_ALLOCATOR("XprNeuralNet")

private:
    CloneableObjPtr<NeuralNetwork::NeuralNet> m_pNeuralNet;
};

} // namespace Telvaro

#endif
