// Audio file reader over libsndfile.
#include <telvaro/audio/AudioFileReader.h>

#include <telvaro/Assertion.h>
#include <telvaro/FileUtil.h>
#include <telvaro/Logger.h>

#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <ios>
#include <limits>

// Reads a mono audio file through libsndfile and hands out its samples as doubles in chunks of a
// settable number of frames. The library reaches the file only through the virtual I/O callbacks
// of the buffered source, which serves small reads from a 256 KiB block filled with pread. Above
// that, readChunk draws frames from a read-ahead buffer of at least 16384 frames, so one library
// call feeds several chunks, and it tracks the frame position and elapsed time. setSourceAudioFile
// must succeed before any read or seek; rewinding and seeking drop the read-ahead so the next
// chunk starts at the new position.
TELVARO_FILE_SCOPE_CACHED_LOGGER("voxmantle.audio.AudioFileReader")

namespace Telvaro {
namespace Audio {

namespace {
// Frames read from the file at a time, whatever the chunk handed out.
const std::size_t kReadAheadFrames = 16384;
} // namespace

// The sound file library reads a few kilobytes at a time (one system call
// each, whatever it is asked to decode): it is given the file's bytes from
// a buffer refilled by one large read instead.  Owns the descriptor.
struct AudioFileReader::BufferedSource {
    // Bytes per buffer refill, and also the remaining request size from which reads bypass the
    // buffer.
    static const std::size_t kBlock = 256 * 1024;

    explicit BufferedSource(int in_fd) : m_fd(in_fd), m_position(0), m_start(0), m_uiFilled(0) {}
    // Destroying the source closes the file, so it must outlive the SNDFILE that calls back into
    // it; closeFile closes the library handle first.
    ~BufferedSource() { ::close(m_fd); }
    BufferedSource(const BufferedSource&) = delete;
    BufferedSource& operator=(const BufferedSource&) = delete;

    // Recovers the source from the user-data pointer given to sf_open_virtual.
    static BufferedSource& of(void* in_p) { return *static_cast<BufferedSource*>(in_p); }

    // Asked of fstat on each call; -1 on failure also makes a seek from the end fail.
    static sf_count_t length(void* in_p) {
        struct stat st;
        return ::fstat(of(in_p).m_fd, &st) == 0 ? static_cast<sf_count_t>(st.st_size) : -1;
    }
    static sf_count_t seek(sf_count_t in_offset, int in_whence, void* in_p) {
        BufferedSource& s = of(in_p);
        // Any whence other than SEEK_SET or SEEK_CUR is taken as relative to the file length.
        const sf_count_t base = in_whence == SEEK_SET ? 0 : in_whence == SEEK_CUR ? s.m_position : length(in_p);
        // Refuses a negative result and a sum past the largest sf_count_t, for example SEEK_CUR
        // with offset -10 at position 4. Only the position moves; the buffer is checked against it
        // on the next read.
        if (base < 0 || in_offset < -base || in_offset > std::numeric_limits<sf_count_t>::max() - base) return -1;
        s.m_position = base + in_offset;
        return s.m_position;
    }
    static sf_count_t tell(void* in_p) { return of(in_p).m_position; }
    // The source is read-only: writes report zero bytes.
    static sf_count_t write(const void*, sf_count_t, void*) { return 0; }
    static sf_count_t read(void* out_p, sf_count_t in_count, void* in_p) {
        BufferedSource& s = of(in_p);
        char* const pOut = static_cast<char*>(out_p);
        sf_count_t got = 0;
        while (got < in_count) {
            // The buffer serves any position inside the bytes it holds, wherever earlier seeks
            // left the position.
            if (s.m_position >= s.m_start && s.m_position < s.m_start + static_cast<sf_count_t>(s.m_uiFilled)) {
                const std::size_t uiOffset = static_cast<std::size_t>(s.m_position - s.m_start);
                // The smaller of what is still asked for and what the buffer holds past the
                // position.
                const std::size_t uiTake =
                    static_cast<std::size_t>(std::min<sf_count_t>(in_count - got, static_cast<sf_count_t>(s.m_uiFilled - uiOffset)));
                std::memcpy(pOut + got, s.m_pBuffer.get() + uiOffset, uiTake);
                got += static_cast<sf_count_t>(uiTake);
                s.m_position += static_cast<sf_count_t>(uiTake);
                continue;
            }
            // A large request goes straight to the caller; a small one
            // refills the buffer from where it starts.
            const bool bDirect = in_count - got >= static_cast<sf_count_t>(kBlock);
            if (!bDirect && !s.m_pBuffer) s.m_pBuffer.reset(new char[kBlock]);
            char* const pTarget = bDirect ? pOut + got : s.m_pBuffer.get();
            // A request with 300 KiB still wanted is read straight into the caller's memory; one
            // with 4 KiB wanted refills the whole 256 KiB block starting at the position.
            const std::size_t uiWanted = bDirect ? static_cast<std::size_t>(in_count - got) : kBlock;
            ssize_t n;
            do {
                // pread reads at an explicit offset, leaving the descriptor's own offset unused,
                // and is retried when a signal interrupts it.
                n = ::pread(s.m_fd, pTarget, uiWanted, static_cast<off_t>(s.m_position));
            } while (n < 0 && errno == EINTR);
            if (n < 0) {
                // The library takes a short read for the end of the file:
                // say that it was not.
                TELVARO_LOG_ERROR(*fileScopeLogger(), "cannot read audio file at byte " << s.m_position << ": "
                                                                                       << std::strerror(errno));
                break;
            }
            // Zero bytes means the end of the file: the bytes copied so far are returned as a
            // short count.
            if (n == 0) break;
            if (bDirect) {
                // A partial direct read loops again to ask for the rest.
                got += n;
                s.m_position += n;
            } else {
                // The buffer now starts at the position, so the next pass of the loop copies from
                // it.
                s.m_start = s.m_position;
                s.m_uiFilled = static_cast<std::size_t>(n);
            }
        }
        return got;
    }

    int m_fd;
    sf_count_t m_position;  // where the library reads next
    sf_count_t m_start;     // file offset of the buffer's first byte
    std::unique_ptr<char[]> m_pBuffer;
    std::size_t m_uiFilled;
};

// Chunks default to 1024 frames; no file is open until setSourceAudioFile succeeds.
AudioFileReader::AudioFileReader()
    : ObjectWithLogger<CachedLLLogger>(*fileScopeLogger()), m_uiFramesToRead(1024), m_uiReadAheadHead(0),
      m_bFileExhausted(false), m_uiPosition(0),
      m_dCurrentTime(0.0), m_uiSampleRate(0), m_dSamplePeriod(0.0), m_pSndFile(nullptr), m_iFormat(0),
      m_bEndReached(false) {
    TELVARO_TRACE_SCOPE(getLogger(), "AudioFileReader ctor");
}

AudioFileReader::~AudioFileReader() {
    TELVARO_TRACE_SCOPE(getLogger(), "AudioFileReader dtor");
    closeFile();
}

void AudioFileReader::dropReadAhead() {
    m_vReadAhead.clear();
    m_uiReadAheadHead = 0;
    m_bFileExhausted = false;
}

void AudioFileReader::closeFile() {
    // The buffers are given back, not only emptied.
    Math::DoubleVector().swap(m_vReadAhead);
    Math::DoubleVector().swap(m_vReadBuffer);
    dropReadAhead();
    // The library handle goes first: it holds a pointer to the source, which would dangle if the
    // source were destroyed before it.
    if (m_pSndFile) {
        sf_close(m_pSndFile);
        m_pSndFile = nullptr;
    }
    m_pSource.reset();
}

bool AudioFileReader::setNbOfFramesToRead(unsigned long in_uiFrames) {
    TELVARO_TRACE_SCOPE(getLogger(), "AudioFileReader::setNbOfFramesToRead");
    // Zero is refused and the previous count kept.
    if (in_uiFrames == 0) {
        TELVARO_LOG_ERROR(getLogger(), "Number of frames to read must be at least 1");
        return false;
    }
    m_uiFramesToRead = in_uiFrames;
    return true;
}

bool AudioFileReader::setSourceAudioFile(const char* in_szPath) {
    getLogger().refreshCachedLogLevel();
    TELVARO_TRACE_SCOPE(getLogger(), "AudioFileReader::setSourceAudioFile");
    // Any previous file is closed first, so after every failure below no file is open and reads
    // fail.
    m_strFileName.clear();
    m_bEndReached = false;
    closeFile();
    if (in_szPath == nullptr) {
        TELVARO_LOG_ERROR(getLogger(), "failed to open (null path)");
        return false;
    }
    SF_INFO info;
    std::memset(&info, 0, sizeof info);
    // A zero format asks libsndfile to detect the file type from its contents.
    info.format = 0;
    // Regular files only, opened without waiting on a FIFO or a device; the
    // buffered source owns the descriptor from here.
    std::string strError;
    const int iFd = File::openRegularForReading(in_szPath, strError);
    if (iFd == -1) {
        TELVARO_LOG_ERROR(getLogger(), "failed to open " << in_szPath << ", " << strError);
        return false;
    }
    std::unique_ptr<BufferedSource> pSource(new BufferedSource(iFd));
    // One static callback table serves every reader; each open passes its own source as user data.
    static SF_VIRTUAL_IO s_io = {&BufferedSource::length, &BufferedSource::seek, &BufferedSource::read,
                                 &BufferedSource::write, &BufferedSource::tell};
    SNDFILE* pFile = sf_open_virtual(&s_io, SFM_READ, &info, pSource.get());
    // On this return pSource goes out of scope and closes the descriptor.
    if (pFile == nullptr) {
        TELVARO_LOG_ERROR(getLogger(), "failed to open " << in_szPath << ", " << sf_strerror(nullptr));
        return false;
    }
    m_iFormat = info.format;
    TELVARO_LOG_DEBUG(getLogger(), in_szPath << " : sfInfo.format=0x" << std::hex << info.format);
    // Only single-channel files are accepted, so a frame is one sample.
    if (info.channels != 1) {
        TELVARO_LOG_ERROR(getLogger(), "Audio file is not mono (more than 1 channel)");
        // The local source is destroyed on return, after sf_close, so the descriptor closes once
        // the handle is gone.
        sf_close(pFile);
        return false;
    }
    if (info.samplerate <= 0) {
        TELVARO_LOG_ERROR(getLogger(), "Audio file " << in_szPath << " has no valid sample rate");
        sf_close(pFile);
        return false;
    }
    m_pSndFile = pFile;
    m_pSource = std::move(pSource);
    m_strFileName = in_szPath;
    m_uiSampleRate = static_cast<unsigned>(info.samplerate);
    // At 8000 Hz the period is 0.000125 s, added once per frame delivered.
    m_dSamplePeriod = 1.0 / info.samplerate;
    m_vReadBuffer.assign(m_uiFramesToRead, 0.0);
    m_uiPosition = 0;
    m_dCurrentTime = 0.0;
    return true;
}

bool AudioFileReader::gotoStart() {
    if (m_pSndFile == nullptr) {
        TELVARO_LOG_ERROR(getLogger(), "No audio file open");
        return false;
    }
    if (sf_seek(m_pSndFile, 0, SEEK_SET) < 0) {
        TELVARO_LOG_WARN(getLogger(), "Audio file is not seekable, will need to close and then open the file to "
                                      "rewind it");
        // Copied first because setSourceAudioFile clears m_strFileName before it uses its
        // argument.
        const std::string strName = m_strFileName;
        // Reopening also resets the position, time and end flag.
        return setSourceAudioFile(strName.c_str());
    }
    m_bEndReached = false;
    dropReadAhead();
    m_vReadBuffer.assign(m_uiFramesToRead, 0.0);
    m_uiPosition = 0;
    m_dCurrentTime = 0.0;
    return true;
}

bool AudioFileReader::gotoAudioTime(double in_dSeconds) {
    if (m_pSndFile == nullptr) {
        TELVARO_LOG_ERROR(getLogger(), "No audio file open");
        return false;
    }
    // Rounds to the nearest frame: 1.5 s at 8000 Hz gives 12000.5, truncated to frame 12000.
    const double dFrame = in_dSeconds * m_uiSampleRate + 0.5;
    // A negative, not-a-number or far too large time has no frame.
    if (!(dFrame >= 0.0) || dFrame >= 9.0e18) {
        TELVARO_LOG_ERROR(getLogger(), "Invalid audio time " << in_dSeconds);
        return false;
    }
    // The 9.0e18 bound keeps the value below the largest 64-bit signed integer, so neither cast
    // overflows.
    const std::uint64_t uiFrame = static_cast<std::uint64_t>(dFrame);
    if (sf_seek(m_pSndFile, static_cast<sf_count_t>(uiFrame), SEEK_SET) < 0) {
        TELVARO_LOG_ERROR(getLogger(), "Audio file is not seekable, gotoAudioTime() is not supported");
        return false;
    }
    m_bEndReached = false;
    dropReadAhead();
    m_vReadBuffer.assign(m_uiFramesToRead, 0.0);
    m_uiPosition = uiFrame;
    // Time is recomputed from the frame, not copied from the request: frame 12000 at 8000 Hz gives
    // 1.5 s.
    m_dCurrentTime = static_cast<double>(uiFrame) * m_dSamplePeriod;
    return true;
}

bool AudioFileReader::readChunk() {
    // Once the short last chunk has been handed out, every call fails until a rewind, seek or new
    // file clears the flag.
    if (m_bEndReached) {
        TELVARO_LOG_DEBUG(getLogger(), "End of file reached");
        return false;
    }
    if (m_pSndFile == nullptr) {
        TELVARO_LOG_ERROR(getLogger(), "No audio file open");
        return false;
    }
    // The frames to read may have been raised since the file was opened.
    if (m_vReadBuffer.size() != m_uiFramesToRead) m_vReadBuffer.resize(m_uiFramesToRead);
    // The chunk is served from frames read ahead, refilled with a large read
    // whenever it runs out; a short read from the file is its end.
    std::uint64_t uiRead = 0;
    while (uiRead < m_uiFramesToRead) {
        if (m_uiReadAheadHead == m_vReadAhead.size()) {
            if (m_bFileExhausted) break;
            // At least 16384 frames, more when the chunk still needs more: with 1024-frame chunks
            // each library read feeds 16 chunks.
            const std::size_t uiWanted =
                static_cast<std::size_t>(std::max<std::uint64_t>(kReadAheadFrames, m_uiFramesToRead - uiRead));
            m_vReadAhead.resize(uiWanted);
            sf_count_t n = sf_read_double(m_pSndFile, m_vReadAhead.data(), static_cast<sf_count_t>(uiWanted));
            // A library error is treated as zero frames, which ends the file.
            if (n < 0) n = 0;
            // A short read marks the file exhausted, so no further library read is tried once the
            // read-ahead empties.
            if (static_cast<std::size_t>(n) < uiWanted) m_bFileExhausted = true;
            m_vReadAhead.resize(static_cast<std::size_t>(n));
            m_uiReadAheadHead = 0;
            continue;
        }
        const std::size_t uiTake = static_cast<std::size_t>(
            std::min<std::uint64_t>(m_uiFramesToRead - uiRead, m_vReadAhead.size() - m_uiReadAheadHead));
        std::copy(m_vReadAhead.begin() + static_cast<std::ptrdiff_t>(m_uiReadAheadHead),
                  m_vReadAhead.begin() + static_cast<std::ptrdiff_t>(m_uiReadAheadHead + uiTake),
                  m_vReadBuffer.begin() + static_cast<std::ptrdiff_t>(uiRead));
        m_uiReadAheadHead += uiTake;
        uiRead += uiTake;
    }
    if (uiRead < m_uiFramesToRead) {
        TELVARO_LOG_DEBUG(getLogger(), "Last chunk of audio read, end of file reached");
        m_bEndReached = true;
        // The last chunk shrinks to the frames read. When the file ends exactly on a chunk
        // boundary this is an empty chunk returned with true, and the next call returns false.
        m_vReadBuffer.resize(uiRead);
    }
    // Counts frames handed out in chunks, not frames read ahead.
    m_uiPosition += uiRead;
    m_dCurrentTime += static_cast<double>(uiRead) * m_dSamplePeriod;
    return true;
}

bool AudioFileReader::getNextLinearFrames(Math::DoubleVector& out) {
    TELVARO_TRACE_SCOPE(getLogger(), "AudioFileReader::getNextLinearFrames");
    // Cleared first, so a false return leaves out empty.
    out.clear();
    if (!readChunk()) return false;
    out.insert(out.end(), m_vReadBuffer.begin(), m_vReadBuffer.end());
    return true;
}

bool AudioFileReader::getAllLinearFrames(Math::DoubleVector& out) {
    TELVARO_TRACE_SCOPE(getLogger(), "AudioFileReader::getAllLinearFrames");
    // The chunk size is forced to 1024 for the full read and restored on both exits.
    const std::uint64_t uiSaved = m_uiFramesToRead;
    m_uiFramesToRead = 1024;
    if (!AudioFileReader::gotoStart()) {
        Assertion(false, "AudioFileReader::gotoStart()", getLogger(), __FILE__, __LINE__);
        m_uiFramesToRead = uiSaved;
        return false;
    }
    // out is appended to, not cleared; the reader is left at the end of the file, so later chunk
    // reads fail until a rewind or seek.
    Math::DoubleVector chunk;
    while (getNextLinearFrames(chunk)) out.insert(out.end(), chunk.begin(), chunk.end());
    m_uiFramesToRead = uiSaved;
    // True when out holds any samples, counting those it held before the call.
    return !out.empty();
}

double AudioFileReader::getClippingValue() const {
    // The low 16 bits of a libsndfile format hold the encoding subtype; mu-law and A-law get their
    // own values and every other encoding shares one.
    switch (m_iFormat & 0xFFFF) {
    case SF_FORMAT_ULAW:
        return 0.980347;
    case SF_FORMAT_ALAW:
        return 0.984375;
    default:
        return 0.999969;
    }
}

std::ostream& AudioFileReader::getFileInfo(std::ostream& os) {
    // Writes nothing when no file is open.
    if (m_pSndFile == nullptr) return os;
    SF_FORMAT_INFO major;
    std::memset(&major, 0, sizeof major);
    major.format = m_iFormat;
    // The lookup results are not checked; name pointers left null in the zeroed structs are
    // printed as "?".
    sf_command(nullptr, SFC_GET_FORMAT_INFO, &major, sizeof major);
    SF_FORMAT_INFO encoding;
    std::memset(&encoding, 0, sizeof encoding);
    // The full format value selects the major type; its low 16 bits select the encoding.
    encoding.format = m_iFormat & 0xFFFF;
    sf_command(nullptr, SFC_GET_FORMAT_INFO, &encoding, sizeof encoding);
    os << (major.name ? major.name : "?") << " (." << (major.extension ? major.extension : "") << ") "
       << (encoding.name ? encoding.name : "?");
    return os;
}

} // namespace Audio
} // namespace Telvaro
