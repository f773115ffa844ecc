// Capture file of LAPD frames (pcap, LINKTYPE_LINUX_LAPD).
#include "PcapWriter.h"

#include <cerrno>

#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

namespace isdnkit {
namespace test {

namespace {

constexpr uint32_t kLinkTypeLinuxLapd = 177;
constexpr uint16_t kPacketIncoming = 0;  // sent to us by the peer
constexpr uint16_t kPacketOutgoing = 4;  // sent by us
constexpr uint16_t kArphrdLapd = 8445;
constexpr uint16_t kEthPLapd = 0x0030;

void putLe32(uint8_t* out_p, uint32_t in_uiValue) {
    for (int i = 0; i < 4; ++i) out_p[i] = static_cast<uint8_t>(in_uiValue >> (8 * i));
}
void putLe16(uint8_t* out_p, uint16_t in_uiValue) {
    out_p[0] = static_cast<uint8_t>(in_uiValue);
    out_p[1] = static_cast<uint8_t>(in_uiValue >> 8);
}
void putBe16(uint8_t* out_p, uint16_t in_uiValue) {
    out_p[0] = static_cast<uint8_t>(in_uiValue >> 8);
    out_p[1] = static_cast<uint8_t>(in_uiValue);
}

} // namespace

PcapWriter::~PcapWriter() { close(); }

// Any file already open is closed first, so a second open starts a new capture and resets the
// frame count; on a failed create or header write the writer is left closed and false is returned.
bool PcapWriter::open(const std::string& in_strPath, bool in_bLocalIsNetwork) {
    close();
    m_pFile = std::fopen(in_strPath.c_str(), "wb");
    if (!m_pFile) return false;
    m_strPath = in_strPath;
    m_bLocalIsNetwork = in_bLocalIsNetwork;
    m_uiFrames = 0;
    uint8_t aHeader[24];
    // The 24-byte pcap global header, all little-endian: magic, version 2.4, time zone, accuracy,
    // snap length 65535 and the link type.
    putLe32(aHeader, 0xa1b2c3d4);
    putLe16(aHeader + 4, 2);
    putLe16(aHeader + 6, 4);
    putLe32(aHeader + 8, 0);   // time zone
    putLe32(aHeader + 12, 0);  // accuracy
    putLe32(aHeader + 16, 65535);
    putLe32(aHeader + 20, kLinkTypeLinuxLapd);
    if (std::fwrite(aHeader, sizeof aHeader, 1, m_pFile) != 1) {
        close();
        return false;
    }
    return true;
}

// A null frame with a nonzero length is ignored; a null frame with zero length still writes a
// record that holds only the pseudo-header.
void PcapWriter::record(bool in_bOutgoing, const uint8_t* in_pFrame, size_t in_szLength) {
    if (!m_pFile || (!in_pFrame && in_szLength)) return;
    struct timeval now;
    ::gettimeofday(&now, nullptr);
    // Captured and original lengths both cover the pseudo-header plus the frame; a 3-octet frame
    // gives 19.
    const uint32_t uiCaptured = static_cast<uint32_t>(16 + in_szLength);
    uint8_t aRecord[16 + 16] = {};
    putLe32(aRecord, static_cast<uint32_t>(now.tv_sec));
    putLe32(aRecord + 4, static_cast<uint32_t>(now.tv_usec));
    putLe32(aRecord + 8, uiCaptured);
    putLe32(aRecord + 12, uiCaptured);
    uint8_t* pPseudo = aRecord + 16;
    // The pseudo-header fields are big-endian, unlike the little-endian pcap record header before
    // them; address bytes 7 to 13 stay zero.
    putBe16(pPseudo, in_bOutgoing ? kPacketOutgoing : kPacketIncoming);
    putBe16(pPseudo + 2, kArphrdLapd);
    putBe16(pPseudo + 4, 1);                      // address length
    pPseudo[6] = m_bLocalIsNetwork ? 1 : 0;       // local side is the network
    putBe16(pPseudo + 14, kEthPLapd);
    std::fwrite(aRecord, sizeof aRecord, 1, m_pFile);
    if (in_szLength) std::fwrite(in_pFrame, in_szLength, 1, m_pFile);
    // Each record is flushed at once, so the file on disk is complete up to the last frame even if
    // close is never reached.
    std::fflush(m_pFile);
    ++m_uiFrames;
}

void PcapWriter::close() {
    if (m_pFile) std::fclose(m_pFile);
    m_pFile = nullptr;
}

// The child sends both stdout and stderr into one pipe and exits with 127 when execvp fails; the
// parent reads to end of file, retrying on EINTR, then reaps the child.
bool decodeWithTshark(const std::string& in_strPath, std::string& out_strText) {
    out_strText.clear();
    int aPipe[2];
    if (::pipe(aPipe) != 0) return false;
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(aPipe[0]);
        ::close(aPipe[1]);
        return false;
    }
    if (pid == 0) {
        ::dup2(aPipe[1], 1);
        ::dup2(aPipe[1], 2);
        ::close(aPipe[0]);
        ::close(aPipe[1]);
        const char* apArgs[] = {"tshark", "-V", "-r", in_strPath.c_str(), nullptr};
        ::execvp("tshark", const_cast<char* const*>(apArgs));
        ::_exit(127);
    }
    ::close(aPipe[1]);
    char aBuf[4096];
    ssize_t iRead;
    while ((iRead = ::read(aPipe[0], aBuf, sizeof aBuf)) > 0 || (iRead < 0 && errno == EINTR)) {
        if (iRead > 0) out_strText.append(aBuf, static_cast<size_t>(iRead));
    }
    ::close(aPipe[0]);
    int iStatus = 0;
    while (::waitpid(pid, &iStatus, 0) < 0 && errno == EINTR) {
    }
    // False when the child did not exit normally, or exited with 127, which also covers a tshark
    // that returns 127 itself.
    return WIFEXITED(iStatus) && WEXITSTATUS(iStatus) != 127;
}

} // namespace test
} // namespace isdnkit
