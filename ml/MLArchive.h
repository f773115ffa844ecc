// Archive helpers shared by the sources of this library: the XML input
// archive for documents from outside (names and string lists are in
// MLArchiveNames.h, which sources include alone when they serialise only
// through the polymorphic archives).
#ifndef TELVARO_ML_MLARCHIVE_H
#define TELVARO_ML_MLARCHIVE_H

#include "MLArchiveNames.h"

#include <boost/archive/polymorphic_xml_iarchive.hpp>

#include <cstddef>
#include <istream>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace Telvaro {
namespace MachineLearning {
namespace Archive {

// Every tag of the document is shorter than cNAME_BUFFER; false with the
// reason otherwise.
bool checkDocumentTags(const std::string& in_strXml, std::string& out_strError);

// Takes the comments out of a document for the archive reader, which reads
// none: a comment is removed whole, as if it had never been there.  Text,
// CDATA sections, processing instructions, declarations and quoted
// attribute values are kept byte for byte ("<!--" inside them starts no
// comment).  False, with the reason, for a comment that is not closed.
bool removeComments(std::string& io_strXml, std::string& out_strError);

// A polymorphic XML input archive for documents from outside.  It reads the
// header when built but never parses the closing tag (Boost's own archive
// does that in its destructor, where a malformed end of the document ends
// the process), and it checks the class and object numbers of the document
// before Boost indexes its tables with them: a class number must name a
// class already read or the next new one (a new class must not be one
// already known), and object numbers must rise, so that no element can
// refer to an object of another type.  A negative number read into an
// unsigned field (a configuration record's counts, sizes, epochs) is
// refused instead of wrapping round.  What fails the checks throws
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
    // Unsigned values refuse a minus sign (a stream would wrap "-5" round);
    // what fails throws boost::archive::archive_exception.
    void load(unsigned char& t) override;
    void load(unsigned short& t) override;
    void load(unsigned int& t) override;
    void load(unsigned long& t) override;
    void load(boost::ulong_long_type& t) override;
    template <class T>
    void loadUnsigned(T& t);

    // in_bPointer: the class is known for pointers (a pointer's declared
    // class, or a class a pointer named).
    void noteClass(const boost::archive::detail::basic_iserializer* in_pSerializer, bool in_bPointer);

    std::set<const boost::archive::detail::basic_iserializer*> m_classes;
    // Per class number, in the order Boost numbers them: known for pointers.
    std::map<const boost::archive::detail::basic_iserializer*, std::size_t> m_classNumbers;
    std::vector<bool> m_vPointerClass;
    // Class of each number given to a pointer's class.
    std::map<int, const boost::archive::detail::basic_iserializer*> m_pointerClasses;
    // Class number of each pointer being loaded (-2: not read yet).
    std::vector<int> m_vLoadingClass;
    bool m_bObjectSeen;
    unsigned long m_uiLastObject;
};

} // namespace Archive
} // namespace MachineLearning
} // namespace Telvaro


#endif
