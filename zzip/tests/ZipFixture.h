// Test fixture: ZIP archives made by the zip program in a scratch folder,
// their scrambled twins made by Python, and what unzip says about them.
#ifndef VOXMANTLE_ZZIP_TESTS_ZIPFIXTURE_H
#define VOXMANTLE_ZZIP_TESTS_ZIPFIXTURE_H

#include <telvaro/VirtualFileSystem.h>
#include <telvaro/zzip/ZIPEncryptedFileSystem.h>

#include "TempDir.h"

#include <fcntl.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace ZipTest {

inline std::string runCapture(const std::string& in_strCmd) {
    std::string strOut;
    FILE* p = popen(in_strCmd.c_str(), "r");
    if (!p) return strOut;
    char buffer[65536];
    std::size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) strOut.append(buffer, n);
    pclose(p);
    return strOut;
}

inline std::vector<std::string> lines(const std::string& in_strText) {
    std::vector<std::string> v;
    std::istringstream in(in_strText);
    for (std::string s; std::getline(in, s);) v.push_back(s);
    return v;
}

inline std::string readFile(const std::string& in_strPath) {
    std::ifstream in(in_strPath, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// XORs the file with the key from offset 0 (Python, not our code).
inline bool scramble(const std::string& in_strPlain, const std::string& in_strOut,
                     const Telvaro::ZIPEncryptedFileSystem::Key& in_key) {
    std::string strKey;
    for (unsigned char c : in_key) strKey += std::to_string(c) + ",";
    const std::string strCmd = "/usr/bin/python3 -c \"import sys; k=[" + strKey +
                               "]; d=open(sys.argv[1],'rb').read(); "
                               "open(sys.argv[2],'wb').write(bytes(b ^ k[i % 16] for i, b in enumerate(d)))\" '" +
                               in_strPlain + "' '" + in_strOut + "'";
    return std::system(strCmd.c_str()) == 0;
}

// Runs a Python program (not our code) with arguments; true when it exits 0.
inline bool python(const std::string& in_strProgram, const std::vector<std::string>& in_vArgs) {
    std::string strCmd = "/usr/bin/python3 -c '" + in_strProgram + "'";
    for (const std::string& strArg : in_vArgs) strCmd += " '" + strArg + "'";
    return std::system(strCmd.c_str()) == 0;
}

// Python's zipfile makes an archive of one file under a member name, stored
// or deflated (deflated even when that does not make it smaller, which zip
// would store instead).
inline bool pythonZip(const std::string& in_strFile, const std::string& in_strMember, bool in_bDeflated,
                      const std::string& in_strOut) {
    return python("import sys, zipfile\n"
                  "m = zipfile.ZIP_DEFLATED if sys.argv[3] == \"1\" else zipfile.ZIP_STORED\n"
                  "with zipfile.ZipFile(sys.argv[4], \"w\", m) as z: z.write(sys.argv[1], sys.argv[2])\n",
                  {in_strFile, in_strMember, in_bDeflated ? "1" : "0", in_strOut});
}

// Copies an archive with in_iCount bytes of a member's data flipped from
// in_iAt on (Python finds the member's data through its local header).
inline bool flipMemberBytes(const std::string& in_strArchive, const std::string& in_strMember, int in_iAt,
                            int in_iCount, const std::string& in_strOut) {
    return python("import sys, struct, zipfile\n"
                  "d = bytearray(open(sys.argv[1], \"rb\").read())\n"
                  "o = zipfile.ZipFile(sys.argv[1]).getinfo(sys.argv[2]).header_offset\n"
                  "n, e = struct.unpack(\"<HH\", d[o + 26:o + 30])\n"
                  "s = o + 30 + n + e + int(sys.argv[3])\n"
                  "for i in range(s, s + int(sys.argv[4])): d[i] ^= 0x5A\n"
                  "open(sys.argv[5], \"wb\").write(d)\n",
                  {in_strArchive, in_strMember, std::to_string(in_iAt), std::to_string(in_iCount), in_strOut});
}

// Every member as the file system lists and reads it: path -> content
// (directories map to "/").  Walks from the root through Directory::read.
inline void walk(Telvaro::VirtualFileSystem& in_fs, const std::string& in_strDir,
                 std::map<std::string, std::string>& out_members, std::vector<std::string>& out_order) {
    Telvaro::VirtualFileSystem::DirectoryHandle hDir = in_fs.opendir(in_strDir.c_str());
    if (hDir.isNull()) return;
    for (Telvaro::VirtualFileSystem::EntryHandle h = hDir->read(); !h.isNull(); h = hDir->read()) {
        const std::string strPath = h->getPath();
        out_order.push_back(strPath);
        if (h->isDirectory()) {
            out_members[strPath] = "/";
            walk(in_fs, strPath, out_members, out_order);
            continue;
        }
        Telvaro::VirtualFileSystem::FileHandle hFile = in_fs.open(strPath.c_str(), O_RDONLY);
        std::string strData;
        if (!hFile.isNull()) {
            char buffer[7000];  // not a power of two: reads straddle zziplib's blocks
            for (long n; (n = hFile->read(buffer, sizeof buffer)) > 0;) strData.append(buffer, n);
        }
        out_members[strPath] = strData;
    }
}

// A scratch folder with tree/ holding the files to archive.
class Archives {
public:
    Archives() {
        m_dir.write("tree/a.xml", "<a/>\n");
        m_dir.write("tree/tones/b.xml", "<toneSet name=\"b\"/>\n");
        m_dir.write("tree/tones/sub/c.txt", std::string(100000, 'c'));
        m_dir.write("tree/empty.txt", "");
        std::string strNoise;
        unsigned uiState = 12345;
        for (int i = 0; i < 300000; ++i) {
            uiState = uiState * 1103515245u + 12345u;
            strNoise += static_cast<char>(uiState >> 24);
        }
        m_dir.write("tree/dsp/noise.bin", strNoise);
    }
    std::string path(const std::string& in_strName) const { return m_dir.str() + "/" + in_strName; }
    // zip run in tree/ with the given options over the given names.
    bool zip(const std::string& in_strArchive, const std::string& in_strOptions, const std::string& in_strNames) const {
        const std::string strCmd = "cd '" + path("tree") + "' && zip -q -X " + in_strOptions + " '" +
                                   path(in_strArchive) + "' " + in_strNames + " >/dev/null";
        return std::system(strCmd.c_str()) == 0;
    }
    std::vector<std::string> unzipNames(const std::string& in_strArchive) const {
        return lines(runCapture("unzip -Z1 '" + path(in_strArchive) + "'"));
    }
    std::string unzipContent(const std::string& in_strArchive, const std::string& in_strMember) const {
        return runCapture("unzip -p '" + path(in_strArchive) + "' '" + in_strMember + "'");
    }

private:
    Telvaro::Test::TempDir m_dir;
};

} // namespace ZipTest

#endif
