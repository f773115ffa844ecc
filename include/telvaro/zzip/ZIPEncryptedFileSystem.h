// The ZIP archive file system for archive files whose every byte is XORed
// with a repeating 16-byte key (byte p of the file with key[p mod 16]).
//
// This is obfuscation, not protection: the key travels with the program and
// anyone holding both can read the archive.  It keeps casual readers out of
// a tone package, nothing more.  The key is a constructor parameter whose
// default is s_defaultKey; it is never logged.
//
// zziplib reads the archive through six functions of the plug-in table that
// this class puts in place of the defaults.  zziplib knows a descriptor
// only as an int: each int identifies a record (the real descriptor, the
// file position, the key) in a process-wide table, never a pointer.
#ifndef TELVARO_ZZIP_ZIPENCRYPTEDFILESYSTEM_H
#define TELVARO_ZZIP_ZIPENCRYPTEDFILESYSTEM_H

#include <telvaro/zzip/ZIPFileSystem.h>

#include <array>

namespace Telvaro {

class ZIPEncryptedFileSystem : public ZIPFileSystem {
public:
    static const unsigned long m_uiKeyLength = 16;
    typedef std::array<unsigned char, m_uiKeyLength> Key;
    // The key that the build scrambles the tone package with.
    static const Key s_defaultKey;

    explicit ZIPEncryptedFileSystem(const Key& in_key = s_defaultKey);
    ~ZIPEncryptedFileSystem() override;

    // buffer[i] ^= key[(position + i) mod 16], in place (both are the same
    // operation).  Without a key: the default key.
    static void encrypt(char* io_pBuffer, unsigned long in_ulLength, unsigned long in_ulPosition);
    static void decrypt(char* io_pBuffer, unsigned long in_ulLength, unsigned long in_ulPosition);
    static void encrypt(const Key& in_key, char* io_pBuffer, unsigned long in_ulLength, unsigned long in_ulPosition);

    // Records currently open through the table functions (all instances).
    static unsigned long getOpenDescriptorCount();

    TELVARO_CLASS_MEM_ALLOCATOR("ZIPEncryptedFileSystem")

};

// The plug-in table functions (zziplib's signatures).  Descriptors are ints
// handed out by telvaro_zzip_open; 0 and unknown values identify nothing.
int telvaro_zzip_open(zzip_char_t* in_szPath, int in_iFlags, ...);
int telvaro_zzip_close(int in_iFd);
zzip_ssize_t telvaro_zzip_read(int in_iFd, void* out_pBuffer, zzip_size_t in_ulLength);
zzip_off_t telvaro_zzip_seeks(int in_iFd, zzip_off_t in_lOffset, int in_iWhence);
zzip_off_t telvaro_zzip_filesize(int in_iFd);
zzip_ssize_t telvaro_zzip_write(int in_iFd, const void* in_pData, zzip_size_t in_ulLength);

} // namespace Telvaro

#endif
