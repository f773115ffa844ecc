// Capture files of frames in the pcap (libpcap) format, microsecond time
// stamps, host byte order.  A concrete writer supplies the link type, the
// snap length and the pseudo-header written in front of each frame;
// PcapLoggerIsdn writes ISDN D-channel frames as link type 177 (Linux LAPD).
//
//   PcapLoggerIsdn capture;
//   capture.configure("/logs/DChannelPcapFiles/");
//   if (capture.open("span1.pcap")) {            // an earlier span1.pcap is kept as a backup
//       capture.logPkt(frame, length, PcapLogger::Direction(0));   // received
//       capture.close();
//   }
//
// All file output goes through the asynchronous file writer: once a file is
// open, the capturing thread never waits for the disk.  A writer is used by
// one thread at a time.
//
// File names: blanks are removed, "(" and ")" become "_"; a name that then
// holds "/" or ".." is refused.  An existing file of the same name is
// renamed to <name>_backup_<day>_<month>_<year>[_<n>].<ext> first, never
// over an earlier backup; when the rename fails, the file is left untouched
// and open() fails.
#ifndef TELVARO_PCAPLOGGER_H
#define TELVARO_PCAPLOGGER_H

#include <telvaro/CachedLLLogger.h>
#include <telvaro/CountedObjPtr.h>
#include <telvaro/MemAllocator.h>
#include <telvaro/Object.h>
#include <telvaro/ObjectWithLogger.h>
#include <telvaro/ReferenceCount.h>
#include <telvaro/TofstreamFile.h>

#include <ace/Time_Value.h>

#include <cstdint>
#include <string>

namespace Telvaro {

class TimeSource;

class PcapLogger : public virtual Object {
public:
    // 0: received from the line; any other value: sent to the line.
    typedef int Direction;

    ~PcapLogger() override {}
    virtual bool open(const char* in_szFileName) = 0;
    virtual void close() = 0;
    virtual bool logPkt(const unsigned char* in_pData, unsigned long in_uiLength, Direction in_direction,
                        const ACE_Time_Value& in_time) = 0;
};

class PcapLoggerImpl : public virtual PcapLogger, public ObjectWithLogger<CachedLLLogger> {
public:
    typedef CountedObjPtr<tofstream::File, ReferenceCount> FilePtr;

    enum : std::uint32_t { PCAP_MAGIC = 0xA1B2C3D4u };
    enum : unsigned { GLOBAL_HEADER_SIZE = 24, RECORD_HEADER_SIZE = 16 };

    PcapLoggerImpl();
    ~PcapLoggerImpl() override;

    // Stores the capture folder (a "/" is added when it lacks one); true.
    bool configure(const char* in_szOutputDirectory);
    // Creates the folder, checks and cleans the name, keeps an existing
    // file as a backup, opens the file and writes the global header.  False
    // (with an ERROR line) when any of these fails.
    bool open(const char* in_szFileName) override;
    void close() override;
    // One record; false when there is no open file, the frame does not fit
    // the snap length, or the writer refused the bytes.
    bool logPkt(const unsigned char* in_pData, unsigned long in_uiLength, Direction in_direction,
                const ACE_Time_Value& in_time) override;

    static bool doesFileExist(const char* in_szPath);
    // Renames the file to a backup name not yet taken; false (ERROR line)
    // when the rename fails.  out_strNewPath: the backup's path.
    bool backupFile(const char* in_szPath);
    bool backupFile(const char* in_szPath, std::string& out_strNewPath);
    // The backup name for a day (counter 0: none).
    static std::string backupName(const std::string& in_strPath, int in_iDay, int in_iMonth, int in_iYear,
                                  unsigned in_uiCounter);
    // The name as open() uses it; empty when it is refused.
    static std::string cleanFileName(const char* in_szFileName);

    bool addFileGlobalHeader(const FilePtr& in_pFile);
    bool addPktHeader(const FilePtr& in_pFile, unsigned long in_uiCapturedLength, unsigned long in_uiOriginalLength,
                      Direction in_direction, const ACE_Time_Value& in_time);

    const std::string& getOutputDirectory() const { return m_strOutputDirectory; }
    // The path of the file last opened; empty before.
    const std::string& getFilePath() const { return m_strFilePath; }

protected:
    virtual unsigned getPktExtraHeaderSize() const = 0;
    virtual bool writePktExtraHeader(const FilePtr& in_pFile, Direction in_direction) = 0;
    virtual std::uint32_t getFileGlobalHeaderSnapLength() const = 0;
    virtual std::uint32_t getFileGlobalHeaderLinkType() const = 0;

private:
    std::string m_strOutputDirectory;
    FilePtr m_pFile;
    std::string m_strFilePath;
    bool m_bOpen;
};

// D-channel frames as link type 177 (Linux LAPD), each behind the 16-byte
// LAPD pseudo-header: packet type 0 (received) or 4 (sent), big-endian, and
// protocol 0x0030.  Frames are stamped with the time of logPkt.
class PcapLoggerIsdn : public virtual PcapLogger, public PcapLoggerImpl {
public:
    TELVARO_CLASS_MEM_ALLOCATOR("PcapLoggerIsdn")

    enum : unsigned { LAPD_PSEUDO_HEADER_SIZE = 16 };
    enum : std::uint32_t { SNAP_LENGTH = 102400, LINKTYPE_LINUX_LAPD = 177 };

    PcapLoggerIsdn();
    ~PcapLoggerIsdn() override;

    using PcapLoggerImpl::logPkt;
    bool logPkt(const unsigned char* in_pData, unsigned long in_uiLength, Direction in_direction);

    // The 16 pseudo-header bytes for a direction.
    static void makePseudoHeader(Direction in_direction, unsigned char out_aucHeader[LAPD_PSEUDO_HEADER_SIZE]);

protected:
    unsigned getPktExtraHeaderSize() const override { return LAPD_PSEUDO_HEADER_SIZE; }
    bool writePktExtraHeader(const FilePtr& in_pFile, Direction in_direction) override;
    std::uint32_t getFileGlobalHeaderSnapLength() const override { return SNAP_LENGTH; }
    std::uint32_t getFileGlobalHeaderLinkType() const override { return LINKTYPE_LINUX_LAPD; }

private:
    CountedObjPtr<TimeSource, ReferenceCount> m_pTimeSource;
};

} // namespace Telvaro

#endif
