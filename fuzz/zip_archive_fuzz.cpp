// Fuzz target: ZIP archives through the ZIP file system.  The first byte
// picks the reader (even: plain, odd: scrambled); the rest is a plain
// archive.  For the scrambled reader the target scrambles it with the
// default key before writing it, so both readers see meaningful archives.
// Every directory is walked from the root, every listed file read to its
// end (at most 4 MiB in all), and a few names looked up.
#include <telvaro/zzip/ZIPEncryptedFileSystem.h>

#include <log4cplus/logger.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

std::string s_strPath;
unsigned long s_ulBudget = 0;

void walk(Telvaro::VirtualFileSystem& in_fs, const std::string& in_strDir, int in_iDepth) {
    if (in_iDepth > 16) return;
    Telvaro::VirtualFileSystem::DirectoryHandle hDir = in_fs.opendir(in_strDir.c_str());
    if (hDir.isNull()) return;
    for (Telvaro::VirtualFileSystem::EntryHandle h = hDir->read(); !h.isNull(); h = hDir->read()) {
        const std::string strPath = h->getPath();
        if (h->isDirectory()) {
            if (strPath != in_strDir) walk(in_fs, strPath, in_iDepth + 1);
            continue;
        }
        Telvaro::VirtualFileSystem::FileHandle hFile = in_fs.open(strPath.c_str(), O_RDONLY);
        if (hFile.isNull()) continue;
        char buffer[4096];
        for (long n; s_ulBudget > 0 && (n = hFile->read(buffer, sizeof buffer)) > 0;)
            s_ulBudget -= std::min<unsigned long>(s_ulBudget, static_cast<unsigned long>(n));
        hFile->lseek(0, SEEK_SET);
        hFile->read(buffer, 1);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    log4cplus::Logger::getRoot().setLogLevel(log4cplus::OFF_LOG_LEVEL);
    char szTemplate[] = "/tmp/voxmantle-zip-fuzz-XXXXXX";
    const int fd = ::mkstemp(szTemplate);
    if (fd >= 0) ::close(fd);
    s_strPath = szTemplate;
    std::atexit([] { ::unlink(s_strPath.c_str()); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* in_pData, size_t in_uiSize) {
    if (s_strPath.empty()) LLVMFuzzerInitialize(nullptr, nullptr);
    if (in_uiSize == 0) return 0;
    const bool bScrambled = in_pData[0] & 1;
    std::vector<char> vArchive(reinterpret_cast<const char*>(in_pData) + 1,
                               reinterpret_cast<const char*>(in_pData) + in_uiSize);
    if (bScrambled) Telvaro::ZIPEncryptedFileSystem::encrypt(vArchive.data(), vArchive.size(), 0);
    const int fd = ::open(s_strPath.c_str(), O_WRONLY | O_TRUNC);
    if (fd < 0) return 0;
    const ssize_t n = ::write(fd, vArchive.data(), vArchive.size());
    ::close(fd);
    if (n != static_cast<ssize_t>(vArchive.size())) return 0;
    std::unique_ptr<Telvaro::ZIPFileSystem> pFs(bScrambled ? new Telvaro::ZIPEncryptedFileSystem
                                                           : new Telvaro::ZIPFileSystem);
    pFs->setMaxMemberSize(1 << 20);
    if (!pFs->setZIPArchive(s_strPath.c_str())) return 0;
    s_ulBudget = 4ul << 20;
    walk(*pFs, "", 0);
    for (const char* szName : {"a", "/a", "./a/", "a/", "", "//"}) pFs->exists(szName);
    std::string strData;
    pFs->readWholeFile("a", strData, 1 << 16);
    return 0;
}
