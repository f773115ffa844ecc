// Opens a media-engine plug-in of this project by name and calls its
// LoadMethod.
#include <hostmedia/HostMedia.h>

#include <telvaro/DynamicLibrary.h>
#include <telvaro/Logger.h>

#include <ace/DLL.h>

#include <cstring>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.media.hostmedia.MediaEngineLoader")

namespace Telvaro {
namespace Media {
namespace Host {

namespace {
const char* const s_szOWN_PREFIX = "voxmantle-";
}

int MediaEngineLoader::load(const char* in_szName, const TSHandle<ROConfiguration>& in_hConfig,
                            MediaEngine*& out_pEngine) {
    // Cleared first, so every early return leaves the caller holding null.
    out_pEngine = nullptr;
    // Refused before anything is opened: a null name, a name not starting with the prefix (strncmp
    // over the prefix's length only, so "voxmantle-board" passes and "board" fails), or one
    // isValidBasename rejects.
    if (in_szName == nullptr || std::strncmp(in_szName, s_szOWN_PREFIX, std::strlen(s_szOWN_PREFIX)) != 0 ||
        !DynlibObjectFactoryNoT::isValidBasename(in_szName)) {
        TELVARO_LOG_ERROR(*fileScopeLogger(), "refused to load media engine plug-in "
                                                  << (in_szName ? in_szName : "(null)")
                                                  << ": not a plug-in of this project");
        return -1;
    }
    DynlibObjectFactoryNoT factory;
    if (!factory.openDynlib(in_szName)) {
        TELVARO_LOG_ERROR(*fileScopeLogger(), "media engine plug-in " << in_szName << " could not be opened");
        return -1;
    }
    void* pSymbol = factory.getDLL()->symbol(ACE_TEXT("LoadMethod"));
    if (pSymbol == nullptr) {
        TELVARO_LOG_ERROR(*fileScopeLogger(), "media engine plug-in " << in_szName << " has no LoadMethod");
        return -1;
    }
    MediaEngineLoadMethod pLoad = reinterpret_cast<MediaEngineLoadMethod>(pSymbol);
    // Starts null, so a LoadMethod that makes no engine hands back null.
    MediaEngine* pEngine = nullptr;
    const int iResult = pLoad(&pEngine, in_hConfig);
    // Handed out before iResult is checked, so the caller also receives an engine whose configure
    // failed.
    out_pEngine = pEngine;
    if (iResult != 0) {
        TELVARO_LOG_ERROR(*fileScopeLogger(), "media engine plug-in " << in_szName << " failed to configure");
        return -1;
    }
    return 0;
}

} // namespace Host
} // namespace Media
} // namespace Telvaro
