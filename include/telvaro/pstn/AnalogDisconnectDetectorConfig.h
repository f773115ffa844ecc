// A named disconnect detector of an analog line and its sequence of items,
// kept as text for the users of the detectors.
#ifndef TELVARO_PSTN_ANALOGDISCONNECTDETECTORCONFIG_H
#define TELVARO_PSTN_ANALOGDISCONNECTDETECTORCONFIG_H

#include <telvaro/MemAllocator.h>
#include <telvaro/Object.h>

#include <string>
#include <utility>
#include <vector>

namespace Telvaro {
namespace Pstn {

class AnalogDisconnectDetectorConfig : public virtual Object {
public:
    TELVARO_CLASS_MEM_ALLOCATOR("AnalogDisconnectDetectorConfig")

    // One item: its first and second field (second empty for a one-field item).
    typedef std::pair<std::string, std::string> Sequencemenber;
    typedef std::vector<Sequencemenber> SequenceVector;

    AnalogDisconnectDetectorConfig();
    ~AnalogDisconnectDetectorConfig() override;

    const std::string& getName() const { return m_strName; }
    void setName(const char* in_szName) { m_strName = in_szName ? in_szName : ""; }

    const SequenceVector& getSequence() const { return m_vecSequence; }
    // Items separated by ','; an item is one non-empty field, or two fields
    // (either may be empty) separated by '/'.  Nothing is trimmed.  The empty
    // text gives an empty sequence.  Anything else (a null text included):
    // ERROR, empty sequence, false.
    bool parseSequence(const char* in_szSequence);

private:
    AnalogDisconnectDetectorConfig(const AnalogDisconnectDetectorConfig&) = delete;
    AnalogDisconnectDetectorConfig& operator=(const AnalogDisconnectDetectorConfig&) = delete;

    std::string m_strName;
    SequenceVector m_vecSequence;
};

} // namespace Pstn
} // namespace Telvaro

#endif
