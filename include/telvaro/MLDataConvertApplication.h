// The conversion tool: builds a pattern source from a data-generator file,
// writes its patterns as a binary or vector text file, or (with "test")
// reads a converted file back through a second data-generator file and
// compares it pattern by pattern with the source.
//
//   voxmantle-data-convert --datagen-config gen.xml --input-file in.vec
//                          --output-type binary --output-file out.bin
//   voxmantle-data-convert --test --datagen-config gen.xml --input-file in.vec
//                          --output-datagen-config bin.xml --output-file out.bin
//
// runProgram is the whole program: start-up, run and exit status (0 on
// success; 1, with the usage on standard error, when the command line is
// refused or the run fails).
#ifndef TELVARO_MLDATACONVERTAPPLICATION_H
#define TELVARO_MLDATACONVERTAPPLICATION_H

#include <telvaro/ApplicationImpl.h>
#include <telvaro/CountedObjPtr.h>
#include <telvaro/MLDataGenerator.h>

#include <ostream>
#include <string>

namespace Telvaro {
namespace MachineLearning {

class DataConvertApplication : public ApplicationImpl {
public:
    DataConvertApplication(Logger& in_logger, const char* in_szName);
    explicit DataConvertApplication(const char* in_szName);
    ~DataConvertApplication() override;

    bool run() override;
    void writeUsage(std::ostream& out) const override;
    bool processCmdlineVarsMap(const boost::program_options::variables_map& in_vm) override;
    // Reads a generator from a data-generator file into the source slot
    // and names its input file.
    virtual bool createDataGenFromConfig(const char* in_szConfigFile, const char* in_szInputFile);
    bool test();

    static int runProgram(int in_argc, char** in_argv);

private:
    void construct();

    std::string m_strInputFile;
    std::string m_strOutputFile;
    std::string m_strDataGenConfig;
    std::string m_strOutputDataGenConfig;
    std::string m_strOutputType;
    bool m_bTest;
    CountedObjPtr<FileDataWriter> m_pOutputDataWriter;
    CountedObjPtr<DataGenerator> m_pInputDataGen;
    CountedObjPtr<DataGenerator> m_pOutputDataGen;
};

} // namespace MachineLearning
} // namespace Telvaro

#endif
