// The trainer tool: reads a trainer configuration archive (network
// topology, trainer type and that trainer's settings), takes a new network
// from the topology or an existing network file, builds the training (and
// optional validation) pattern source, trains and writes the network file.
//
//   voxmantle-nnet-train --trainer-config trainer.xml --data-gen-config gen.xml
//                        --data-gen-filename train.vec --output-neural-net out.net
//   voxmantle-nnet-train --dump-default-trainer-config   (templates on stdout)
//
// The configuration archive holds one element "myConfig" with
// "m_networkTopology", "m_eTrainerType" and "m_trainerConfig".
// runProgram is the whole program: exit status 0 on success, 1 (with the
// usage on standard error for a refused command line) otherwise.
#ifndef TELVARO_NNETTRAINERAPPLICATION_H
#define TELVARO_NNETTRAINERAPPLICATION_H

#include <telvaro/NNetApplicationImpl.h>
#include <telvaro/NNetNetworkFactory.h>
#include <telvaro/NNetTrainer.h>

#include <boost/serialization/export.hpp>
#include <boost/serialization/split_member.hpp>

#include <cstdint>
#include <istream>
#include <memory>
#include <ostream>
#include <string>

namespace Telvaro {
namespace NeuralNetwork {

class TrainerApplication : public virtual Application, public NNetApplicationImpl {
public:
    class Config {
    public:
        Config() : m_eTrainerType(Trainer::BACKPROPAGATION) {}
        virtual ~Config() {}
        template <class Archive>
        void save(Archive& ar, const unsigned int in_uiVersion) const;
        template <class Archive>
        void load(Archive& ar, const unsigned int in_uiVersion);
        BOOST_SERIALIZATION_SPLIT_MEMBER()

        NetworkFactory::Topology m_networkTopology;
        Trainer::TrainerType m_eTrainerType;
        // Of the derived type m_eTrainerType names; null before reading.
        std::unique_ptr<TrainerImpl::Config> m_pTrainerConfig;
    };

    // The most neurons per layer (and inputs) and weights a topology may
    // ask the factory for.
    static const std::uint64_t cMAX_LAYER_SIZE = 1u << 16;
    static const std::uint64_t cMAX_WEIGHTS = 1u << 24;

    explicit TrainerApplication(const char* in_szName);
    ~TrainerApplication() override;

    bool run() override;
    void writeUsage(std::ostream& out) const override;
    bool processCmdlineVarsMap(const boost::program_options::variables_map& in_vm) override;

    virtual bool dumpDefaultTrainerConfig();
    virtual CountedObjPtr<Trainer> createTrainerFromConfig(const Config& in_config);
    virtual Handle<TrainableNeuralNet> createNeuralNetFromConfig(const Config& in_config);

    // The configuration archive under "myConfig": false with the reason.
    static bool readTrainerConfig(std::istream& in, Config& out_config, std::string& out_strError);
    static bool writeTrainerConfig(std::ostream& out, const Config& in_config, std::string& out_strError);
    // Sizes the factory may build; false with the reason.
    static bool checkTopology(const NetworkFactory::Topology& in_topology, std::string& out_strError);

    static int runProgram(int in_argc, char** in_argv);
    // A new default configuration of the trainer type (null for another value).
    static TrainerImpl::Config* newTrainerConfig(Trainer::TrainerType in_eType);

private:
    bool m_bDump;
    std::int64_t m_lFixedSeed;
    std::string m_strTrainerConfig;
    std::string m_strDataGenConfig;
    std::string m_strDataGenFilename;
    std::string m_strInputNeuralNet;
    std::string m_strOutputNeuralNet;
    std::string m_strScalingConfig;
};

} // namespace NeuralNetwork
} // namespace Telvaro

BOOST_CLASS_EXPORT_KEY2(Telvaro::NeuralNetwork::TrainerApplication::Config, "NNetTrainerApplicationConfig")

#endif
