// voxmantle-tone-package-scramble: writes the scrambled copy of a tone
// package archive (every byte XORed with the repeating 16-byte key, the form
// the tone-detector factory reads a package file in).
//
//   voxmantle-tone-package-scramble [--key <32 hex digits>] <plain.zip> <scrambled>
//
// Without --key the built-in default key is used.  The key is obfuscation,
// not protection, and is never printed.
#include <telvaro/Logger.h>
#include <telvaro/zzip/ZIPEncryptedFileSystem.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

namespace {

int usage() {
    std::cerr << "usage: voxmantle-tone-package-scramble [--key <32 hex digits>] <plain.zip> <scrambled>\n";
    return 2;
}

bool parseKey(const std::string& in_strHex, Telvaro::ZIPEncryptedFileSystem::Key& out_key) {
    if (in_strHex.size() != 2 * out_key.size()) return false;
    for (std::size_t i = 0; i < out_key.size(); ++i) {
        unsigned int uiByte = 0;
        for (std::size_t j = 0; j < 2; ++j) {
            const char c = in_strHex[2 * i + j];
            unsigned int uiDigit;
            if (c >= '0' && c <= '9') uiDigit = static_cast<unsigned int>(c - '0');
            else if (c >= 'a' && c <= 'f') uiDigit = static_cast<unsigned int>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F') uiDigit = static_cast<unsigned int>(c - 'A' + 10);
            else return false;
            uiByte = uiByte * 16 + uiDigit;
        }
        out_key[i] = static_cast<unsigned char>(uiByte);
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    // A build step: only warnings and errors of the libraries are of interest.
    Telvaro::Logger("voxmantle").setLogLevel(Telvaro::WARN_LOG_LEVEL);
    Telvaro::ZIPEncryptedFileSystem::Key key = Telvaro::ZIPEncryptedFileSystem::s_defaultKey;
    std::vector<std::string> vFiles;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--key") == 0) {
            if (i + 1 >= argc || !parseKey(argv[++i], key)) {
                std::cerr << "voxmantle-tone-package-scramble: --key needs 32 hexadecimal digits\n";
                return 2;
            }
        } else {
            vFiles.push_back(argv[i]);
        }
    }
    if (vFiles.size() != 2) return usage();
    std::ifstream in(vFiles[0], std::ios::binary);
    if (!in) {
        std::cerr << "voxmantle-tone-package-scramble: cannot read " << vFiles[0] << "\n";
        return 1;
    }
    std::vector<char> vData((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Telvaro::ZIPEncryptedFileSystem::encrypt(key, vData.data(), static_cast<unsigned long>(vData.size()), 0);
    const std::string strTemporary = vFiles[1] + ".part";
    {
        std::ofstream out(strTemporary, std::ios::binary | std::ios::trunc);
        out.write(vData.data(), static_cast<std::streamsize>(vData.size()));
        if (!out.flush()) {
            std::cerr << "voxmantle-tone-package-scramble: cannot write " << vFiles[1] << "\n";
            std::remove(strTemporary.c_str());
            return 1;
        }
    }
    if (std::rename(strTemporary.c_str(), vFiles[1].c_str()) != 0) {
        std::cerr << "voxmantle-tone-package-scramble: cannot write " << vFiles[1] << "\n";
        std::remove(strTemporary.c_str());
        return 1;
    }
    return 0;
}
