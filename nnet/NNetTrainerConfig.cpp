// The trainer configuration record of the trainer tool and its archive
// form (the polymorphic archives only).
#include "NNetArchive.h"

#include <telvaro/NNetBackpropagationTrainer.h>
#include <telvaro/NNetConjugateGradientTrainer.h>
#include <telvaro/NNetRpropTrainer.h>
#include <telvaro/NNetTrainerApplication.h>

#include <boost/archive/polymorphic_iarchive.hpp>
#include <boost/archive/polymorphic_oarchive.hpp>
#include <boost/serialization/export.hpp>
#include <boost/serialization/string.hpp>

namespace {
// These element names also appear in the allowed-element list that the trainer application checks
// documents against before parsing.
typedef Telvaro::NeuralNetwork::ArchiveName::Name Name;
const Name cTOPOLOGY = "m_networkTopology";
const Name cTRAINER_TYPE = "m_eTrainerType";
const Name cTRAINER_CONFIG = "m_trainerConfig";
} // namespace

namespace Telvaro {
namespace NeuralNetwork {

// Returns a new, caller-owned config whose dynamic type matches the trainer type. A value outside
// the three cases returns nullptr.
TrainerImpl::Config* TrainerApplication::newTrainerConfig(Trainer::TrainerType in_eType) {
    switch (in_eType) {
    case Trainer::BACKPROPAGATION: return new BackPropagationTrainer::Config;
    case Trainer::CONJUGATE_GRADIENT: return new ConjugateGradientTrainer::Config;
    case Trainer::RPROP: return new RpropTrainer::Config;
    }
    return nullptr;
}

// The trainer type is written as its string form, not as the enum value. The derived config is
// written under the single name m_trainerConfig. If the stored pointer is null or does not match
// m_eTrainerType, nothing more is written and an exception is thrown.
template <class Archive>
void TrainerApplication::Config::save(Archive& ar, const unsigned int) const {
    ar << boost::serialization::make_nvp(cTOPOLOGY, m_networkTopology);
    const std::string strType = Trainer::getTrainerTypeString(m_eTrainerType);
    ar << boost::serialization::make_nvp(cTRAINER_TYPE, strType);
    const TrainerImpl::Config* p = m_pTrainerConfig.get();
    switch (m_eTrainerType) {
    case Trainer::BACKPROPAGATION:
        if (const BackPropagationTrainer::Config* pDerived = dynamic_cast<const BackPropagationTrainer::Config*>(p)) {
            ar << boost::serialization::make_nvp(cTRAINER_CONFIG, *pDerived);
            return;
        }
        break;
    case Trainer::CONJUGATE_GRADIENT:
        if (const ConjugateGradientTrainer::Config* pDerived = dynamic_cast<const ConjugateGradientTrainer::Config*>(p)) {
            ar << boost::serialization::make_nvp(cTRAINER_CONFIG, *pDerived);
            return;
        }
        break;
    case Trainer::RPROP:
        if (const RpropTrainer::Config* pDerived = dynamic_cast<const RpropTrainer::Config*>(p)) {
            ar << boost::serialization::make_nvp(cTRAINER_CONFIG, *pDerived);
            return;
        }
        break;
    }
    throw ExceptionWithMsg("failed to parse m_trainerConfig");
}

template <class Archive>
void TrainerApplication::Config::load(Archive& ar, const unsigned int) {
    ar >> boost::serialization::make_nvp(cTOPOLOGY, m_networkTopology);
    std::string strType;
    ar >> boost::serialization::make_nvp(cTRAINER_TYPE, strType);
    const Fallible<Trainer::TrainerType> type = Trainer::parseTrainerType(strType.c_str());
    if (!type.isValid()) throw ExceptionWithMsg("failed to parse m_eTrainerType");
    m_eTrainerType = type.value();
    // newTrainerConfig returns the derived type named by each case below, so each static_cast
    // matches the object's real type.
    std::unique_ptr<TrainerImpl::Config> p(newTrainerConfig(m_eTrainerType));
    switch (m_eTrainerType) {
    case Trainer::BACKPROPAGATION:
        ar >> boost::serialization::make_nvp(cTRAINER_CONFIG, static_cast<BackPropagationTrainer::Config&>(*p));
        break;
    case Trainer::CONJUGATE_GRADIENT:
        ar >> boost::serialization::make_nvp(cTRAINER_CONFIG, static_cast<ConjugateGradientTrainer::Config&>(*p));
        break;
    case Trainer::RPROP:
        ar >> boost::serialization::make_nvp(cTRAINER_CONFIG, static_cast<RpropTrainer::Config&>(*p));
        break;
    }
    // The new config replaces the old one only after a full load. On a throw, p frees the partial
    // config and the old pointer is kept.
    m_pTrainerConfig = std::move(p);
}

// Only the polymorphic archives are instantiated, so these are the only archive types that can
// save or load this record.
template void TrainerApplication::Config::save(boost::archive::polymorphic_oarchive&, const unsigned int) const;
template void TrainerApplication::Config::load(boost::archive::polymorphic_iarchive&, const unsigned int);

} // namespace NeuralNetwork
} // namespace Telvaro

// Emits the export registration for the record, pairing it with the BOOST_CLASS_EXPORT_KEY that
// such an implementation requires.
BOOST_CLASS_EXPORT_IMPLEMENT(Telvaro::NeuralNetwork::TrainerApplication::Config)
