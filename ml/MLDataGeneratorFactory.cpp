// The data-generator file loader, the archive form of configured generators
// and the export keys of the generator interfaces.
#include <telvaro/MLDataGeneratorFactory.h>

#include "MLArchive.h"

#include <telvaro/DynamicLibrary.h>
#include <telvaro/Logger.h>
#include <telvaro/UnsignedValue.h>

#include <boost/archive/polymorphic_iarchive.hpp>
#include <boost/archive/polymorphic_oarchive.hpp>
#include <boost/archive/polymorphic_xml_oarchive.hpp>
#include <boost/archive/xml_iarchive.hpp>
#include <boost/archive/xml_oarchive.hpp>
#include <boost/archive/archive_exception.hpp>
#include <boost/archive/detail/archive_serializer_map.hpp>
#include <boost/archive/detail/basic_pointer_iserializer.hpp>
#include <boost/archive/impl/basic_xml_grammar.hpp>
#include <boost/serialization/extended_type_info.hpp>
#include <boost/serialization/throw_exception.hpp>
#include <boost/serialization/void_cast.hpp>

#include <cstring>

#include <cctype>
#include <iterator>
#include <memory>
#include <mutex>
#include <sstream>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.ml.DataGeneratorFectory")

namespace Telvaro {
namespace MachineLearning {

namespace Archive {
const Name cCOUNT = "count";
const Name cITEM_VERSION = "item_version";
const Name cITEM = "item";

// Scans each '<', skips '<?' and '<!' items and an end tag's '/', and takes the name up to
// whitespace, '>' or '/'; a name of cNAME_BUFFER characters or more refuses the document, and the
// error quotes the name's first 32 characters.
bool checkDocumentTags(const std::string& in_strXml, std::string& out_strError) {
    for (std::size_t pos = in_strXml.find('<'); pos != std::string::npos; pos = in_strXml.find('<', pos + 1)) {
        std::size_t i = pos + 1;
        if (i < in_strXml.size() && (in_strXml[i] == '?' || in_strXml[i] == '!')) continue;
        if (i < in_strXml.size() && in_strXml[i] == '/') ++i;
        std::size_t j = i;
        while (j < in_strXml.size() && !std::isspace(static_cast<unsigned char>(in_strXml[j])) && in_strXml[j] != '>' &&
               in_strXml[j] != '/')
            ++j;
        if (j - i >= cNAME_BUFFER) {
            out_strError = "element name too long: " + in_strXml.substr(i, 32) + "...";
            return false;
        }
    }
    return true;
}
// Drops every comment, but copies CDATA sections, processing instructions and tags whole, so a
// "<!--" inside one of those is kept as text. A document without "<!--" is returned untouched, and
// an unclosed comment fails.
bool removeComments(std::string& io_strXml, std::string& out_strError) {
    if (io_strXml.find("<!--") == std::string::npos) return true;
    const std::string& in = io_strXml;
    std::string out;
    out.reserve(in.size());
    // The end of a markup item starting at in_pos that closes with in_szEnd
    // (npos when it does not).
    auto endOf = [&](std::size_t in_pos, const char* in_szEnd) {
        const std::size_t end = in.find(in_szEnd, in_pos);
        return end == std::string::npos ? end : end + std::strlen(in_szEnd);
    };
    // The end of a tag or declaration: its '>' outside quoted values and
    // outside brackets (a document type's internal subset).
    auto endOfTag = [&](std::size_t in_pos) {
        // Tracks one quote character at a time: in <a x="1>2"> the '>' inside the quotes is
        // skipped and the tag ends after the final '>'.
        char cQuote = 0;
        int iBrackets = 0;
        for (std::size_t i = in_pos + 1; i < in.size(); ++i) {
            const char c = in[i];
            if (cQuote) {
                if (c == cQuote) cQuote = 0;
            } else if (c == '"' || c == '\'') {
                cQuote = c;
            } else if (c == '[') {
                ++iBrackets;
            } else if (c == ']' && iBrackets > 0) {
                --iBrackets;
            } else if (c == '>' && iBrackets == 0) {
                return i + 1;
            }
        }
        return std::string::npos;
    };
    std::size_t pos = 0;
    while (pos < in.size()) {
        const std::size_t lt = in.find('<', pos);
        if (lt == std::string::npos) break;
        out.append(in, pos, lt - pos);
        std::size_t end;
        if (in.compare(lt, 4, "<!--") == 0) {
            end = endOf(lt + 4, "-->");
            if (end == std::string::npos) {
                out_strError = "a comment is not closed";
                return false;
            }
            pos = end;
            continue;
        }
        // CDATA must be tested before the generic tag path, or its "]]>" ending would be replaced
        // by the first '>' found outside brackets.
        if (in.compare(lt, 9, "<![CDATA[") == 0) end = endOf(lt + 9, "]]>");
        else if (in.compare(lt, 2, "<?") == 0) end = endOf(lt + 2, "?>");
        else end = endOfTag(lt);
        // An item not closed is left to the archive reader to refuse.
        if (end == std::string::npos) end = in.size();
        out.append(in, lt, end - lt);
        pos = end;
    }
    // Only reached when no '<' is left: the text after the last item is copied as is.
    if (pos < in.size()) out.append(in, pos, std::string::npos);
    io_strXml.swap(out);
    return true;
}

// With no_header the base constructor does not call init(); it is called here, once this class's
// members hold their starting values.
PolymorphicXmlIArchiveNoWindup::PolymorphicXmlIArchiveNoWindup(std::istream& in)
    : boost::archive::polymorphic_xml_iarchive(in, boost::archive::no_header), m_bObjectSeen(false),
      m_uiLastObject(0) {
    init();
}

// Numbers each serializer once, in the order it is first seen; its number indexes m_vPointerClass.
// A later sighting as a pointer turns the flag on, and a later sighting as a plain object never
// turns it off.
void PolymorphicXmlIArchiveNoWindup::noteClass(const boost::archive::detail::basic_iserializer* in_pSerializer,
                                               bool in_bPointer) {
    if (m_classes.insert(in_pSerializer).second) {
        m_classNumbers[in_pSerializer] = m_vPointerClass.size();
        m_vPointerClass.push_back(in_bPointer);
    } else if (in_bPointer) {
        m_vPointerClass[m_classNumbers[in_pSerializer]] = true;
    }
}

// Reached when a class is registered for loading through pointers, so it is recorded as known for
// pointers.
void PolymorphicXmlIArchiveNoWindup::register_basic_serializer(const boost::archive::detail::basic_iserializer& bis) {
    noteClass(&bis, true);
    boost::archive::xml_iarchive::register_basic_serializer(bis);
}

// A plain object marks its class as seen but not as known for pointers, unless it already was.
void PolymorphicXmlIArchiveNoWindup::load_object(void* t, const boost::archive::detail::basic_iserializer& bis) {
    noteClass(&bis, false);
    boost::archive::xml_iarchive::load_object(t, bis);
}

// Pushes -2 to stand for a pointer whose class number is not read yet; vload(class_id_type)
// replaces it, and vload(class_name_type) records that number's serializer. If loading throws
// after an object was created, that serializer destroys it before the exception goes on.
const boost::archive::detail::basic_pointer_iserializer* PolymorphicXmlIArchiveNoWindup::load_pointer(
    void*& t, const boost::archive::detail::basic_pointer_iserializer* bpis_ptr,
    const boost::archive::detail::basic_pointer_iserializer* (*finder)(const boost::serialization::extended_type_info&)) {
    m_vLoadingClass.push_back(-2);
    try {
        const boost::archive::detail::basic_pointer_iserializer* pResult =
            boost::archive::xml_iarchive::load_pointer(t, bpis_ptr, finder);
        m_vLoadingClass.pop_back();
        return pResult;
    } catch (...) {
        const int iClass = m_vLoadingClass.back();
        m_vLoadingClass.pop_back();
        const auto it = m_pointerClasses.find(iClass);
        if (t && it != m_pointerClasses.end()) {
            it->second->destroy(t);
            t = nullptr;
        }
        throw;
    }
}

void PolymorphicXmlIArchiveNoWindup::vload(boost::archive::class_id_type& t) {
    const int iClass = this->gimpl->rv.class_id;
    // Only the innermost pointer load still holding -2 takes this number; nested pointers each
    // push their own entry.
    const bool bPointer = !m_vLoadingClass.empty() && m_vLoadingClass.back() == -2;
    if (bPointer) m_vLoadingClass.back() = iClass;
    // -1 is the null pointer; the next new class is numbered after the known ones.
    if (iClass < -1 || iClass > static_cast<int>(m_classes.size()))
        boost::serialization::throw_exception(
            boost::archive::archive_exception(boost::archive::archive_exception::input_stream_error, "class number"));
    // A pointer may name a known class only when that class is known for
    // pointers: a class read only as a plain object (a windowing record,
    // say) would be created and handed over as the pointer's type.
    if (bPointer && iClass >= 0 && iClass < static_cast<int>(m_vPointerClass.size()) &&
        !m_vPointerClass[static_cast<std::size_t>(iClass)])
        boost::serialization::throw_exception(boost::archive::archive_exception(
            boost::archive::archive_exception::input_stream_error, "pointer to a class read as an object"));
    t = boost::archive::class_id_type(iClass);
}

void PolymorphicXmlIArchiveNoWindup::vload(boost::archive::class_name_type& t) {
    const std::string& strName = this->gimpl->rv.class_name;
    // Leaves room for the terminating '\0' in the fixed-size name buffer t.
    if (strName.size() > BOOST_SERIALIZATION_MAX_KEY_SIZE - 1)
        boost::serialization::throw_exception(
            boost::archive::archive_exception(boost::archive::archive_exception::invalid_class_name));
    char* pName = t;
    std::memcpy(pName, strName.data(), strName.size());
    pName[strName.size()] = '\0';
    // Only pointers of a new class are named: the class must be exported
    // for this archive and not be known yet.
    const boost::serialization::extended_type_info* pType =
        strName.empty() ? nullptr : boost::serialization::extended_type_info::find(pName);
    const boost::archive::detail::basic_serializer* pSerializer =
        pType ? boost::archive::detail::archive_serializer_map<boost::archive::polymorphic_iarchive>::find(*pType)
              : nullptr;
    if (!pSerializer)
        boost::serialization::throw_exception(
            boost::archive::archive_exception(boost::archive::archive_exception::unregistered_class, pName));
    const boost::archive::detail::basic_iserializer& bis =
        static_cast<const boost::archive::detail::basic_pointer_iserializer*>(pSerializer)->get_basic_serializer();
    // A class already numbered must be referred to by its number; naming it again is refused.
    if (m_classes.count(&bis))
        boost::serialization::throw_exception(
            boost::archive::archive_exception(boost::archive::archive_exception::input_stream_error, "class renumbered"));
    noteClass(&bis, true);
    // Keyed by the class number the pending pointer read, so the catch in load_pointer can find
    // the serializer to destroy a half-loaded object.
    if (!m_vLoadingClass.empty()) m_pointerClasses[m_vLoadingClass.back()] = &bis;
}

void PolymorphicXmlIArchiveNoWindup::vload(boost::archive::object_id_type& t) {
    const unsigned long uiObject = this->gimpl->rv.object_id;
    // Every object number must be larger than the one before, so 0, 1, 3 is accepted and a 2 after
    // the 3 is refused.
    if (m_bObjectSeen && uiObject <= m_uiLastObject)
        boost::serialization::throw_exception(
            boost::archive::archive_exception(boost::archive::archive_exception::input_stream_error, "object number"));
    m_bObjectSeen = true;
    m_uiLastObject = uiObject;
    t = boost::archive::object_id_type(static_cast<unsigned int>(uiObject));
}

template <class T>
void PolymorphicXmlIArchiveNoWindup::loadUnsigned(T& t) {
    // On failure, the next unread character picks the message; a null message leaves the exception
    // with its default text.
    if (readUnsigned(this->is, t)) return;
    // readUnsigned leaves a refused minus sign unread.
    const bool bNegative = this->is.rdbuf() && this->is.rdbuf()->sgetc() == '-';
    boost::serialization::throw_exception(
        boost::archive::archive_exception(boost::archive::archive_exception::input_stream_error,
                                          bNegative ? "negative number for an unsigned value" : nullptr));
}

// Read as a number, not as a character, and limited to 0–255: "300" is refused instead of being
// truncated.
void PolymorphicXmlIArchiveNoWindup::load(unsigned char& t) {
    unsigned short us = 0;
    loadUnsigned(us);
    if (us > 255)
        boost::serialization::throw_exception(
            boost::archive::archive_exception(boost::archive::archive_exception::input_stream_error, "byte value"));
    t = static_cast<unsigned char>(us);
}
void PolymorphicXmlIArchiveNoWindup::load(unsigned short& t) { loadUnsigned(t); }
void PolymorphicXmlIArchiveNoWindup::load(unsigned int& t) { loadUnsigned(t); }
void PolymorphicXmlIArchiveNoWindup::load(unsigned long& t) { loadUnsigned(t); }
void PolymorphicXmlIArchiveNoWindup::load(boost::ulong_long_type& t) { loadUnsigned(t); }

} // namespace Archive

namespace {

// Element names of the data-generator file: the optional library list, the generator pointer and a
// configured generator's config.
const Archive::Name cNAME_LIBS = "MLDataGeneratorLib";
const Archive::Name cNAME_GENERATOR = "MLDataGenerator";
const Archive::Name cNAME_GENERATOR_CONFIG = "GeneratorConfig";

// A data-generator file is a few kilobytes; this bounds what a bad one costs.
const std::size_t cMAX_DOCUMENT_BYTES = 16u << 20;
// Library names beginning with this prefix, followed by at least one more character, are allowed
// without being on the allow list.
const char cLIB_PREFIX[] = "voxmantle-";

// Function-local statics are built on first use, so the list and its lock exist even when called
// during static initialisation.
std::mutex& allowListMutex() {
    static std::mutex s_mutex;
    return s_mutex;
}
std::vector<std::string>& allowList() {
    static std::vector<std::string> s_vNames;
    return s_vNames;
}

bool defaultLoader(const char* in_szName) { return DynLibsLoader::loadDynLib(in_szName); }

// Reads at most in_uiMax + 1 bytes, so that a larger document is told.
bool readDocument(std::istream& in, std::string& out_strText, std::size_t in_uiMax) {
    out_strText.clear();
    char buffer[65536];
    while (in) {
        in.read(buffer, sizeof(buffer));
        out_strText.append(buffer, static_cast<std::size_t>(in.gcount()));
        if (out_strText.size() > in_uiMax) return false;
    }
    return true;
}

// The name of the first element inside the document's root element
// (comments, processing instructions, declarations and character data
// skipped); empty when there is none.
std::string firstElementInRoot(const std::string& in_strXml) {
    struct Skip {
        const char* szOpen;
        const char* szClose;
    };
    static const Skip s_aSkips[] = {{"<!--", "-->"}, {"<![CDATA[", "]]>"}, {"<?", "?>"}, {"<!", ">"}};
    bool bInRoot = false;
    std::size_t pos = in_strXml.find('<');
    while (pos != std::string::npos) {
        const Skip* pSkip = nullptr;
        for (const Skip& skip : s_aSkips) {
            if (in_strXml.compare(pos, std::strlen(skip.szOpen), skip.szOpen) == 0) {
                pSkip = &skip;
                break;
            }
        }
        if (pSkip) {
            const std::size_t end = in_strXml.find(pSkip->szClose, pos + std::strlen(pSkip->szOpen));
            if (end == std::string::npos) return std::string();
            pos = in_strXml.find('<', end + std::strlen(pSkip->szClose));
            continue;
        }
        if (in_strXml.compare(pos, 2, "</") == 0) return std::string();  // the root ended first
        std::size_t end = pos + 1;
        while (end < in_strXml.size() && !std::isspace(static_cast<unsigned char>(in_strXml[end])) &&
               in_strXml[end] != '>' && in_strXml[end] != '/')
            ++end;
        // The name stops at whitespace, '>' or '/', so <a/> gives "a".
        if (bInRoot) return in_strXml.substr(pos + 1, end - pos - 1);
        bInRoot = true;
        pos = in_strXml.find('<', end);
    }
    return std::string();
}

} // namespace

// Replaces the whole list; names beyond the built-in prefix are allowed only while they are on it.
void setAllowedDataGeneratorLibraries(const std::vector<std::string>& in_vNames) {
    std::lock_guard<std::mutex> lock(allowListMutex());
    allowList() = in_vNames;
}

bool isAllowedDataGeneratorLibrary(const std::string& in_strName) {
    // Comparing the length with the C-string length refuses a name holding an embedded '\0', which
    // would end the name early when passed on as a C string.
    if (!DynlibObjectFactoryNoT::isValidBasename(in_strName.c_str())) return false;
    if (in_strName.size() != std::char_traits<char>::length(in_strName.c_str())) return false;
    for (char c : in_strName)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.' || c == '+')) return false;
    // "voxmantle-audio" passes here, while "voxmantle-" alone falls through to the allow list.
    if (in_strName.compare(0, sizeof(cLIB_PREFIX) - 1, cLIB_PREFIX) == 0 && in_strName.size() > sizeof(cLIB_PREFIX) - 1)
        return true;
    std::lock_guard<std::mutex> lock(allowListMutex());
    for (const std::string& str : allowList())
        if (str == in_strName) return true;
    return false;
}

DataGenerator* loadDataGeneratorFromStream(std::istream& io_stream) {
    return loadDataGeneratorFromStream(io_stream, defaultLoader);
}

// Reads the whole document into memory, strips comments and checks tag names, reads an optional
// library list, loads the allowed libraries through in_loader, then reads the generator pointer.
// The caller owns the returned generator; on a refused document the stream gets failbit and
// nullptr is returned.
DataGenerator* loadDataGeneratorFromStream(std::istream& io_stream, const DataGeneratorLibLoader& in_loader) {
    Logger logger("voxmantle.serialization");
    DataGenerator* pGenerator = nullptr;

    std::string strXml;
    if (!readDocument(io_stream, strXml, cMAX_DOCUMENT_BYTES)) {
        TELVARO_LOG_ERROR(logger, "failed to parse data generator: document larger than " << cMAX_DOCUMENT_BYTES
                                                                                             << " bytes");
        io_stream.setstate(std::ios_base::failbit);
        return nullptr;
    }
    // Reading to the end sets eofbit and failbit; clearing them lets the stream state report only
    // whether the parse worked.
    io_stream.clear(io_stream.rdstate() & ~(std::ios_base::eofbit | std::ios_base::failbit));
    std::string strError;
    if (!Archive::removeComments(strXml, strError) || !Archive::checkDocumentTags(strXml, strError)) {
        TELVARO_LOG_ERROR(logger, "failed to parse data generator: " << strError);
        io_stream.setstate(std::ios_base::failbit);
        return nullptr;
    }

    try {
        // Parsing from the in-memory copy lets the archive be rebuilt and read again from the
        // start when there is no library list.
        std::istringstream in(strXml);
        std::unique_ptr<Archive::PolymorphicXmlIArchiveNoWindup> pArchive(
            new Archive::PolymorphicXmlIArchiveNoWindup(in));
        std::vector<std::string> vLibs;
        bool bHaveList = true;
        try {
            Archive::StringList list{vLibs};
            static_cast<boost::archive::polymorphic_iarchive&>(*pArchive) >>
                boost::serialization::make_nvp(cNAME_LIBS, list);
        } catch (const std::exception& e) {
            // A list that is there but broken is a broken document.
            if (firstElementInRoot(strXml) == cNAME_LIBS) throw;
            TELVARO_LOG_INFO(logger, "data generator library is not specified. Trying to load it anyway. Consider "
                                     "specifying the correct library name if the parsing failed."
                                         << e.what());
            bHaveList = false;
            vLibs.clear();
            // The failed read has consumed input and left the archive in a half-read state, so a
            // fresh archive reads the document again from offset zero.
            pArchive.reset();
            in.clear();
            in.seekg(0);
            pArchive.reset(new Archive::PolymorphicXmlIArchiveNoWindup(in));
        }
        if (bHaveList) {
            // The whole list is checked before anything is loaded.
            bool bRefused = false;
            for (const std::string& strName : vLibs) {
                if (!isAllowedDataGeneratorLibrary(strName)) {
                    TELVARO_LOG_ERROR(logger, "Refusing to load dynamic library '"
                                                  << strName
                                                  << "' named by the data generator file: only libraries of this "
                                                     "product (names beginning \"voxmantle-\") are loaded");
                    bRefused = true;
                }
            }
            if (bRefused) {
                io_stream.setstate(std::ios_base::failbit);
                return nullptr;
            }
            for (const std::string& strName : vLibs) {
                if (!in_loader(strName.c_str())) {
                    TELVARO_LOG_ERROR(logger, "Failed to load dynamic library '"
                                                  << strName
                                                  << "' in which the data generator class is should be located ");
                    // A library that fails to load returns nullptr here without setting failbit on
                    // the stream.
                    return nullptr;
                }
            }
        }
        // The generator is created through the class name in the document, so its class must be
        // exported, for example by a library loaded above.
        static_cast<boost::archive::polymorphic_iarchive&>(*pArchive) >>
            boost::serialization::make_nvp(cNAME_GENERATOR, pGenerator);
        // A null pointer in the archive (class number -1) gives no generator and counts as a
        // failure.
        if (!pGenerator) throw ExceptionWithMsg("no generator in the archive");
    } catch (const std::exception& e) {
        TELVARO_LOG_ERROR(logger, "failed to parse data generator: " << e.what());
        io_stream.setstate(std::ios_base::failbit);
        // A generator the archive made before the failure is only partly
        // loaded: it goes.
        delete pGenerator;
        return nullptr;
    }
    return pGenerator;
}

// The library list is written only when non-empty, so a file saved without libraries is loaded
// through the no-list path. The archive is destroyed at the end of the try block, before the
// stream state is tested.
bool saveDataGeneratorToStream(std::ostream& out, const DataGenerator& in_generator,
                               const std::vector<std::string>& in_vLibs) {
    try {
        boost::archive::polymorphic_xml_oarchive ar(out);
        boost::archive::polymorphic_oarchive& oa = ar;
        if (!in_vLibs.empty()) {
            std::vector<std::string> vLibs(in_vLibs);
            const Archive::StringList list{vLibs};
            oa << boost::serialization::make_nvp(cNAME_LIBS, list);
        }
        const DataGenerator* pGenerator = &in_generator;
        oa << boost::serialization::make_nvp(cNAME_GENERATOR, pGenerator);
    } catch (const std::exception& e) {
        TELVARO_LOG_ERROR(*fileScopeLogger(), "failed to save data generator: " << e.what());
        return false;
    }
    return static_cast<bool>(out);
}

template <class Archive>
void DataGeneratorWithConfig::save(Archive& ar, const unsigned int) const {
    // The exception reaches saveDataGeneratorToStream, which logs it and returns false.
    if (!m_pConfig)
        throw ExceptionWithMsg("Unable to serialize data generator with config as the pointer to its config is null");
    const Config* pConfig = m_pConfig;
    ar << boost::serialization::make_nvp(cNAME_GENERATOR_CONFIG, pConfig);
}

template <class Archive>
void DataGeneratorWithConfig::load(Archive& ar, const unsigned int) {
    // Starts null so the catch below deletes only a config the archive actually created.
    Config* pConfig = nullptr;
    try {
        ar >> boost::serialization::make_nvp(cNAME_GENERATOR_CONFIG, pConfig);
    } catch (...) {
        // Loaded, but its element did not end well.
        delete pConfig;
        throw;
    }
    // The generator is configured from the loaded config; a null pointer or a failed configure
    // throws, failing the whole load.
    Handle<Config> hConfig(pConfig);
    if (hConfig.isNull() || !configure(*hConfig))
        throw ExceptionWithMsg("Unable to configure data generator with deserialized config");
}

// Explicit instantiations for the polymorphic and plain XML archives, the four archive types these
// templates are used with.
template void DataGeneratorWithConfig::save(boost::archive::polymorphic_oarchive&, const unsigned int) const;
template void DataGeneratorWithConfig::load(boost::archive::polymorphic_iarchive&, const unsigned int);
template void DataGeneratorWithConfig::save(boost::archive::xml_oarchive&, const unsigned int) const;
template void DataGeneratorWithConfig::load(boost::archive::xml_iarchive&, const unsigned int);

namespace {
// Registers DataGeneratorWithConfig as derived from DataGenerator when the program starts, so it
// can be saved and loaded through the DataGenerator pointer used above.
struct RegisterBases {
    RegisterBases() { boost::serialization::void_cast_register<DataGeneratorWithConfig, DataGenerator>(); }
} s_registerBases;
} // namespace

} // namespace MachineLearning
} // namespace Telvaro

// Export implementations link each exported class to its serializers, which lets
// vload(class_name_type) find them by name.
BOOST_CLASS_EXPORT_IMPLEMENT(Telvaro::MachineLearning::DataGenerator)
BOOST_CLASS_EXPORT_IMPLEMENT(Telvaro::MachineLearning::DataGeneratorWithConfig::Config)
BOOST_CLASS_EXPORT_IMPLEMENT(Telvaro::MachineLearning::DataGeneratorWithConfig)
