// Capture file of LAPD frames: pcap, link type 177 (LINKTYPE_LINUX_LAPD),
// each frame behind the 16-byte Linux pseudo-header that gives its direction
// as seen from the local side (our engine) and whether that side is the
// network. Frames are stored without flags and FCS; tshark decodes them as
// LAPD and the SAPI 0 payloads as Q.931.
#ifndef ISDNKIT_TEST_PCAPWRITER_H
#define ISDNKIT_TEST_PCAPWRITER_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace isdnkit {
namespace test {

class PcapWriter {
public:
    PcapWriter() = default;
    ~PcapWriter();
    PcapWriter(const PcapWriter&) = delete;
    PcapWriter& operator=(const PcapWriter&) = delete;

    // Creates the file and writes the global header. in_bLocalIsNetwork: the
    // side that records (our engine) is the network side.
    bool open(const std::string& in_strPath, bool in_bLocalIsNetwork);
    // One frame; in_bOutgoing: sent by the local side.
    void record(bool in_bOutgoing, const uint8_t* in_pFrame, size_t in_szLength);
    void close();

    bool isOpen() const { return m_pFile != nullptr; }
    unsigned frames() const { return m_uiFrames; }
    const std::string& path() const { return m_strPath; }

private:
    std::FILE* m_pFile = nullptr;
    std::string m_strPath;
    bool m_bLocalIsNetwork = false;
    unsigned m_uiFrames = 0;
};

// Runs "tshark -V -r in_strPath" (no shell) and returns its standard output
// and standard error in out_strText. False when tshark could not be run.
bool decodeWithTshark(const std::string& in_strPath, std::string& out_strText);

} // namespace test
} // namespace isdnkit

#endif // ISDNKIT_TEST_PCAPWRITER_H
