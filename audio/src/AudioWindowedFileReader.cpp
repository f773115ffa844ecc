// Windowed audio file reader: chunks read from the file feed a windower.
#include <telvaro/audio/AudioFileReader.h>

#include <telvaro/Logger.h>

namespace Telvaro {
namespace Audio {

// The number of frames per chunk is only set through setChunkReadFactor, which configure calls.
WindowedAudioFileReader::WindowedAudioFileReader() : m_uiChunkReadFactor(1), m_windower() {
    TELVARO_TRACE_SCOPE(getLogger(), "WindowedAudioFileReader ctor");
}

WindowedAudioFileReader::~WindowedAudioFileReader() {
    TELVARO_TRACE_SCOPE(getLogger(), "WindowedAudioFileReader dtor");
}

bool WindowedAudioFileReader::setChunkReadFactor(unsigned long in_uiFactor) {
    TELVARO_TRACE_SCOPE(getLogger(), "WindowedAudioFileReader::setChunkReadFactor");
    if (in_uiFactor == 0) {
        TELVARO_LOG_ERROR(getLogger(), "Chunk read factor must be at least 1");
        return false;
    }
    m_uiChunkReadFactor = in_uiFactor;
    // Frames per chunk are the factor times the window length in the windower's current config.
    // For example, a factor of 4 and a window of 256 read 1024 frames. A factor of 0 is refused
    // and the earlier values are kept.
    m_uiFramesToRead = in_uiFactor * m_windower.getConfig().getWindowLength();
    return true;
}

bool WindowedAudioFileReader::configure(const LinearAudioWindower::Config& in_config) {
    TELVARO_TRACE_SCOPE(getLogger(), "WindowedAudioFileReader::configure");
    if (!m_windower.configure(in_config)) return false;
    // The factor is applied again so that the chunk size follows the new window length.
    return setChunkReadFactor(m_uiChunkReadFactor);
}

bool WindowedAudioFileReader::setSourceAudioFile(const char* in_szPath) {
    TELVARO_TRACE_SCOPE(getLogger(), "WindowedAudioFileReader::setSourceAudioFile");
    if (!AudioFileReader::setSourceAudioFile(in_szPath)) return false;
    // The windower is reset so that samples from the earlier file do not end up in the first
    // windows of this one.
    return m_windower.reset();
}

bool WindowedAudioFileReader::gotoStart() {
    TELVARO_TRACE_SCOPE(getLogger(), "WindowedAudioFileReader::gotoStart");
    if (!AudioFileReader::gotoStart()) return false;
    return m_windower.reset();
}

bool WindowedAudioFileReader::gotoAudioTime(double in_dSeconds) {
    TELVARO_TRACE_SCOPE(getLogger(), "WindowedAudioFileReader::gotoAudioTime");
    if (!AudioFileReader::gotoAudioTime(in_dSeconds)) return false;
    if (!m_windower.reset()) return false;
    // The time is set after the reset, so that the next windows are stamped from the time sought
    // to.
    m_windower.setCurrentAudioTime(in_dSeconds);
    return true;
}

void WindowedAudioFileReader::closeFile() {
    AudioFileReader::closeFile();
    m_windower.releaseBuffer();
}

bool WindowedAudioFileReader::getNextWindow(Math::DoubleVector& out) {
    TELVARO_TRACE_SCOPE(getLogger(), "WindowedAudioFileReader::getNextWindow");
    // Windows already buffered come out first. Only then is one chunk read, and if that chunk does
    // not complete a window, the call returns false as the end of the file, leaving out empty.
    if (m_windower.popWindow(out)) return true;
    out.clear();
    if (!readChunk()) return false;
    const Math::DoubleVector& chunk = getReadBuffer();
    m_windower.pushLinearAudio(chunk.data(), chunk.data() + chunk.size());
    if (m_windower.popWindow(out)) return true;
    TELVARO_LOG_DEBUG(getLogger(), "New data not enough to make a new window");
    TELVARO_LOG_DEBUG(getLogger(), "End of file reached");
    return false;
}

} // namespace Audio
} // namespace Telvaro
