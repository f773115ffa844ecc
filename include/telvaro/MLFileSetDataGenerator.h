// The patterns of many data files as one data generator.
//
// The data file of a file-set generator is an audio-set list file
// (AudioSetParser): setCurrentFilename takes the list, and a pass
// (gotoStart, then generateNext until false) gives the patterns of the
// first usable listed file, then those of the next, in list order.  Each
// file is read by a per-file generator of one class, built by the file-set
// generator and configured from its own configuration record.
//
// Two storage strategies share the frame (FileSetDataGeneratorImpl):
//   FileSetDataGeneratorNoT           keeps one prepared per-file generator
//                                     per usable file, made when the list is
//                                     given; a pass only rewinds them;
//   LowMemoryFileSetDataGeneratorNoT  keeps one per-file generator and points
//                                     it at each listed file in turn during
//                                     every pass.
// FileSetDataGenerator<Generator, Base> binds the frame to a per-file class
// and a strategy and adds the record (one element "m_dataGenConfig" holding
// the per-file generator's Config).
//
// Every per-file generator shares the counted members of the record (the
// feature computer of the audio generators): only the current one runs.
// Not locked; one thread at a time.
#ifndef TELVARO_MLFILESETDATAGENERATOR_H
#define TELVARO_MLFILESETDATAGENERATOR_H

#include <telvaro/AudioSetParser.h>
#include <telvaro/CachedLLLogger.h>
#include <telvaro/CountedObjPtr.h>
#include <telvaro/Logger.h>
#include <telvaro/MLDataGenerator.h>
#include <telvaro/ObjectWithLogger.h>

#include <boost/serialization/base_object.hpp>
#include <boost/serialization/nvp.hpp>

#include <cstddef>
#include <vector>

namespace Telvaro {
namespace MachineLearning {

typedef CountedObjPtr<FileDataGenerator> FileDataGeneratorPtr;

class FileSetDataGeneratorIf : public virtual DataGeneratorWithConfig,
                               public virtual FileDataGenerator,
                               public virtual MultiPassDataGenerator {
public:
    ~FileSetDataGeneratorIf() override {}
    // The per-file generator of the current file; null when none is current.
    virtual FileDataGenerator* getCurrentDataGenerator() = 0;
};

class FileSetDataGeneratorImpl : public virtual FileSetDataGeneratorIf, public ObjectWithLogger<CachedLLLogger> {
public:
    FileSetDataGeneratorImpl();
    ~FileSetDataGeneratorImpl() override;
    FileSetDataGeneratorImpl(const FileSetDataGeneratorImpl&) = delete;
    FileSetDataGeneratorImpl& operator=(const FileSetDataGeneratorImpl&) = delete;

    using DataGeneratorWithConfig::configure;
    // A new per-file generator, owned by the caller.
    virtual FileDataGenerator* getNewTemplateDataGenerator() = 0;
    // Configures one per-file generator from this generator's record.
    virtual bool configure(FileDataGeneratorPtr in_pGenerator) = 0;
    virtual FileDataGenerator* getFirstDataGenerator() = 0;
    virtual FileDataGenerator* getNextDataGenerator() = 0;

    bool gotoStart() override;
    bool generateNext() override;
    // The current per-file generator's answers; false when none is current.
    bool getInput(DoubleVector& out_vInput) override;
    bool getTarget(DoubleVector& out_vTarget) override;
    std::ostream& dumpStatus(std::ostream& os) override;
    // The list file last opened.
    const char* getCurrentFilename() const override;
    FileDataGenerator* getCurrentDataGenerator() override { return m_pCurrentGenerator; }

    // The summary logger ("...FileSetDataGenerator.summary"): file progress.
    static CachedLLLogger& getSumLogger();

protected:
    // Gives the entity to a per-file generator through whichever of the two
    // interfaces it has; true when it has neither.
    static bool handEntityTo(FileDataGenerator& io_generator, const ResettableHandle& in_hEntity);

    Audio::AudioSetParser m_audioSetParser;
    ResettableHandle m_pEntityToReset;
    FileDataGenerator* m_pCurrentGenerator;
};

// Keeps every prepared per-file generator.
class FileSetDataGeneratorNoT : public FileSetDataGeneratorImpl,
                                public virtual FileDataGenerator,
                                public virtual MultiPassDataGenerator {
public:
    FileSetDataGeneratorNoT();
    ~FileSetDataGeneratorNoT() override;

    // Reads the list and prepares one per-file generator per usable file
    // (added after those of an earlier list).  False when the list cannot
    // be read or names no file.
    bool setCurrentFilename(const char* in_szFilename) override;
    bool atEnd() const override;
    FileDataGenerator* getFirstDataGenerator() override;
    FileDataGenerator* getNextDataGenerator() override;
    bool setEntityToReset(ResettableHandle in_hEntity) override;

    std::size_t getNbDataGenerators() const { return m_vDataGenerators.size(); }

protected:
    std::vector<FileDataGeneratorPtr> m_vDataGenerators;
    // Index of the current per-file generator; the size once a pass ran
    // past the last (an index, so that adding generators never invalidates it).
    std::size_t m_itCurrentDataGenerator;
};

// One per-file generator, pointed at each listed file in turn.
class LowMemoryFileSetDataGeneratorNoT : public FileSetDataGeneratorImpl,
                                         public virtual FileDataGenerator,
                                         public virtual MultiPassDataGenerator {
public:
    LowMemoryFileSetDataGeneratorNoT();
    ~LowMemoryFileSetDataGeneratorNoT() override;

    // Reads the list and configures the single per-file generator; no
    // listed file is opened here.
    bool setCurrentFilename(const char* in_szFilename) override;
    bool atEnd() const override;
    FileDataGenerator* getFirstDataGenerator() override;
    FileDataGenerator* getNextDataGenerator() override;
    bool setEntityToReset(ResettableHandle in_hEntity) override;
    // Points the per-file generator at the next listed file it accepts.
    bool goToNextValidFilename();

protected:
    FileDataGeneratorPtr m_pDataGenerator;
    bool m_bEndOfFileSet;
    // The pass skipped listed files that are there but could not be opened:
    // its end is a failure (atEnd() false), not the end of the set.
    bool m_bFilesUnread = false;
};

template <class Generator, class Base>
class FileSetDataGenerator : public virtual FileSetDataGeneratorIf, public Base {
public:
    class Config : public DataGeneratorWithConfig::Config {
    public:
        Config() {}
        Config(const Config& in_other)
            : Object(), DataGeneratorWithConfig::Config(), m_dataGenConfig(in_other.m_dataGenConfig) {}
        Config& operator=(const Config& in_other) {
            m_dataGenConfig = in_other.m_dataGenConfig;
            return *this;
        }
        ~Config() override {}

        template <class Archive>
        void serialize(Archive& ar, const unsigned int) {
            static const char cNAME[64] = "m_dataGenConfig";
            ar& boost::serialization::make_nvp(cNAME, m_dataGenConfig);
        }

        typename Generator::Config m_dataGenConfig;
    };

    FileSetDataGenerator() { this->m_pConfig = &m_config; }
    ~FileSetDataGenerator() override {}

    // Takes a record of this very class (false otherwise, nothing changed);
    // per-file generators prepared already keep their configuration.
    bool configure(const DataGeneratorWithConfig::Config& in_config) override {
        TELVARO_TRACE_SCOPE(this->m_logger, "FileSetDataGenerator::configure");
        const Config* pConfig = dynamic_cast<const Config*>(&in_config);
        if (!pConfig) return false;
        m_config.m_dataGenConfig = pConfig->m_dataGenConfig;
        return true;
    }

    bool configure(FileDataGeneratorPtr in_pGenerator) override {
        if (in_pGenerator.isNull()) return true;
        DataGeneratorWithConfig* pConfigurable = dynamic_cast<DataGeneratorWithConfig*>(in_pGenerator.get());
        if (!pConfigurable) return true;
        if (pConfigurable->configure(m_config.m_dataGenConfig)) return true;
        TELVARO_LOG_ERROR(this->m_logger, "Could not configure FileDataGenerator with the configuration provided to "
                                          "FileSetDataGenerator. File "
                                              << in_pGenerator->getCurrentFilename() << " will be skipped.");
        return false;
    }

    FileDataGenerator* getNewTemplateDataGenerator() override { return new Generator(); }

    const Config& getConfig() const { return m_config; }

    template <class Archive>
    void serialize(Archive& ar, const unsigned int) {
        static const char cNAME[64] = "DataGeneratorWithConfig";
        ar& boost::serialization::make_nvp(cNAME, boost::serialization::base_object<DataGeneratorWithConfig>(*this));
    }

protected:
    Config m_config;
};

} // namespace MachineLearning
} // namespace Telvaro

#endif
