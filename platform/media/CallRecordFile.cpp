/*
 * Records a call's audio as a mono, 16-bit, 8 kHz PCM WAV file whose path comes from a
 * CallRecordConfig, and wraps media endpoints so that configuring one with an enabled recording
 * config opens such a file. open checks and builds the path with makePath, creates the directory
 * chain, and writes a 44-byte header with a zero data size. write appends little-endian samples
 * and counts the bytes in m_uiDataBytes, and close seeks back and rewrites the header with the
 * final sizes. RecordingMediaEngine wraps each endpoint from the engine it decorates and collects
 * opened paths and refusal reasons in two mutex-guarded lists.
 */
#include <media/CallRecordFile.h>


#include <cerrno>
#include <cstring>
#include <memory>
#include <sys/stat.h>

namespace Telvaro {

namespace {

const std::uint32_t kSampleRate = 8000;
const std::uint16_t kBitsPerSample = 16;
// 44 = "RIFF" and its size (8) + "WAVEfmt " (8) + fmt size (4) + 16 format bytes + "data" and its
// size (8), the exact layout makeHeader writes.
const std::uint32_t kHeaderBytes = 44;

// True when the string holds a '/' or "..", so each accepted part stays a single path component
// inside the directory.
bool badName(const std::string& in_str) {
    return in_str.find('/') != std::string::npos || in_str.find("..") != std::string::npos;
}

// Writes the low in_iBytes bytes, least significant first, regardless of host byte order; e.g.
// 0x1F40 with 2 bytes gives 0x40, 0x1F.
void putLE(unsigned char* out_p, std::uint32_t in_ui, int in_iBytes) {
    for (int i = 0; i < in_iBytes; ++i) out_p[i] = static_cast<unsigned char>(in_ui >> (8 * i));
}

void makeHeader(unsigned char* out_h, std::uint32_t in_uiDataBytes) {
    std::memcpy(out_h, "RIFF", 4);
    // RIFF size is the file length minus its first 8 bytes: one second of audio is 16000 data
    // bytes, giving 16036.
    putLE(out_h + 4, 36 + in_uiDataBytes, 4);
    std::memcpy(out_h + 8, "WAVEfmt ", 8);
    putLE(out_h + 16, 16, 4);
    putLE(out_h + 20, 1, 2);  // PCM
    putLE(out_h + 22, 1, 2);  // mono
    putLE(out_h + 24, kSampleRate, 4);
    // Byte rate 8000 * 16 / 8 = 16000; the next field, block align, is 2 bytes per mono sample.
    putLE(out_h + 28, kSampleRate * kBitsPerSample / 8, 4);
    putLE(out_h + 32, kBitsPerSample / 8, 2);
    putLE(out_h + 34, kBitsPerSample, 2);
    std::memcpy(out_h + 36, "data", 4);
    putLE(out_h + 40, in_uiDataBytes, 4);
}

// Creates in_strDir and its parents (mode 0755); true when it exists as a
// directory afterwards.
bool makeDirectories(const std::string& in_strDir) {
    std::string strPath;
    std::size_t pos = 0;
    while (pos != std::string::npos) {
        // Searching from pos + 1 skips a leading '/', so "/var/rec" yields the prefixes "/var" and
        // then "/var/rec", the last from substr(0, npos).
        pos = in_strDir.find('/', pos + 1);
        strPath = in_strDir.substr(0, pos);
        // Only an empty directory string gives an empty prefix; pos is then npos, so continue ends
        // the loop.
        if (strPath.empty()) continue;
        // EEXIST counts as success so existing parents are passed over; on any other failure errno
        // is left for open's message.
        if (::mkdir(strPath.c_str(), 0755) != 0 && errno != EEXIST) return false;
    }
    struct stat st;
    // The final stat rejects a path whose last component already exists but is not a directory,
    // which mkdir only reported as EEXIST.
    return ::stat(in_strDir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

CallRecordFile::CallRecordFile() : m_pFile(nullptr), m_strPath(), m_strError(), m_uiDataBytes(0) {}

// Closing here rewrites the header of a file still open, so its sizes are valid.
CallRecordFile::~CallRecordFile() { close(); }

// Example: directory "/rec", call id "c1", prefix "p", direction "rx", empty format gives
// "/rec/c1-p-rx.wav". out_strPath is cleared first, so it is empty on every refusal.
bool CallRecordFile::makePath(const CallRecordConfig& in_config, std::string& out_strPath, std::string& out_strError) {
    out_strPath.clear();
    if (!in_config.isRecordingEnabled()) {
        out_strError = "recording is off";
        return false;
    }
    const std::string& strDir = in_config.getRecordDirectory();
    // Non-empty is also required by back() below; the directory may hold '/' but never "..".
    if (strDir.empty() || strDir.find("..") != std::string::npos) {
        out_strError = "refused recording directory \"" + strDir + "\"";
        return false;
    }
    const std::string& strCallId = in_config.getRecordCallId();
    // Only the call id must be non-empty; an empty prefix or direction is left out, and an empty
    // format becomes "wav".
    if (strCallId.empty() || badName(strCallId) || badName(in_config.getRecordPrefix()) ||
        badName(in_config.getRecordDirection()) || badName(in_config.getRecordFormat())) {
        out_strError = "refused recording name for call id \"" + strCallId + "\"";
        return false;
    }
    out_strPath = strDir;
    if (out_strPath.back() != '/') out_strPath += '/';
    out_strPath += strCallId;
    if (!in_config.getRecordPrefix().empty()) out_strPath += "-" + in_config.getRecordPrefix();
    if (!in_config.getRecordDirection().empty()) out_strPath += "-" + in_config.getRecordDirection();
    out_strPath += "." + (in_config.getRecordFormat().empty() ? std::string("wav") : in_config.getRecordFormat());
    return true;
}

bool CallRecordFile::open(const CallRecordConfig& in_config) {
    // Finalises any previous recording before the object is reused.
    close();
    m_strError.clear();
    std::string strPath;
    if (!makePath(in_config, strPath, m_strError)) return false;
    // Parent directories must exist before fopen, which does not create them.
    if (!makeDirectories(in_config.getRecordDirectory())) {
        m_strError = "cannot create " + in_config.getRecordDirectory() + ": " + std::strerror(errno);
        return false;
    }
    m_pFile = std::fopen(strPath.c_str(), "wb");
    if (!m_pFile) {
        m_strError = "cannot open " + strPath + ": " + std::strerror(errno);
        return false;
    }
    unsigned char header[kHeaderBytes];
    // A placeholder with a zero data size; close rewrites it once the size is known.
    makeHeader(header, 0);
    if (std::fwrite(header, 1, sizeof(header), m_pFile) != sizeof(header)) {
        m_strError = "cannot write " + strPath;
        // On a failed header write the file is closed and m_pFile nulled, so the object stays
        // closed and write refuses.
        std::fclose(m_pFile);
        m_pFile = nullptr;
        return false;
    }
    m_strPath = strPath;
    m_uiDataBytes = 0;
    return true;
}

bool CallRecordFile::write(const std::int16_t* in_pSamples, std::size_t in_uiCount) {
    // A null buffer is accepted only with a zero count, which writes nothing and returns true.
    if (!m_pFile || (!in_pSamples && in_uiCount)) return false;
    // The RIFF sizes are 32-bit.
    if (in_uiCount > (0xFFFFFFFFu - kHeaderBytes - m_uiDataBytes) / 2) return false;
    // The check above keeps 44 + data bytes within 32 bits: from an empty file at most (4294967295
    // - 44) / 2 = 2147483625 samples fit.
    for (std::size_t i = 0; i < in_uiCount; ++i) {
        unsigned char bytes[2];
        putLE(bytes, static_cast<std::uint16_t>(in_pSamples[i]), 2);
        // On a short write the samples already written stay in the file and in m_uiDataBytes, so
        // the header close writes still matches them.
        if (std::fwrite(bytes, 1, 2, m_pFile) != 2) return false;
        m_uiDataBytes += 2;
    }
    return true;
}

bool CallRecordFile::close() {
    // Nothing open returns true, so a second close, or the destructor after close, does nothing.
    if (!m_pFile) return true;
    unsigned char header[kHeaderBytes];
    makeHeader(header, m_uiDataBytes);
    bool bOk = std::fseek(m_pFile, 0, SEEK_SET) == 0 && std::fwrite(header, 1, sizeof(header), m_pFile) == sizeof(header);
    // fclose is evaluated first so it runs even when the seek or header write failed; the result
    // is false if any step failed.
    bOk = std::fclose(m_pFile) == 0 && bOk;
    m_pFile = nullptr;
    return bOk;
}

namespace {

// Owns the inner endpoint and forwards to it; only configure adds behaviour, opening this
// endpoint's recording file.
class RecordingEndpoint : public MediaEndpoint {
public:
    RecordingEndpoint(RecordingMediaEngine& in_engine, MediaEndpoint* in_pInner)
        : m_engine(in_engine), m_pInner(in_pInner) {}
    bool configure(int in_iDirection, MediaEndpointConfig* in_pConfig) override {
        // Configs of any other type pass straight to the inner endpoint.
        if (const CallRecordConfig* pRecord = dynamic_cast<const CallRecordConfig*>(in_pConfig)) {
            if (pRecord->isRecordingEnabled()) {
                // A new open closes any earlier recording of this endpoint first; success or the
                // refusal reason is reported to the engine.
                if (m_file.open(*pRecord)) m_engine.noteRecording(m_file.getPath());
                else m_engine.noteRefusal(m_file.getError());
            }
        }
        // The inner endpoint is configured whether or not recording succeeded, so a recording
        // failure never blocks the call's media setup.
        return m_pInner->configure(in_iDirection, in_pConfig);
    }
    const char* getEndpointId() const override { return m_pInner->getEndpointId(); }
    const char* getCallId() const override { return m_pInner->getCallId(); }
    CallRecordFile& file() { return m_file; }

private:
    // A reference: the engine must outlive every endpoint it returns.
    RecordingMediaEngine& m_engine;
    std::unique_ptr<MediaEndpoint> m_pInner;
    // Declared last, so the file is closed before the inner endpoint is destroyed.
    CallRecordFile m_file;
};

} // namespace

RecordingMediaEngine::RecordingMediaEngine(MediaEngineGetEndpointImpl* in_pEngine) : m_pEngine(in_pEngine) {}

RecordingMediaEngine::~RecordingMediaEngine() {}

MediaEndpoint* RecordingMediaEngine::getEndpoint(MediaEndpointCallback* in_pCallback, const char* in_szCallId,
                                                 const char* in_szEndpointId, MediaEndpointSpec* in_pSpec) {
    // A null wrapped engine or a null inner endpoint gives null; otherwise the wrapper takes
    // ownership of the inner endpoint.
    MediaEndpoint* pInner = m_pEngine ? m_pEngine->getEndpoint(in_pCallback, in_szCallId, in_szEndpointId, in_pSpec) : nullptr;
    return pInner ? new RecordingEndpoint(*this, pInner) : nullptr;
}

MediaEndpointProcessor* RecordingMediaEngine::getEndpointProcessor(const char* in_szEndpointId, const char* in_szCallId) {
    // Processors are passed through unwrapped and are not recorded.
    return m_pEngine ? m_pEngine->getEndpointProcessor(in_szEndpointId, in_szCallId) : nullptr;
}

std::vector<std::string> RecordingMediaEngine::getRecordings() const {
    // Returns a copy under the lock, so readers never see the list while an endpoint's configure
    // is appending to it.
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_vRecordings;
}

std::vector<std::string> RecordingMediaEngine::getRefusals() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_vRefusals;
}

void RecordingMediaEngine::noteRecording(const std::string& in_strPath) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_vRecordings.push_back(in_strPath);
}

void RecordingMediaEngine::noteRefusal(const std::string& in_strReason) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_vRefusals.push_back(in_strReason);
}

} // namespace Telvaro
