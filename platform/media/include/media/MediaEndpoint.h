// Media endpoints: the media side of one call leg on one endpoint (a board
// channel), their configuration records and the call-recording settings.
#ifndef MEDIA_MEDIAENDPOINT_H
#define MEDIA_MEDIAENDPOINT_H

#include <media/MediaEvent.h>

#include <telvaro/ParameterHashMap.h>

#include <string>

namespace Telvaro {

// The configuration record handed to an endpoint: parameters by name.
class MediaEndpointConfig : public ParameterHashMap, public virtual Cloneable {
public:
    MediaEndpointConfig() {}
    MediaEndpointConfig(const MediaEndpointConfig& in_other) = default;
    ~MediaEndpointConfig() override {}
    Cloneable* clone() const override { return new MediaEndpointConfig(*this); }
};

// An endpoint configuration with call-recording settings.  Recording is
// off until enableRecording(true, ...).
class CallRecordConfig : public MediaEndpointConfig {
public:
    CallRecordConfig() : m_bRecording(false) {}
    CallRecordConfig(const CallRecordConfig& in_other) = default;
    ~CallRecordConfig() override {}
    Cloneable* clone() const override { return new CallRecordConfig(*this); }

    // Null texts count as empty.
    void enableRecording(bool in_bEnable, const char* in_szDirectory, const char* in_szCallId,
                         const char* in_szPrefix, const char* in_szDirection, const char* in_szFormat);
    bool isRecordingEnabled() const { return m_bRecording; }
    const std::string& getRecordDirectory() const { return m_strDirectory; }
    const std::string& getRecordCallId() const { return m_strCallId; }
    const std::string& getRecordPrefix() const { return m_strPrefix; }
    const std::string& getRecordDirection() const { return m_strDirection; }
    const std::string& getRecordFormat() const { return m_strFormat; }

private:
    bool m_bRecording;
    std::string m_strDirectory;
    std::string m_strCallId;
    std::string m_strPrefix;
    std::string m_strDirection;
    std::string m_strFormat;
};

// Told about what happens to an endpoint; every operation does nothing by
// default.
class MediaEndpointCallback : public virtual Object {
public:
    ~MediaEndpointCallback() override {}
    virtual void onEndpointEvent(const MediaEndpointProcessorEvent&) {}
};

// What a caller asks of a new endpoint (codecs and the like); none of it is
// needed by the board endpoints, so it carries no field yet.
class MediaEndpointSpec : public virtual Object {
public:
    ~MediaEndpointSpec() override {}
};

class MediaEndpoint : public virtual Object {
public:
    enum Direction { eDIR_NONE = 0, eDIR_RECEIVE = 1, eDIR_BOTH = 2 };
    ~MediaEndpoint() override {}
    // Takes ownership of the configuration (deletes it also when refused).
    virtual bool configure(int in_iDirection, MediaEndpointConfig* in_pConfig) = 0;
    virtual const char* getEndpointId() const = 0;
    virtual const char* getCallId() const = 0;
};

} // namespace Telvaro

#endif
