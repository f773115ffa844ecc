// The tone-detector factory: the entry point of tone detection for the
// media engines.  configure() opens the tone package (a directory, or a
// scrambled ZIP archive file) and configures the XML tone-definition
// database; newToneDetector(set) then hands out ready tone detectors for a
// tone set (a country), each carrying the call-progress classifier of the
// set and the DTMF classifier.
//
// Per tone set the first request builds a template detector (configure,
// classifiers, start); every detector handed out is a partial clone of it.
// A detector whose last handle goes is reset and kept in the set's pool,
// and the next request for the set gets it back.  A failed build leaves no
// template behind: the next request tries again.
//
// Defaults: without "voxmantle.media.tonePackage.file" the package built
// with the tree is used (share/tone-package.scrambled.zip of the build
// folder), without "voxmantle.media.toneDB.dir" and
// "voxmantle.media.toneDB.schemaFile" the tone sets shipped in the tree
// (media-tone/tonedb, "tone-set.rng"); setDefaults changes them, an empty
// default making the parameter required again.
//
// Threads: configure, newToneDetector and the release of detectors may
// come from any thread.  The factory's state, the pool map and each pool
// are locked; the detector handles count under a lock (TSReferenceCount);
// each releaser holds a counted reference to its pool, so a detector
// released after a new configure (or after the factory is gone) is simply
// deleted with its old pool.  A detector itself is used by one thread at a
// time.
#ifndef TELVARO_MEDIA_TONEDETECTORFACTORY_H
#define TELVARO_MEDIA_TONEDETECTORFACTORY_H

#include <telvaro/Configuration.h>
#include <telvaro/Handle.h>
#include <telvaro/ManagedHandle.h>
#include <telvaro/media/ToneDetector.h>

#include <memory>
#include <mutex>
#include <string>

namespace Telvaro {
namespace Media {

class ToneDetectorFactory {
public:
    typedef ManagedHandle<ToneDetector, TSReferenceCount> ToneDetectorHandle;

    static const char* const s_szMEDIA_TONEPACKAGE_FILE_PARAM;

    // Where the defaults point (see above).
    struct Defaults {
        std::string strPackage;
        std::string strToneDbDir;
        std::string strToneDbSchema;
    };
    static Defaults getDefaults();
    static void setDefaults(const Defaults& in_defaults);

    ToneDetectorFactory();
    virtual ~ToneDetectorFactory();
    ToneDetectorFactory(const ToneDetectorFactory&) = delete;
    ToneDetectorFactory& operator=(const ToneDetectorFactory&) = delete;

    // False, with an ERROR line, when the package or the database cannot be
    // set up; the factory then keeps what it had.  A successful configure
    // replaces the package and the database and drops every template and
    // pool of the earlier one.
    bool configure(TSHandle<ROConfiguration> in_config);
    bool isConfigured() const;

    // A ready detector for the tone set, or an empty handle (logged) when
    // none can be made.
    ToneDetectorHandle newToneDetector(const char* in_szToneSetName);

    // Detectors waiting in the pool of a set (0 for an unknown set).
    std::size_t getPooledCount(const char* in_szToneSetName) const;

    class Impl;

private:
    mutable std::mutex m_mutex;
    std::shared_ptr<Impl> m_pImpl;
};

} // namespace Media
} // namespace Telvaro

#endif
