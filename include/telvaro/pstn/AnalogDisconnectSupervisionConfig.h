// Disconnect supervision of an analog line: the named disconnect detectors
// and the ring-cadence detector.
#ifndef TELVARO_PSTN_ANALOGDISCONNECTSUPERVISIONCONFIG_H
#define TELVARO_PSTN_ANALOGDISCONNECTSUPERVISIONCONFIG_H

#include <telvaro/Handle.h>
#include <telvaro/MemAllocator.h>
#include <telvaro/Object.h>
#include <telvaro/pstn/AnalogDisconnectDetectorConfig.h>

#include <cstdint>
#include <string>
#include <unordered_map>

namespace Telvaro {
namespace Pstn {

class AnalogDisconnectSupervisionConfig : public virtual Object {
public:
    TELVARO_CLASS_MEM_ALLOCATOR("AnalogDisconnectSupervisionConfig")

    // Exact, case-sensitive names; no defined order.
    typedef std::unordered_map<std::string, TSHandle<AnalogDisconnectDetectorConfig>> DetectorMap;

    // No detector, ring-cadence detector inactive.
    AnalogDisconnectSupervisionConfig();
    ~AnalogDisconnectSupervisionConfig() override;

    // Takes ownership; a name already present is refused and the offered
    // detector deleted.
    bool addDisconnectDetector(AnalogDisconnectDetectorConfig* pDetectorConfig);
    const DetectorMap& getDisconnectDetectors() const { return m_mapDetectors; }

    bool getRingCadenceDetectorActive() const { return m_bRingCadenceDetectorActive; }
    void setRingCadenceDetectorActive(bool in_bActive) { m_bRingCadenceDetectorActive = in_bActive; }
    std::uint32_t getRingCadenceOffDelayMs() const { return m_uiRingCadenceOffDelayMs; }
    void setRingCadenceOffDelayMs(std::uint32_t in_uiMs) { m_uiRingCadenceOffDelayMs = in_uiMs; }

private:
    AnalogDisconnectSupervisionConfig(const AnalogDisconnectSupervisionConfig&) = delete;
    AnalogDisconnectSupervisionConfig& operator=(const AnalogDisconnectSupervisionConfig&) = delete;

    DetectorMap m_mapDetectors;
    bool m_bRingCadenceDetectorActive;
    std::uint32_t m_uiRingCadenceOffDelayMs;
};

} // namespace Pstn
} // namespace Telvaro

#endif
