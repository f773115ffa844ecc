/*
 * Holds text helpers for two tone-generation mode enums and the setup of per-channel call
 * recording. configure must run before getDateTimeDirectory. It resets the enable flag and the
 * root directory on every call, then reads both from the configuration. getDateTimeDirectory joins
 * that root with a date-time name from DateTimeDirectory::formName. Configuration errors are
 * logged through the call logger given at construction.
 */
#include <pstn/PSTNChannelMixins.h>

#include <telvaro/DateTime.h>
#include <telvaro/Logger.h>

namespace Telvaro {

const char* PSTNProgrToneGenChannelImpl::getInBandProgressTonesGenerationModeString(ToneGenerationMode in_eMode) {
    switch (in_eMode) {
    case eALWAYS: return "ALWAYS";
    case eNEVER: return "NEVER";
    case eAS_NEEDED: return "AS_NEEDED";
    default: return "???";
    }
}

const char* PSTNInBandTonesGenerationISDNProgressIndicator::getISDNProgressIndicatorModeString(
    ISDNProgressIndicatorMode in_eMode) {
    switch (in_eMode) {
    case eIN_ALERTING: return "ALERTING";
    case eIN_PROGRESS: return "PROGRESS";
    case eIN_BOTH: return "BOTH";
    default: return "???";
    }
}

// These are the configuration keys configure reads: a boolean that switches recording on, and the
// root directory recordings go under.
const char* const PSTNCallRecorderChannelImpl::s_szEnableParam = "voxmantle.pstn.callRecording.enable";
const char* const PSTNCallRecorderChannelImpl::s_szDirectoryParam = "voxmantle.pstn.callRecording.directory";

// Recording stays off, with no root, until configure succeeds with recording enabled.
PSTNCallRecorderChannelImpl::PSTNCallRecorderChannelImpl(const CallLogger& in_logger)
    : m_recorderLogger(in_logger), m_bRecordingEnabled(false), m_strRoot() {}

bool PSTNCallRecorderChannelImpl::configure(TSHandle<ROConfiguration> in_hConfig) {
    // Clearing first means a reconfigure that turns recording off, or that fails, leaves no
    // earlier root behind.
    m_bRecordingEnabled = false;
    m_strRoot.clear();
    // A null configuration, a missing enable key and an enable of false all return true with
    // recording off.
    if (in_hConfig.isNull()) return true;
    bool bEnable = false;
    if (!in_hConfig->getBoolParameter(s_szEnableParam, bEnable) || !bEnable) return true;
    std::string strRoot;
    // Recording enabled with a missing or empty directory is the only failing case. It is logged
    // and returns false with recording still off.
    if (!in_hConfig->getStringParameter(s_szDirectoryParam, strRoot) || strRoot.empty()) {
        TELVARO_LOG_ERROR(m_recorderLogger, "Call recording is enabled but " << s_szDirectoryParam
                                                                             << " names no directory");
        return false;
    }
    m_strRoot = strRoot;
    m_bRecordingEnabled = true;
    return true;
}

bool PSTNCallRecorderChannelImpl::getDateTimeDirectory(std::string& out_str) const {
    out_str.clear();
    // Returns false, with out_str empty, while recording is off or when no date-time name could be
    // formed.
    if (!m_bRecordingEnabled) return false;
    std::string strDateTime;
    DateTimeDirectory::formName(strDateTime);
    if (strDateTime.empty()) return false;
    out_str = m_strRoot;
    // m_strRoot is non-empty here because configure enables recording only with a non-empty root,
    // so back() has an element. Example: roots "/rec" and "/rec/" both give "/rec/" followed by
    // the date-time name.
    if (out_str.back() != '/') out_str += '/';
    out_str += strDateTime;
    return true;
}

} // namespace Telvaro
