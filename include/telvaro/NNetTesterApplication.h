// The tester tool: loads a network file, builds a pattern source from a
// data-generator file and logs the statistics of the network over it (the
// error functions chosen by switches, the classification counts with
// "classification-error").
//
//   voxmantle-nnet-test --data-gen-config gen.xml --data-gen-filename test.vec
//                       --input-neural-net net.xml --mean-square-error --classification-error
//
// runProgram is the whole program: exit status 0 on success, 1 (with the
// usage on standard error for a refused command line) otherwise.
#ifndef TELVARO_NNETTESTERAPPLICATION_H
#define TELVARO_NNETTESTERAPPLICATION_H

#include <telvaro/NNetApplicationImpl.h>
#include <telvaro/NNetNeuralNet.h>
#include <telvaro/NNetTester.h>

#include <string>

namespace Telvaro {
namespace NeuralNetwork {

class TesterApplication : public virtual Application, public NNetApplicationImpl {
public:
    explicit TesterApplication(const char* in_szProgramName);
    ~TesterApplication() override;

    bool run() override;
    void writeUsage(std::ostream& out) const override;
    bool processCmdlineVarsMap(const boost::program_options::variables_map& in_vm) override;
    virtual CountedObjPtr<NeuralNet> createNeuralNetFromConfig();

    const CountedObjPtr<TesterStats>& getStats() const { return m_pStats; }

    static int runProgram(int in_argc, char** in_argv);

private:
    std::string m_strDataGenConfig;
    std::string m_strDataGenFilename;
    std::string m_strInputNeuralNet;
    CountedObjPtr<TesterStats> m_pStats;
    bool m_bPrintError;
};

} // namespace NeuralNetwork
} // namespace Telvaro

#endif
