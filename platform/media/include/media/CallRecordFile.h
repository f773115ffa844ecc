// Call recording of the media stand-in.
//
// CallRecordFile writes one recording: a mono 8 kHz 16-bit PCM WAV file
// named "<call id>-<prefix>[-<direction>].<format>" in the directory of a
// CallRecordConfig, which it creates (with its parents) when missing.  The
// names come from outside (the call id from the signalling): a call id,
// prefix, direction or format holding "/" or "..", or an empty call id, is
// refused, and so is a directory holding "..".
//
// RecordingMediaEngine puts recording in front of any engine: an endpoint
// it hands out opens the recording when it is configured with recording on,
// and closes it (sizes written) when it is deleted.
#ifndef MEDIA_CALLRECORDFILE_H
#define MEDIA_CALLRECORDFILE_H

#include <media/MediaEngine.h>

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

namespace Telvaro {

class CallRecordFile {
public:
    CallRecordFile();
    // Closes the file.
    ~CallRecordFile();
    CallRecordFile(const CallRecordFile&) = delete;
    CallRecordFile& operator=(const CallRecordFile&) = delete;

    // The file name for the settings; false (out_strPath empty, out_strError
    // telling why) when a name is refused or recording is off.
    static bool makePath(const CallRecordConfig& in_config, std::string& out_strPath, std::string& out_strError);
    // Creates the directory and the file with its header; false with the
    // reason in getError() (nothing is created for a refused name).
    bool open(const CallRecordConfig& in_config);
    // Appends samples; false when not open or the write failed.
    bool write(const std::int16_t* in_pSamples, std::size_t in_uiCount);
    // Writes the sizes into the header and closes; true when nothing was
    // open.
    bool close();

    bool isOpen() const { return m_pFile != nullptr; }
    const std::string& getPath() const { return m_strPath; }
    const std::string& getError() const { return m_strError; }

private:
    std::FILE* m_pFile;
    std::string m_strPath;
    std::string m_strError;
    std::uint32_t m_uiDataBytes;
};

class RecordingMediaEngine : public MediaEngineGetEndpointImpl {
public:
    // in_pEngine is not owned and must outlive this engine's endpoints.
    explicit RecordingMediaEngine(MediaEngineGetEndpointImpl* in_pEngine);
    ~RecordingMediaEngine() override;

    MediaEndpoint* getEndpoint(MediaEndpointCallback* in_pCallback, const char* in_szCallId,
                               const char* in_szEndpointId, MediaEndpointSpec* in_pSpec) override;
    MediaEndpointProcessor* getEndpointProcessor(const char* in_szEndpointId, const char* in_szCallId) override;

    // The recordings opened so far, and the refusals (their reasons).
    std::vector<std::string> getRecordings() const;
    std::vector<std::string> getRefusals() const;

    // For the endpoints.
    void noteRecording(const std::string& in_strPath);
    void noteRefusal(const std::string& in_strReason);

private:
    MediaEngineGetEndpointImpl* m_pEngine;
    mutable std::mutex m_mutex;
    std::vector<std::string> m_vRecordings;
    std::vector<std::string> m_vRefusals;
};

} // namespace Telvaro

#endif
