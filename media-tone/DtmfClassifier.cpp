// The DTMF classifier and the events of DTMF digits.
#include <telvaro/media/DtmfClassifier.h>

#include <telvaro/Assertion.h>
#include <telvaro/DynamicLibrary.h>
#include <telvaro/Logger.h>

#include <mathxpr/MathXpr.h>

namespace Telvaro {
namespace Media {

// "dtmfs" is the only signal this classifier accepts and the only tone name it reports for any
// output.
const char* const s_szALL_DTMFS = "dtmfs";
const char* const s_szDtmfClassifierName = "dtmf";
const char* const s_szXprScriptNameDtmfs = "Dtmfs_autogen";
// Script name plus "." plus the function "dtmfs()" that buildXprScript defines;
// startToneDetectionImpl fetches the function by this name.
const char* const s_szXprFunctionDtmfs = "Dtmfs_autogen.dtmfs";
// Defined as 1 by a package whose "all_dtmfs" is read on every push.
const char* const s_szXprFunctionReadsEveryPush = "dtmf.reads_every_push";

// Created on first call and never deleted, so the reference stays valid during static destruction.
// C++11 makes the first-call initialisation thread-safe.
AceCleanupLogger& DtmfClassifierXprLogger() {
    static AceCleanupLogger* const s_pLogger = new AceCleanupLogger("voxmantle.media.tone.detector.dtmf.xpr");
    return *s_pLogger;
}

namespace {

// The input variable the audio classifier set binds to each window.
const char* const cINPUT_VARIABLE = "audio";

// The logger exists once the library is loaded; so does the expression
// function "neuralnet" that the package's scripts may call: the network
// library registers it when loaded (it is a dependency of this library,
// and is loaded by name should the linker have dropped it).
struct LibraryLoader {
    // Runs during static initialisation through s_LibraryLoader. It loads "voxmantle-nnet" only
    // when "neuralnet" is not yet registered, and a failed load raises an Assertion.
    LibraryLoader() {
        DtmfClassifierXprLogger();
        if (!Math::Xpr::Registry::getInstance().isRegistered("neuralnet"))
            Assertion(DynLibsLoader::loadDynLib("voxmantle-nnet"), "DynLibsLoader::loadDynLib(TELVARO_BRAND_STR\"-nnet\")",
                      __FILE__, __LINE__);
    }
};
// Only its constructor's side effects matter; the object itself is never read.
[[maybe_unused]] const LibraryLoader s_LibraryLoader;

} // namespace

// ---------------------------------------------------------------- events

int DtmfToneDetectorEvent::getDtmfInt(DtmfIdentifier in_Dtmf) {
    const int iDtmf = static_cast<int>(in_Dtmf);
    // Only identifiers 0 to 15 are valid, the sixteen DTMF events. For example, 16 raises an
    // Assertion and is reported as 0.
    if (iDtmf < 0 || iDtmf >= 16) {
        Assertion(false, "in_Dtmf < 16", __FILE__, __LINE__);
        return 0;
    }
    return iDtmf;
}

char DtmfToneDetectorEvent::getDtmfChar(DtmfIdentifier in_Dtmf) {
    // An out-of-range identifier reaches the map already turned into 0 by getDtmfInt.
    return ::Media::RFC2833toASCIIeventMap::getInstance().find(static_cast<unsigned int>(getDtmfInt(in_Dtmf)));
}

ToneDetectorEventDtmfImpl::ToneDetectorEventDtmfImpl(SigDetEvtType in_type, const char* in_szSignalName,
                                                     DtmfIdentifier in_digit, const unsigned long& in_ulTimestamp,
                                                     const ToneDetector& in_source)
    : MediaEndpointProcessorEvent(MediaEvent::eMEDIA_EVT_SIGNAL_DETECTOR, MediaEvent::eDIR_BOTH),
      ToneDetectorEventSimpleImpl(in_type, in_szSignalName, in_ulTimestamp, in_source), m_dtmfIdentifier(in_digit) {}

// The interface bases listed first are default-constructed. Only the event bases and the digit are
// taken from in_other.
ToneDetectorEventDtmfImpl::ToneDetectorEventDtmfImpl(const ToneDetectorEventDtmfImpl& in_other)
    : Object(), OutputStreamable(), EventIf(), Cloneable(), CloneableEvent(), MediaEvent(),
      MediaEndpointProcessorEvent(in_other), ::Media::Signal::Detector::Event(in_other), DtmfToneDetectorEvent(in_other),
      ToneDetectorEventSimpleImpl(in_other), m_dtmfIdentifier(in_other.m_dtmfIdentifier) {}

ToneDetectorEventDtmfImpl::~ToneDetectorEventDtmfImpl() {}

// The caller owns the returned copy.
Cloneable* ToneDetectorEventDtmfImpl::clone() const { return new ToneDetectorEventDtmfImpl(*this); }

// ---------------------------------------------------------------- DtmfClassifierBase

DtmfClassifierBase::DtmfClassifierBase(const char* in_szLoggerName)
    : ObjectWithLogger<CallLogger>(CallLogger(in_szLoggerName)) {
    TELVARO_TRACE_SCOPE(getLogger(), " DtmfClassifierBase ctor");
    // This one-entry list is what start and stop copy into the caller's StringVector, and
    // setEvaluator uses its first entry to restart detection.
    m_vClassifiedTones.push_back(s_szALL_DTMFS);
}

// The copy gets a new CallLogger with the same name rather than the source's logger, so call start
// and end on one do not affect the other.
DtmfClassifierBase::DtmfClassifierBase(const DtmfClassifierBase& in_other)
    : Object(), Cloneable(), Resettable(), ObjectWithStart(), ObjectWithStop(), ObjectWithStartAndStop(),
      MachineLearning::XprClassifier(), CallStartEndObject(), ToneDetectorClassifier(),
      ObjectWithLogger<CallLogger>(CallLogger(in_other.getLogger().getName())),
      m_vClassifiedTones(in_other.m_vClassifiedTones) {}

DtmfClassifierBase::~DtmfClassifierBase() { TELVARO_TRACE_SCOPE(getLogger(), "DtmfClassifierBase dtor"); }

bool DtmfClassifierBase::getToneNameForOutput(const char*, std::string& out_strToneName) const {
    // Every output maps to the same signal, whatever in_szOutputName is.
    out_strToneName = s_szALL_DTMFS;
    return true;
}

::Media::Signal::Detector::Event* DtmfClassifierBase::createToneDetectorEvent(const char* in_szOutputName,
                                                                              SigDetEvtType in_type,
                                                                              const ToneDetector& in_detector) const {
    TELVARO_TRACE_SCOPE(getLogger(), "DtmfClassifierBase::createToneDetectorEvent");
    // An output name that names no digit, or a null one, gives an error log and a null event.
    // Otherwise the event has signal "dtmfs" and timestamp 0.
    const Fallible<::Media::DtmfIdentifier> digit = ::Media::DtmfStringToIdentifier::getIdentifier(in_szOutputName);
    if (!digit.isValid()) {
        TELVARO_LOG_ERROR(getLogger(), "No DTMF digit is named \"" << (in_szOutputName ? in_szOutputName : "(null)")
                                                                   << "\": no event");
        return nullptr;
    }
    return new ToneDetectorEventDtmfImpl(in_type, s_szALL_DTMFS, digit.value(), 0, in_detector);
}

bool DtmfClassifierBase::startToneDetection(const char* in_szSignal, LimitedObjPtr<StringVector> in_pTones) {
    TELVARO_TRACE_SCOPE(getLogger(), "DtmfClassifierBase::startToneDetection");
    // A null or any other signal name fails before the Impl is called.
    if (!in_szSignal || std::string(in_szSignal) != s_szALL_DTMFS) {
        TELVARO_LOG_ERROR(getLogger(), "Failed to start tone \"" << (in_szSignal ? in_szSignal : "(null)")
                                                                 << "\". This classifier detects only DTMF tones.");
        return false;
    }
    // The caller's list is filled before the Impl runs, so it holds {"dtmfs"} even when the start
    // then fails.
    if (!in_pTones.isNull()) *in_pTones = m_vClassifiedTones;
    return startToneDetectionImpl(in_szSignal, in_pTones);
}

bool DtmfClassifierBase::stopToneDetection(const char* in_szSignal, LimitedObjPtr<StringVector> in_pTones) {
    TELVARO_TRACE_SCOPE(getLogger(), "DtmfClassifierBase::stopToneDetection");
    if (!in_szSignal || std::string(in_szSignal) != s_szALL_DTMFS) {
        TELVARO_LOG_ERROR(getLogger(), "Failed to stop tone \"" << (in_szSignal ? in_szSignal : "(null)")
                                                                << "\". This classifier detects only DTMF tones.");
        return false;
    }
    // As in start, the list is filled before stopToneDetectionImpl runs.
    if (!in_pTones.isNull()) *in_pTones = m_vClassifiedTones;
    return stopToneDetectionImpl(in_szSignal, in_pTones);
}

void DtmfClassifierBase::callStart(const char* in_szCallId) {
    TELVARO_TRACE_SCOPE(getLogger(), "DtmfClassifierBase::callStart");
    // The cached log level is refreshed after the logger has taken the call's ID.
    getLogger().callStart(in_szCallId);
    getLogger().refreshCachedLogLevel();
}

void DtmfClassifierBase::callEnd() {
    TELVARO_TRACE_SCOPE(getLogger(), "DtmfClassifierBase::callEnd");
    getLogger().callEnd();
}

const StringVector& DtmfClassifierBase::getDtmfResultsName() const {
    TELVARO_TRACE_SCOPE(getLogger(), "DtmfClassifierBase::getDtmfToneName");
    // configure and classify both index results by this global vector's order and size, so the
    // function's probabilities must come in the same order.
    return ::Media::DtmfIdentifierToStringVector::getInstance();
}

// ---------------------------------------------------------------- DtmfClassifierXpr

DtmfClassifierXpr::DtmfClassifierXpr()
    : DtmfClassifierBase(DtmfClassifierXprLogger().getName().c_str()), m_bDetectionStarted(false),
      m_bReadsEveryPush(false) {
    TELVARO_TRACE_SCOPE(getLogger(), "DtmfClassifierXpr::ctor default");
}

// m_bDetectionStarted is kept so that a later setEvaluator on a started copy stops and restarts
// detection. That restart fetches the copy's own function.
DtmfClassifierXpr::DtmfClassifierXpr(const DtmfClassifierXpr& in_other)
    : Object(), Resettable(), ObjectWithStart(), ObjectWithStop(), ObjectWithStartAndStop(), Cloneable(),
      MachineLearning::XprClassifier(), CallStartEndObject(), ToneDetectorClassifier(),
      MachineLearning::XprClassifierSet::ClassifierImpl(in_other), DtmfClassifierBase(in_other),
      m_bDetectionStarted(in_other.m_bDetectionStarted), m_bReadsEveryPush(in_other.m_bReadsEveryPush) {
    TELVARO_TRACE_SCOPE(getLogger(), "DtmfClassifierXpr::ctor copy");
    // The copy starts with the copied result reset.
    m_result.reset();
    // No evaluator yet and nothing of the source's: a started copy fetches
    // its function from the evaluator its set gives it (setEvaluator).
    ClassifierImpl::setEvaluator(LimitedObjPtr<Math::Xpr::Evaluator>());
    m_pClassifierSet = LimitedObjPtr<MachineLearning::XprClassifierSet>();
}

DtmfClassifierXpr::~DtmfClassifierXpr() {
    TELVARO_TRACE_SCOPE(getLogger(), "DtmfClassifierXpr::dtor");
    // Only the scratch map is cleared here; the base-class parts are released by their own
    // destructors.
    m_ScratchDebugInfo.clear();
}

Cloneable* DtmfClassifierXpr::clone() const {
    TELVARO_TRACE_SCOPE(getLogger(), "DtmfClassifierXpr::clone");
    return new DtmfClassifierXpr(*this);
}

bool DtmfClassifierXpr::configure(const ROConfiguration&) {
    TELVARO_TRACE_SCOPE(getLogger(), "DtmfClassifierXpr::configure");
    // One result entry per DTMF name, in getDtmfResultsName order, starting at 0.0. classify later
    // requires out_result to have exactly this many entries.
    for (const std::string& strName : getDtmfResultsName()) m_result.addEntry(strName.c_str(), 0.0);
    m_scriptStream.clear();
    buildXprScript(m_scriptStream);
    TELVARO_LOG_DEBUG(getLogger(), "\nAuto generated XprScript: \n" << m_scriptStream.str());
    return true;
}

bool DtmfClassifierXpr::buildXprScript(std::iostream& out) const {
    TELVARO_TRACE_SCOPE(getLogger(), "DtmfClassifierXpr::buildXprScript");
    // The script defines dtmfs() as dtmf.all_dtmfs applied to the "audio" input variable. Loaded
    // under s_szXprScriptNameDtmfs, it is reachable as "Dtmfs_autogen.dtmfs". Building never
    // fails.
    out << "# " << s_szXprScriptNameDtmfs << "\n"
        << "# This script is generated by the DtmfClassifierXpr\n"
        << "\n"
        << "\n"
        << "# Convenience Tone detection function that uses \n"
        << "# " << cINPUT_VARIABLE << "input variable\n"
        << "dtmfs() = dtmf.all_dtmfs(" << cINPUT_VARIABLE << ");\n"
        << "\n";
    return true;
}

bool DtmfClassifierXpr::setEvaluator(LimitedObjPtr<Math::Xpr::Evaluator> in_pEvaluator) {
    TELVARO_TRACE_SCOPE(getLogger(), "DtmfClassifierXpr::setEvaluator");
    // The base records the new evaluator first. The generated script is added only when configure
    // produced one and the evaluator is not null.
    ClassifierImpl::setEvaluator(in_pEvaluator);
    const std::string strScript = m_scriptStream.str();
    if (!strScript.empty() && !in_pEvaluator.isNull()) {
        std::istringstream in(strScript);
        if (!in_pEvaluator->addScript(in, s_szXprScriptNameDtmfs)) {
            TELVARO_LOG_ERROR(getLogger(), "failed to load auto-generated XPR script  for Dtmf detection: \n" << strScript);
            return false;
        }
    }
    // A function fetched from the previous evaluator is dropped, so classify asserts until a start
    // fetches one from the new evaluator.
    m_pFunction = Handle<Math::Xpr::Function, ReferenceCount>();
    // Stopping and then starting on "dtmfs" fetches the function again and re-reads the
    // reads-every-push flag from the new evaluator. The two results are not checked.
    if (m_bDetectionStarted && !in_pEvaluator.isNull()) {
        TELVARO_LOG_DEBUG(getLogger(), "Setting evaluator while detection is started. Restart the detection with the "
                                       "new evaluator. ");
        stopToneDetection(m_vClassifiedTones[0].c_str(), LimitedObjPtr<StringVector>());
        startToneDetection(m_vClassifiedTones[0].c_str(), LimitedObjPtr<StringVector>());
    }
    return true;
}

bool DtmfClassifierXpr::classify(MachineLearning::Classifier::Result& out_result) {
    TELVARO_TRACE_SCOPE(getLogger(), "DtmfClassifierXpr::classify");
    // A stopped classifier succeeds with a reset result rather than failing.
    if (!m_bDetectionStarted) {
        out_result.reset();
        return true;
    }
    LimitedObjPtr<Math::DoubleVector> pProbabilities;
    // The function yields one probability per DTMF name. A missing function, a failed evaluation
    // or a null vector all assert.
    if (m_pFunction.isNull() || !m_pFunction->evaluate(pProbabilities) || pProbabilities.isNull()) {
        Assertion(false, "m_pFunction->evaluate( pProbabilities )", getLogger(), __FILE__, __LINE__);
        return false;
    }
    const StringVector& vNames = getDtmfResultsName();
    // Both the function's output and out_result must have one value per name. For example, with N
    // names and a function returning N-1 values, an error is logged and false is returned.
    if (pProbabilities->size() != vNames.size() || out_result.size() != vNames.size()) {
        TELVARO_LOG_ERROR(getLogger(), "Classified tones quantity does not match the expected number. Check that Xpr "
                                       "scripts defines function '"
                                           << s_szXprFunctionDtmfs << "' for all the following tones : " << vNames);
        Assertion(false, "pProbabilities->size() == getDtmfResultsName().size()", getLogger(), __FILE__, __LINE__);
        return false;
    }
    // Values are copied by position, so result entry i takes probability i.
    for (std::size_t i = 0; i < vNames.size(); ++i) out_result[i].m_dValue = (*pProbabilities)[i];
    return true;
}

bool DtmfClassifierXpr::startToneDetectionImpl(const char*, LimitedObjPtr<StringVector>) {
    TELVARO_TRACE_SCOPE(getLogger(), "DtmfClassifierXpr::startToneDetectionImpl");
    TELVARO_LOG_DEBUG(getLogger(), "retrieving function: " << s_szXprFunctionDtmfs);
    // An evaluator must have been given through setEvaluator before detection can start.
    if (m_pEvaluator.isNull()) {
        TELVARO_LOG_ERROR(getLogger(), "No evaluator to retrieve " << s_szXprFunctionDtmfs << " from");
        return false;
    }
    m_pFunction = m_pEvaluator->getFunction(s_szXprFunctionDtmfs);
    if (m_pFunction.isNull()) {
        Assertion(false, "!m_pFunction.isNull()", __FILE__, __LINE__);
        return false;
    }
    // A detection starts from nothing: a key heard before the last stop is
    // not carried over (the function is not fed while stopped).
    if (!m_pFunction->reset()) {
        TELVARO_LOG_ERROR(getLogger(), "Could not reset " << s_szXprFunctionDtmfs);
        m_pFunction = Handle<Math::Xpr::Function, ReferenceCount>();
        return false;
    }
    // The flag is true only when the package defines dtmf.reads_every_push and it evaluates to
    // exactly one value equal to 1.0. A missing function, a failed evaluation, another size or
    // another value all leave it false.
    m_bReadsEveryPush = false;
    const Handle<Math::Xpr::Function, ReferenceCount> pReadsEveryPush =
        m_pEvaluator->getFunction(s_szXprFunctionReadsEveryPush);
    LimitedObjPtr<Math::DoubleVector> pValue;
    if (!pReadsEveryPush.isNull() && pReadsEveryPush->evaluate(pValue) && !pValue.isNull() && pValue->size() == 1)
        m_bReadsEveryPush = (*pValue)[0] == 1.0;
    TELVARO_LOG_DEBUG(getLogger(), "DTMF read " << (m_bReadsEveryPush ? "on every push" : "once per analysis window"));
    // The started flag is set last, so every earlier failure leaves detection stopped and classify
    // reporting a reset result.
    m_bDetectionStarted = true;
    return true;
}

bool DtmfClassifierXpr::reset() {
    TELVARO_TRACE_SCOPE(getLogger(), "DtmfClassifierXpr::reset");
    // Both resets always run, the function's first. Having no function counts as success, and the
    // result is true only if both succeed.
    const bool bFunction = m_pFunction.isNull() || m_pFunction->reset();
    return ClassifierImpl::reset() && bFunction;
}

bool DtmfClassifierXpr::stopToneDetectionImpl(const char*, LimitedObjPtr<StringVector>) {
    TELVARO_TRACE_SCOPE(getLogger(), "DtmfClassifierXpr::stopToneDetectionImpl");
    // After stop, classify returns a reset result and the next start fetches the function again.
    m_pFunction = Handle<Math::Xpr::Function, ReferenceCount>();
    m_bDetectionStarted = false;
    return true;
}

const ToneDetectorClassifier::MapToneDebugInfo& DtmfClassifierXpr::getDebugInfo() const {
    TELVARO_TRACE_SCOPE(getLogger(), "DtmfClassifierXpr::getDebugInfo");
    // The map is rebuilt from the current result on every call, so the returned reference reflects
    // only the latest call. A name appearing twice in the result raises an Assertion.
    m_ScratchDebugInfo.clear();
    for (const auto& entry : getResult()) {
        ToneDebugInfo info;
        info.m_dValue = entry.m_dValue;
        if (!m_ScratchDebugInfo.insert(MapToneDebugInfo::value_type(entry.m_strName, info)).second)
            Assertion(false,
                      "m_ScratchDebugInfo.insert( MapToneDebugInfo::value_type(it->m_strOutputName, Info)) .second",
                      __FILE__, __LINE__);
    }
    return m_ScratchDebugInfo;
}

} // namespace Media
} // namespace Telvaro
