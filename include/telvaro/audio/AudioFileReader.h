// Readers of mono audio files of any format that libsndfile opens, as linear
// samples (doubles, integer encodings normalised to [-1, 1]): chunk by chunk
// (AudioFileReader) or as analysis windows (WindowedAudioFileReader).  Both
// keep the audio time reached and can rewind and seek.  One thread at a
// time; not locked.
#ifndef TELVARO_AUDIO_AUDIOFILEREADER_H
#define TELVARO_AUDIO_AUDIOFILEREADER_H

#include <telvaro/CachedLLLogger.h>
#include <telvaro/DoubleVector.h>
#include <telvaro/ObjectWithLogger.h>
#include <telvaro/audio/AudioSink.h>
#include <telvaro/audio/LinearAudioWindower.h>

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>

struct sf_private_tag;

namespace Telvaro {
namespace Audio {

class AudioFileReader : public virtual Audio::TimeSource, public ObjectWithLogger<CachedLLLogger> {
public:
    AudioFileReader();
    AudioFileReader(const AudioFileReader&) = delete;
    AudioFileReader& operator=(const AudioFileReader&) = delete;
    ~AudioFileReader() override;

    double getCurrentAudioTime() const override { return m_dCurrentTime; }

    // Frames per chunk; 0 is refused (the end would never be reached).
    bool setNbOfFramesToRead(unsigned long in_uiFrames);
    unsigned long getNbOfFramesToRead() const { return static_cast<unsigned long>(m_uiFramesToRead); }
    // The last read returned fewer frames than asked.
    bool atEnd() const { return m_bEndReached; }

    // Opens a new source file (closing the one open); false, leaving no file
    // open, when libsndfile cannot open it or it is not mono.
    virtual bool setSourceAudioFile(const char* in_szPath);
    // Back to the first frame.
    virtual bool gotoStart();
    // To the frame nearest the time; false when the file cannot seek there.
    virtual bool gotoAudioTime(double in_dSeconds);
    // The next chunk of up to the frames to read, into out (emptied first).
    // True even for an empty last chunk; false once the end was reached.
    virtual bool getNextLinearFrames(Math::DoubleVector& out);
    // Appends the whole file to out; true when out is not empty.
    bool getAllLinearFrames(Math::DoubleVector& out);

    // The largest normalised magnitude of the file's encoding.
    double getClippingValue() const;
    // "<major format name> (.<extension>) <encoding name>"; nothing without
    // an open file.
    std::ostream& getFileInfo(std::ostream& os);

    bool isOpen() const { return m_pSndFile != nullptr; }
    const std::string& getFileName() const { return m_strFileName; }
    unsigned getSampleRate() const { return m_uiSampleRate; }
    int getFormat() const { return m_iFormat; }
    std::uint64_t getPosition() const { return m_uiPosition; }

protected:
    // Reads the next chunk into the read buffer; the steps of
    // getNextLinearFrames without the copy to a caller's vector.
    bool readChunk();
    const Math::DoubleVector& getReadBuffer() const { return m_vReadBuffer; }
    // Closes the file and gives back the storage kept for reading it (a
    // reader kept per file of a set, idle after its pass, holds none).
    virtual void closeFile();

    std::uint64_t m_uiFramesToRead;

private:
    // Frames read ahead from the file and not yet handed out: chunks of a
    // window or two would otherwise cost one system call each.
    void dropReadAhead();

    Math::DoubleVector m_vReadBuffer;
    Math::DoubleVector m_vReadAhead;
    std::size_t m_uiReadAheadHead;
    bool m_bFileExhausted;
    std::uint64_t m_uiPosition;
    double m_dCurrentTime;
    std::string m_strFileName;
    unsigned m_uiSampleRate;
    double m_dSamplePeriod;
    // The open file's bytes as the sound file library reads them.
    struct BufferedSource;
    std::unique_ptr<BufferedSource> m_pSource;
    sf_private_tag* m_pSndFile;
    int m_iFormat;
    bool m_bEndReached;
};

class WindowedAudioFileReader : public AudioFileReader {
public:
    WindowedAudioFileReader();
    ~WindowedAudioFileReader() override;

    double getCurrentAudioTime() const override { return m_windower.getCurrentAudioTime(); }

    // Frames to read := factor × the window length in samples.
    bool setChunkReadFactor(unsigned long in_uiFactor);
    // Configures the windower, then re-applies the chunk read factor.
    bool configure(const LinearAudioWindower::Config& in_config);

    bool setSourceAudioFile(const char* in_szPath) override;
    bool gotoStart() override;
    bool gotoAudioTime(double in_dSeconds) override;
    // The next window into out; reads at most one chunk.  False, with out
    // empty, at the end of the file.
    virtual bool getNextWindow(Math::DoubleVector& out);

    LinearAudioWindower& getWindower() { return m_windower; }

protected:
    // The windower's buffered samples go with the file.
    void closeFile() override;

private:
    std::uint64_t m_uiChunkReadFactor;
    LinearAudioWindower m_windower;
};

} // namespace Audio
} // namespace Telvaro

#endif
