// Comfort noise: the session manager precomputes the 128 noise buffers (one
// per whole level from -127 to 0 dBoV, index = level + 127) once, from the
// configured length of the common noise sequence, and makes sessions that
// read them.  Configure it once before any session exists; afterwards it is
// only read and may serve sessions on any thread.  It must outlive them.
#ifndef TELVARO_MEDIA_CNGSESSIONMANAGER_H
#define TELVARO_MEDIA_CNGSESSIONMANAGER_H

#include <telvaro/Configuration.h>
#include <telvaro/CountedObjPtr.h>
#include <telvaro/media/CngBuffer.h>

#include <cstdint>
#include <vector>

namespace Telvaro {
namespace Media {

class CngConfig;
class CngSession;

class CngSessionManager : public ObjectWithLogger<CachedLLLogger> {
public:
    static const char* const s_szMEDIA_CNGSESSIONMANAGER_INTERNALBUFFERSIZEMS_PARAM;
    // Longest common sequence accepted: 128 buffers of 8 doubles a
    // millisecond take 8 KiB per millisecond (80 MiB at this cap).
    static const int s_iMAX_INTERNAL_BUFFER_SIZE_MS = 10000;
    static const int s_iMIN_NOISE_LEVEL_DBOV = -127;
    static const int s_iMAX_NOISE_LEVEL_DBOV = 0;
    static const unsigned long s_uiSAMPLES_PER_MS = 8;

    CngSessionManager();
    ~CngSessionManager() override;

    // Builds the buffer table once; later calls change nothing and return true.
    bool configure(const ROConfiguration& in_config);
    // The buffer of the level (an invalid level gives the -127 dBoV buffer
    // after an ERROR); null before configuration.
    LimitedObjPtr<const CngBuffer> getCngBuffer(int in_iNoiseLevelIndBoV) const;
    std::uint64_t convertdBoVtoIndex(int in_iNoiseLevelIndBoV) const;
    int convertIndexTodBoV(unsigned long in_uiIndex) const;
    bool isValiddBoVValue(int in_iNoiseLevelIndBoV) const;
    bool isValidIndex(unsigned long in_uiIndex) const;

    // A new session at the config's target level, owned by the caller; null
    // when the session refuses the config.
    CngSession* newCngSession(const CngConfig& in_config) const;

    TELVARO_CLASS_MEM_ALLOCATOR("CngSessionManager")

private:
    CngSessionManager(const CngSessionManager&) = delete;
    CngSessionManager& operator=(const CngSessionManager&) = delete;

    std::vector<CountedObjPtr<CngBuffer>> m_vBuffers;
};

} // namespace Media
} // namespace Telvaro

#endif
