// Test helpers of the capture writer: an independent pcap reader and a way
// to run a tool (tshark, capinfos) without a shell.
#ifndef TELVARO_TEST_PCAPTESTUTIL_H
#define TELVARO_TEST_PCAPTESTUTIL_H

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace Telvaro {
namespace Test {

// One record as read: data holds exactly uiCaptured bytes following the 16-byte record header.
struct PcapRecord {
    std::uint32_t uiSeconds = 0;
    std::uint32_t uiMicros = 0;
    std::uint32_t uiCaptured = 0;
    std::uint32_t uiOriginal = 0;
    std::vector<unsigned char> data;  // pseudo-header and frame
};

// bValid is set only when every byte was parsed. Otherwise strError says where parsing stopped,
// and the records read before that point stay in records.
struct PcapFile {
    bool bValid = false;
    std::string strError;
    std::uint32_t uiMagic = 0;
    std::uint16_t usMajor = 0, usMinor = 0;
    std::int32_t iZone = 0;
    std::uint32_t uiAccuracy = 0, uiSnap = 0, uiLinkType = 0;
    std::vector<PcapRecord> records;
};

// Reads the file byte by byte as the format says (either byte order),
// checking every length against what is there.
inline PcapFile readPcap(const std::string& in_strPath) {
    PcapFile file;
    std::ifstream in(in_strPath, std::ios::binary);
    // The whole file is read into memory; a missing file reads as empty and reports "shorter than
    // the global header".
    const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() < 24) {
        file.strError = "shorter than the global header";
        return file;
    }
    // A writer in little-endian order stores the magic with its bytes reversed, so the first byte
    // tells the order.
    const bool bLittle = bytes[0] == 0xD4 && bytes[1] == 0xC3 && bytes[2] == 0xB2 && bytes[3] == 0xA1;
    const bool bBig = bytes[0] == 0xA1 && bytes[1] == 0xB2 && bytes[2] == 0xC3 && bytes[3] == 0xD4;
    if (!bLittle && !bBig) {
        file.strError = "bad magic";
        return file;
    }
    // Assembles the value most significant byte first, taking the bytes in reverse order for a
    // little-endian file.
    auto u32 = [&](std::size_t in_uiAt) {
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i) {
            const unsigned b = bytes[in_uiAt + (bLittle ? 3 - i : i)];
            v = (v << 8) | b;
        }
        return v;
    };
    auto u16 = [&](std::size_t in_uiAt) {
        return static_cast<std::uint16_t>(bLittle ? bytes[in_uiAt] | (bytes[in_uiAt + 1] << 8)
                                                  : (bytes[in_uiAt] << 8) | bytes[in_uiAt + 1]);
    };
    // The magic is stored in its normalized form, whichever byte order the file used.
    file.uiMagic = 0xA1B2C3D4u;
    file.usMajor = u16(4);
    file.usMinor = u16(6);
    file.iZone = static_cast<std::int32_t>(u32(8));
    file.uiAccuracy = u32(12);
    file.uiSnap = u32(16);
    file.uiLinkType = u32(20);
    std::size_t uiAt = 24;
    while (uiAt < bytes.size()) {
        // Each record needs 16 header bytes; fewer remaining bytes end parsing with an error.
        if (bytes.size() - uiAt < 16) {
            file.strError = "cut record header";
            return file;
        }
        PcapRecord record;
        record.uiSeconds = u32(uiAt);
        record.uiMicros = u32(uiAt + 4);
        record.uiCaptured = u32(uiAt + 8);
        record.uiOriginal = u32(uiAt + 12);
        uiAt += 16;
        // The length is compared with the remaining byte count by subtraction, so a huge
        // uiCaptured cannot overflow an addition.
        if (record.uiCaptured > bytes.size() - uiAt) {
            file.strError = "cut record data";
            return file;
        }
        record.data.assign(bytes.begin() + static_cast<long>(uiAt),
                           bytes.begin() + static_cast<long>(uiAt + record.uiCaptured));
        uiAt += record.uiCaptured;
        file.records.push_back(record);
    }
    file.bValid = true;
    return file;
}

// Runs the program (looked up on PATH) with the arguments, no shell;
// standard output and error in out_strText.  False when it could not run.
inline bool runTool(const std::vector<std::string>& in_vArgs, std::string& out_strText, int* out_pStatus = nullptr) {
    out_strText.clear();
    int aPipe[2];
    if (::pipe(aPipe) != 0) return false;
    std::vector<char*> vArgv;
    // The c_str pointers stay valid while in_vArgs lives; exec does not modify them, so the
    // const_cast only fits its signature.
    for (const std::string& strArg : in_vArgs) vArgv.push_back(const_cast<char*>(strArg.c_str()));
    vArgv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) return false;
    // In the child, standard output and error both go to the write end of the pipe; if exec fails,
    // the child exits with 127.
    if (pid == 0) {
        ::dup2(aPipe[1], 1);
        ::dup2(aPipe[1], 2);
        ::close(aPipe[0]);
        ::close(aPipe[1]);
        ::execvp(vArgv[0], vArgv.data());
        ::_exit(127);
    }
    ::close(aPipe[1]);
    char acBuf[4096];
    ssize_t iRead;
    // The parent has closed its write end, so read returns 0 once the child exits and closes its
    // copies. Reads interrupted by a signal (EINTR) are retried.
    while ((iRead = ::read(aPipe[0], acBuf, sizeof acBuf)) > 0 || (iRead < 0 && errno == EINTR)) {
        if (iRead > 0) out_strText.append(acBuf, static_cast<std::size_t>(iRead));
    }
    ::close(aPipe[0]);
    int iStatus = 0;
    // waitpid is repeated while interrupted, so the child is always reaped.
    while (::waitpid(pid, &iStatus, 0) < 0 && errno == EINTR) {
    }
    if (out_pStatus) *out_pStatus = WIFEXITED(iStatus) ? WEXITSTATUS(iStatus) : -1;
    // Exit status 127 is taken to mean the program could not be run, so a tool that itself exits
    // with 127 counts as not run.
    return WIFEXITED(iStatus) && WEXITSTATUS(iStatus) != 127;
}

} // namespace Test
} // namespace Telvaro

#endif
