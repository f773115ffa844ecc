// Export keys and base relations of the audio-set data generators.
#include <telvaro/MLAudioSetDataGenerator.h>

#include <telvaro/Logger.h>

#include <boost/archive/polymorphic_iarchive.hpp>
#include <boost/archive/polymorphic_oarchive.hpp>
#include <boost/serialization/void_cast.hpp>

// Registers the audio-set data generators and their configs with Boost serialization, so the
// polymorphic archives can save and restore them through pointers to their base types. A static
// object's constructor records each derived-to-base relation at load time. The export-implement
// lines at the end bind each exported class to its key. A new generator type needs both a relation
// here and an export line.
TELVARO_FILE_SCOPE_CACHED_LOGGER("voxmantle.ml.generator.AudioSetDataGenerator")

namespace Telvaro {
namespace MachineLearning {

namespace {
// The voice-activity class's own source unit logger.
[[maybe_unused]] AceCleanupCachedLLLogger* const s_pVadLogger =
    new AceCleanupCachedLLLogger("voxmantle.ml.generator.VadAudioSetDataGenerator");

// Runs once during static initialisation, before main, so the relations exist before any archive
// is read or written.
struct RegisterBases {
    RegisterBases() {
        using boost::serialization::void_cast_register;
        // Each config is linked to the common config base. Each generator is linked to both
        // DataGeneratorWithConfig and DataGenerator, so a pointer saved as either base can be
        // restored as the concrete class.
        void_cast_register<AudioSetDataGeneratorBase::Config, DataGeneratorWithConfig::Config>();
        void_cast_register<AudioSetDataGenerator, DataGeneratorWithConfig>();
        void_cast_register<AudioSetDataGenerator, DataGenerator>();
        void_cast_register<LowMemoryAudioSetDataGeneratorBase::Config, DataGeneratorWithConfig::Config>();
        void_cast_register<LowMemoryAudioSetDataGenerator, DataGeneratorWithConfig>();
        void_cast_register<LowMemoryAudioSetDataGenerator, DataGenerator>();
        void_cast_register<LowMemoryVadAudioSetDataGeneratorBase::Config, DataGeneratorWithConfig::Config>();
        void_cast_register<LowMemoryVadAudioSetDataGenerator, DataGeneratorWithConfig>();
        void_cast_register<LowMemoryVadAudioSetDataGenerator, DataGenerator>();
    }
} s_registerBases;
} // namespace

} // namespace MachineLearning
} // namespace Telvaro

BOOST_CLASS_EXPORT_IMPLEMENT(Telvaro::MachineLearning::AudioSetDataGeneratorBase::Config)
BOOST_CLASS_EXPORT_IMPLEMENT(Telvaro::MachineLearning::AudioSetDataGenerator)
BOOST_CLASS_EXPORT_IMPLEMENT(Telvaro::MachineLearning::LowMemoryAudioSetDataGeneratorBase::Config)
BOOST_CLASS_EXPORT_IMPLEMENT(Telvaro::MachineLearning::LowMemoryAudioSetDataGenerator)
BOOST_CLASS_EXPORT_IMPLEMENT(Telvaro::MachineLearning::LowMemoryVadAudioSetDataGeneratorBase::Config)
BOOST_CLASS_EXPORT_IMPLEMENT(Telvaro::MachineLearning::LowMemoryVadAudioSetDataGenerator)
