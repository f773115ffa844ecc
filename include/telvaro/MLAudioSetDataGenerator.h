// The audio-set data generators: the patterns of the annotated WAV files
// named by an audio-set list, file after file (see MLFileSetDataGenerator.h
// for passes, skipping and the two storage strategies).
//
//   AudioSetDataGenerator               AudioFileDataGenerator per file, all kept
//   LowMemoryAudioSetDataGenerator      one AudioFileDataGenerator, file by file
//   LowMemoryVadAudioSetDataGenerator   one VadAudioFileDataGenerator, file by file
//
// Each is configured with an AudioFileDataGenerator::Config inside its own
// record.  Export keys "MLAudioSetDataGenerator",
// "MLLowMemoryAudioSetDataGenerator", "MLLowMemoryVadAudioSetDataGenerator"
// and their records "MLAudioSetDataGeneratorConfig",
// "MLLowMemoryAudioSetDataGeneratorConfig" and
// "MLLowMemoryVadAudioSetDataGeneratorConfig".
#ifndef TELVARO_MLAUDIOSETDATAGENERATOR_H
#define TELVARO_MLAUDIOSETDATAGENERATOR_H

#include <telvaro/MLAudioFileDataGenerator.h>
#include <telvaro/MLFileSetDataGenerator.h>
#include <telvaro/MLVadAudioFileDataGenerator.h>

namespace Telvaro {
namespace MachineLearning {

typedef FileSetDataGenerator<AudioFileDataGenerator, FileSetDataGeneratorNoT> AudioSetDataGeneratorBase;
typedef FileSetDataGenerator<AudioFileDataGenerator, LowMemoryFileSetDataGeneratorNoT>
    LowMemoryAudioSetDataGeneratorBase;
typedef FileSetDataGenerator<VadAudioFileDataGenerator, LowMemoryFileSetDataGeneratorNoT>
    LowMemoryVadAudioSetDataGeneratorBase;

class AudioSetDataGenerator : public AudioSetDataGeneratorBase {
public:
    AudioSetDataGenerator() {}
    ~AudioSetDataGenerator() override {}
};

class LowMemoryAudioSetDataGenerator : public LowMemoryAudioSetDataGeneratorBase {
public:
    LowMemoryAudioSetDataGenerator() {}
    ~LowMemoryAudioSetDataGenerator() override {}
};

class LowMemoryVadAudioSetDataGenerator : public LowMemoryVadAudioSetDataGeneratorBase {
public:
    LowMemoryVadAudioSetDataGenerator() {}
    ~LowMemoryVadAudioSetDataGenerator() override {}
};

} // namespace MachineLearning
} // namespace Telvaro

BOOST_CLASS_EXPORT_KEY2(Telvaro::MachineLearning::AudioSetDataGeneratorBase::Config, "MLAudioSetDataGeneratorConfig")
BOOST_CLASS_EXPORT_KEY2(Telvaro::MachineLearning::AudioSetDataGenerator, "MLAudioSetDataGenerator")
BOOST_CLASS_EXPORT_KEY2(Telvaro::MachineLearning::LowMemoryAudioSetDataGeneratorBase::Config,
                        "MLLowMemoryAudioSetDataGeneratorConfig")
BOOST_CLASS_EXPORT_KEY2(Telvaro::MachineLearning::LowMemoryAudioSetDataGenerator, "MLLowMemoryAudioSetDataGenerator")
BOOST_CLASS_EXPORT_KEY2(Telvaro::MachineLearning::LowMemoryVadAudioSetDataGeneratorBase::Config,
                        "MLLowMemoryVadAudioSetDataGeneratorConfig")
BOOST_CLASS_EXPORT_KEY2(Telvaro::MachineLearning::LowMemoryVadAudioSetDataGenerator,
                        "MLLowMemoryVadAudioSetDataGenerator")

#endif
