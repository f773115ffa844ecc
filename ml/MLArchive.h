// Archive helpers shared by the sources of this library.
//
// Boost 1.74's XML end-tag check reads the expected element name at the
// index given by the length of the tag found in the input.  Every name this
// library hands an archive therefore sits in a buffer of cNAME_BUFFER bytes,
// and documents are read only after checkDocumentTags has refused any tag
// as long as that.
#ifndef TELVARO_ML_MLARCHIVE_H
#define TELVARO_ML_MLARCHIVE_H

#include <boost/archive/polymorphic_xml_iarchive.hpp>
#include <boost/serialization/collection_size_type.hpp>
#include <boost/serialization/item_version_type.hpp>
#include <boost/serialization/nvp.hpp>
#include <boost/serialization/string.hpp>

#include <cstddef>
#include <istream>
#include <map>
#include <set>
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

// Every tag of the document is shorter than cNAME_BUFFER; false with the
// reason otherwise.
bool checkDocumentTags(const std::string& in_strXml, std::string& out_strError);

// A polymorphic XML input archive for documents from outside.  It reads the
// header when built but never parses the closing tag (Boost's own archive
// does that in its destructor, where a malformed end of the document ends
// the process), and it checks the class and object numbers of the document
// before Boost indexes its tables with them: a class number must name a
// class already read or the next new one (a new class must not be one
// already known), and object numbers must rise, so that no element can
// refer to an object of another type.  What fails the checks throws
// boost::archive::archive_exception.
class PolymorphicXmlIArchiveNoWindup : public boost::archive::polymorphic_xml_iarchive {
public:
    explicit PolymorphicXmlIArchiveNoWindup(std::istream& in);

private:
    void register_basic_serializer(const boost::archive::detail::basic_iserializer& bis) override;
    // Boost leaves an object it made for a pointer behind when loading the
    // object fails; it is destroyed here.
    const boost::archive::detail::basic_pointer_iserializer* load_pointer(
        void*& t, const boost::archive::detail::basic_pointer_iserializer* bpis_ptr,
        const boost::archive::detail::basic_pointer_iserializer* (*finder)(
            const boost::serialization::extended_type_info& type)) override;
    void load_object(void* t, const boost::archive::detail::basic_iserializer& bis) override;
    void vload(boost::archive::class_id_type& t) override;
    void vload(boost::archive::class_name_type& t) override;
    void vload(boost::archive::object_id_type& t) override;

    void noteClass(const boost::archive::detail::basic_iserializer* in_pSerializer);

    std::set<const boost::archive::detail::basic_iserializer*> m_classes;
    // Class of each number given to a pointer's class.
    std::map<int, const boost::archive::detail::basic_iserializer*> m_pointerClasses;
    // Class number of each pointer being loaded (-2: not read yet).
    std::vector<int> m_vLoadingClass;
    bool m_bObjectSeen;
    unsigned long m_uiLastObject;
};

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
