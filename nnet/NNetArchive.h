// Archive names and helpers shared by the sources of the network library
// (internal).
//
// Boost 1.74's XML end-tag check reads the expected element name at the
// index given by the length of the tag found in the input, so every name
// handed to an archive sits in a buffer of cNAME_BUFFER bytes, and a
// document is read only after checkNetworkDocument has found that each of
// its tags is one of the names below.
#ifndef TELVARO_NNET_NNETARCHIVE_H
#define TELVARO_NNET_NNETARCHIVE_H

#include <telvaro/NNetNeuron.h>

#include <boost/serialization/collection_size_type.hpp>
#include <boost/serialization/item_version_type.hpp>
#include <boost/serialization/level.hpp>
#include <boost/serialization/nvp.hpp>
#include <boost/serialization/split_member.hpp>
#include <boost/serialization/tracking.hpp>

#include <telvaro/Object.h>

#include <cstddef>
#include <sstream>
#include <string>
#include <vector>

namespace Telvaro {
namespace NeuralNetwork {
namespace ArchiveName {

constexpr std::size_t cNAME_BUFFER = 64;
typedef char Name[cNAME_BUFFER];

extern const Name cNEURAL_NET;     // "NeuralNet"
extern const Name cIMPL_BASE;      // "ImplBase"
extern const Name cCOUNT;          // "count"
extern const Name cITEM_VERSION;   // "item_version"
extern const Name cITEM;           // "item"
extern const Name cLAYER;          // "m_Layer"
extern const Name cNUM_INPUT;      // "m_uiNumInput"
extern const Name cNEURONS;        // "m_vNeurons"
extern const Name cLAYER_IMPL;     // "LayerImpl"
extern const Name cBIAS;           // "dBias"
extern const Name cWEIGHTS;        // "vWeights"
extern const Name cM_BIAS;         // "m_dBias"
extern const Name cM_WEIGHTS;      // "m_vWeights"

// The most layers and neurons per layer a document may declare: far above
// any network the tools train, far below what would exhaust the memory.
constexpr std::size_t cMAX_LAYERS = 1024;
constexpr std::size_t cMAX_NEURONS = 1 << 16;
// The most bytes a network document may have.
constexpr std::size_t cMAX_DOCUMENT_BYTES = 64u << 20;

// Every tag of the document is one the network archive writes and no
// object is referred to a second time; false with the reason otherwise.
bool checkNetworkDocument(const std::string& in_strXml, std::string& out_strError);

} // namespace ArchiveName

// The neurons of a layer in the archive's collection form ("count",
// "item_version", one "item" each).  Loading appends items as they are read:
// the stored count sizes nothing in advance and is checked against the
// items actually there.
template <class NeuronT>
struct NeuronList {
    std::vector<NeuronT>& m_v;

    template <class Archive>
    void save(Archive& ar, const unsigned int) const {
        const boost::serialization::collection_size_type count(m_v.size());
        ar << boost::serialization::make_nvp(ArchiveName::cCOUNT, count);
        const boost::serialization::item_version_type itemVersion(0);
        ar << boost::serialization::make_nvp(ArchiveName::cITEM_VERSION, itemVersion);
        for (const NeuronT& n : m_v) ar << boost::serialization::make_nvp(ArchiveName::cITEM, n);
    }
    template <class Archive>
    void load(Archive& ar, const unsigned int);
    template <class Archive>
    void serialize(Archive& ar, const unsigned int in_uiVersion) {
        boost::serialization::split_member(ar, *this, in_uiVersion);
    }
};

template <class Act>
template <class Archive>
void Neuron<Act>::serialize(Archive& ar, const unsigned int) {
    ar& boost::serialization::make_nvp(ArchiveName::cM_BIAS, m_dBias);
    ar& boost::serialization::make_nvp(ArchiveName::cM_WEIGHTS, m_vWeights);
}

template <class Act>
template <class Archive>
void TrainableNeuron<Act>::serialize(Archive& ar, const unsigned int) {
    ar& boost::serialization::make_nvp(ArchiveName::cBIAS, this->bias());
    ar& boost::serialization::make_nvp(ArchiveName::cWEIGHTS, this->weights());
}

template <class NeuronT>
template <class Archive>
void NeuronList<NeuronT>::load(Archive& ar, const unsigned int) {
    boost::serialization::collection_size_type count(0);
    ar >> boost::serialization::make_nvp(ArchiveName::cCOUNT, count);
    boost::serialization::item_version_type itemVersion(0);
    ar >> boost::serialization::make_nvp(ArchiveName::cITEM_VERSION, itemVersion);
    if (static_cast<std::size_t>(count) > ArchiveName::cMAX_NEURONS) {
        std::ostringstream oss;
        oss << "a list of " << static_cast<std::size_t>(count) << " items (at most " << ArchiveName::cMAX_NEURONS
            << ")";
        throw ExceptionWithMsg(oss.str().c_str());
    }
    // Appended as they are read: a count above the items present fails at
    // the first missing one, having built only those there.
    std::vector<NeuronT> v;
    for (std::size_t i = 0; i < static_cast<std::size_t>(count); ++i) {
        NeuronT item;
        ar >> boost::serialization::make_nvp(ArchiveName::cITEM, item);
        v.push_back(item);
    }
    m_v.swap(v);
}

} // namespace NeuralNetwork
} // namespace Telvaro

namespace boost {
namespace serialization {
template <class N>
struct implementation_level<Telvaro::NeuralNetwork::NeuronList<N> > {
    typedef mpl::integral_c_tag tag;
    typedef mpl::int_<object_serializable> type;
    BOOST_STATIC_CONSTANT(int, value = object_serializable);
};
template <class N>
struct tracking_level<Telvaro::NeuralNetwork::NeuronList<N> > {
    typedef mpl::integral_c_tag tag;
    typedef mpl::int_<track_never> type;
    BOOST_STATIC_CONSTANT(int, value = track_never);
};
} // namespace serialization
} // namespace boost

#endif
