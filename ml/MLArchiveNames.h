// Element names and string lists for the archives of this library.
//
// Boost 1.74's XML end-tag check reads the expected element name at the
// index given by the length of the tag found in the input.  Every name this
// library hands an archive therefore sits in a buffer of cNAME_BUFFER bytes,
// and documents are read only after checkDocumentTags (MLArchive.h) has
// refused any tag as long as that.
//
// This header names no concrete archive, so a source that includes only it
// and the polymorphic archive headers exports its classes for the
// polymorphic archives alone.
#ifndef TELVARO_ML_MLARCHIVENAMES_H
#define TELVARO_ML_MLARCHIVENAMES_H

#include <boost/serialization/collection_size_type.hpp>
#include <boost/serialization/item_version_type.hpp>
#include <boost/serialization/level.hpp>
#include <boost/serialization/nvp.hpp>
#include <boost/serialization/split_member.hpp>
#include <boost/serialization/string.hpp>
#include <boost/serialization/tracking.hpp>

#include <cstddef>
#include <string>
#include <vector>

namespace Telvaro {
namespace MachineLearning {
namespace Archive {

constexpr std::size_t cNAME_BUFFER = 64;
typedef char Name[cNAME_BUFFER];

extern const Name cCOUNT;
extern const Name cITEM_VERSION;
extern const Name cITEM;

// A list of strings in Boost's sequence form ("count", "item_version", one
// "item" each).  Loading appends items as they are read: the stored count
// never sizes anything in advance.
struct StringList {
    std::vector<std::string>& m_v;

    template <class Archive>
    void save(Archive& ar, const unsigned int) const {
        const boost::serialization::collection_size_type count(m_v.size());
        ar << boost::serialization::make_nvp(cCOUNT, count);
        const boost::serialization::item_version_type itemVersion(0);
        ar << boost::serialization::make_nvp(cITEM_VERSION, itemVersion);
        for (const std::string& str : m_v) ar << boost::serialization::make_nvp(cITEM, str);
    }
    template <class Archive>
    void load(Archive& ar, const unsigned int) {
        boost::serialization::collection_size_type count(0);
        ar >> boost::serialization::make_nvp(cCOUNT, count);
        boost::serialization::item_version_type itemVersion(0);
        ar >> boost::serialization::make_nvp(cITEM_VERSION, itemVersion);
        std::vector<std::string> v;
        for (std::size_t i = 0; i < static_cast<std::size_t>(count); ++i) {
            std::string str;
            ar >> boost::serialization::make_nvp(cITEM, str);
            v.push_back(str);
        }
        m_v.swap(v);
    }
    template <class Archive>
    void serialize(Archive& ar, const unsigned int in_uiVersion) {
        boost::serialization::split_member(ar, *this, in_uiVersion);
    }
};

} // namespace Archive
} // namespace MachineLearning
} // namespace Telvaro

BOOST_CLASS_IMPLEMENTATION(Telvaro::MachineLearning::Archive::StringList, boost::serialization::object_serializable)
BOOST_CLASS_TRACKING(Telvaro::MachineLearning::Archive::StringList, boost::serialization::track_never)

#endif
