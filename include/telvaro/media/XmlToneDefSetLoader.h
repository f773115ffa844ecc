// Tone-set loaders: XmlToneDefSetLoader builds a tone set from the XML file
// of one set, <directory>/<name in lower case>.xml, validated against the
// RelaxNG schema named by the configuration, its tones written in the
// tone-definition language (ToneDefParser.h).
//
// Configuration: "voxmantle.media.toneDB.dir" (the directory) and
// "voxmantle.media.toneDB.schemaFile" (the schema, relative to it).
//
// What the loader accepts beyond the schema: a set name asked for and the
// set's own name of [A-Za-z0-9_-]+ (no path can be made from them), tone
// names that are identifiers and not built-in functions of the expression
// language, files of at most s_ulMAX_FILE_SIZE bytes, and documents without
// a document type declaration (no entity is ever expanded and nothing is
// fetched from the network).
//
// Loads must not overlap (the validation context is shared): the database
// calls load under its lock.
#ifndef TELVARO_MEDIA_XMLTONEDEFSETLOADER_H
#define TELVARO_MEDIA_XMLTONEDEFSETLOADER_H

#include <telvaro/Configuration.h>
#include <telvaro/Handle.h>
#include <telvaro/media/ToneDefSet.h>

#include <memory>

namespace Telvaro {
namespace Media {

class ToneDefSetLoader : public virtual Object {
public:
    ~ToneDefSetLoader() override {}
    virtual bool configure(const TSHandle<ROConfiguration>& in_config) = 0;
    // A new set, or null.
    virtual ToneDefSetPtr load(const char* in_szName) const = 0;
};

class XmlToneDefSetLoader : public virtual ToneDefSetLoader {
public:
    static const char* const s_szMEDIA_TONEDB_DIR_PARAM;
    static const char* const s_szMEDIA_TONEDB_SCHEMAFILE_PARAM;
    static const unsigned long s_ulMAX_FILE_SIZE = 1024 * 1024;

    class Impl;

    XmlToneDefSetLoader();
    ~XmlToneDefSetLoader() override;

    // Reads the parameters and compiles the schema; may be called again.
    bool configure(const TSHandle<ROConfiguration>& in_config) override;
    ToneDefSetPtr load(const char* in_szName) const override;

    // The name rules of the tone-set files.
    static bool isValidSetName(const char* in_szName);
    static bool isValidToneName(const char* in_szName);

    TELVARO_CLASS_MEM_ALLOCATOR("XmlToneDefSetLoader")

private:
    std::unique_ptr<Impl> m_pImpl;
};

} // namespace Media
} // namespace Telvaro

#endif
