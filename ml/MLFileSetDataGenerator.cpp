// The file-set frame and its two storage strategies.
#include <telvaro/MLFileSetDataGenerator.h>

#include <telvaro/Logger.h>

TELVARO_FILE_SCOPE_CACHED_LOGGER("voxmantle.ml.generator.FileSetDataGenerator")

namespace Telvaro {
namespace MachineLearning {

namespace {
// Created on the first call and never deleted, this logger receives the per-file switching lines.
AceCleanupCachedLLLogger* sumLogger() {
    static AceCleanupCachedLLLogger* const s_pLogger =
        new AceCleanupCachedLLLogger("voxmantle.ml.generator.FileSetDataGenerator.summary");
    return s_pLogger;
}
// Calling sumLogger here creates the summary logger during static initialization rather than at
// the first file switch.
[[maybe_unused]] AceCleanupCachedLLLogger* const s_pForceSumLogger = sumLogger();
} // namespace

// ---------------------------------------------------------------------------
// Frame

FileSetDataGeneratorImpl::FileSetDataGeneratorImpl()
    : ObjectWithLogger<CachedLLLogger>(*fileScopeLogger()), m_pCurrentGenerator(nullptr) {
    // Loads the current level into the cached logger before the trace below consults it.
    m_logger.refreshCachedLogLevel();
    TELVARO_TRACE_SCOPE(m_logger, "FileSetDataGeneratorImpl ctor");
}

FileSetDataGeneratorImpl::~FileSetDataGeneratorImpl() { TELVARO_TRACE_SCOPE(m_logger, "FileSetDataGeneratorImpl dtor"); }

CachedLLLogger& FileSetDataGeneratorImpl::getSumLogger() { return *sumLogger(); }

// Only multi-pass and sequence generators take an entity to reset. Any other generator needs none,
// so the hand-over counts as done.
bool FileSetDataGeneratorImpl::handEntityTo(FileDataGenerator& io_generator, const ResettableHandle& in_hEntity) {
    if (MultiPassDataGenerator* pMultiPass = dynamic_cast<MultiPassDataGenerator*>(&io_generator))
        return pMultiPass->setEntityToReset(in_hEntity);
    if (SequenceDataGenerator* pSequence = dynamic_cast<SequenceDataGenerator*>(&io_generator))
        return pSequence->setEntityToReset(in_hEntity);
    return true;
}

// Starts a pass at the first generator the strategy supplies. A set with no usable file returns
// false and leaves no current generator.
bool FileSetDataGeneratorImpl::gotoStart() {
    TELVARO_TRACE_SCOPE(m_logger, "FileSetDataGeneratorImpl::gotoStart");
    m_pCurrentGenerator = getFirstDataGenerator();
    if (!m_pCurrentGenerator) return false;
    return m_pCurrentGenerator->gotoStart();
}

bool FileSetDataGeneratorImpl::generateNext() {
    TELVARO_TRACE_SCOPE(m_logger, "FileSetDataGeneratorImpl::generateNext");
    // Outside a pass there is nothing to read.
    if (!m_pCurrentGenerator) return false;
    // The current file still has windows, so there is nothing to switch.
    if (m_pCurrentGenerator->generateNext()) return true;
    // A generator that stops producing must be at its end; anything else is a read failure and
    // ends the pass.
    if (!m_pCurrentGenerator->atEnd()) {
        Assertion(false, "m_pCurrentGenerator->atEnd()", m_logger, __FILE__, __LINE__);
        return false;
    }
    TELVARO_LOG_DEBUG(m_logger, "End of file " << m_pCurrentGenerator->getCurrentFilename() << " reached");
    // Walks forward through the files. A file that rewinds but yields no first window is logged
    // and the next one is tried, while a file that cannot rewind ends the pass.
    for (;;) {
        m_pCurrentGenerator = getNextDataGenerator();
        // Past the last file the current generator is null, so generateNext, getInput and
        // getTarget return false until the next gotoStart.
        if (!m_pCurrentGenerator) {
            TELVARO_LOG_DEBUG(m_logger, "End of last audio file reached");
            return false;
        }
        TELVARO_LOG_DEBUG(getSumLogger(), "Switching to file " << m_pCurrentGenerator->getCurrentFilename());
        if (!m_pCurrentGenerator->gotoStart()) {
            TELVARO_LOG_ERROR(m_logger, "Could not go to the start of the new data generator. Corresponding filename is "
                                            << m_pCurrentGenerator->getCurrentFilename());
            return false;
        }
        if (m_pCurrentGenerator->generateNext()) return true;
        TELVARO_LOG_ERROR(m_logger, "Just gone to the start of file " << m_pCurrentGenerator->getCurrentFilename()
                                                                      << " but could not get first window");
    }
}

bool FileSetDataGeneratorImpl::getInput(DoubleVector& out_vInput) {
    return m_pCurrentGenerator && m_pCurrentGenerator->getInput(out_vInput);
}

bool FileSetDataGeneratorImpl::getTarget(DoubleVector& out_vTarget) {
    return m_pCurrentGenerator && m_pCurrentGenerator->getTarget(out_vTarget);
}

std::ostream& FileSetDataGeneratorImpl::dumpStatus(std::ostream& os) {
    TELVARO_TRACE_SCOPE(m_logger, "FileSetDataGeneratorImpl::dumpStatus");
    if (!m_pCurrentGenerator) return os << "All files have been processed";
    os << "File " << m_pCurrentGenerator->getCurrentFilename() << " : ";
    return m_pCurrentGenerator->dumpStatus(os);
}

// Names the set's list file, not the audio file being read; the pointer stays valid only while the
// parser keeps that name.
const char* FileSetDataGeneratorImpl::getCurrentFilename() const {
    return m_audioSetParser.getAudioSetFilename().c_str();
}

// ---------------------------------------------------------------------------
// Keep-all strategy

FileSetDataGeneratorNoT::FileSetDataGeneratorNoT() : m_itCurrentDataGenerator(0) {}

FileSetDataGeneratorNoT::~FileSetDataGeneratorNoT() {}

// Builds and configures one generator per listed file up front. A file failing any step is left
// out, so the set holds only files that got through every step.
bool FileSetDataGeneratorNoT::setCurrentFilename(const char* in_szFilename) {
    TELVARO_TRACE_SCOPE(m_logger, "FileSetDataGeneratorNoT::setCurrentFilename");
    if (!m_audioSetParser.setAudioSetFilename(in_szFilename)) return false;
    if (!m_audioSetParser.gotoFirstAudioFile()) return false;
    // A pass in progress ends here: the cursor goes to the end.
    m_pCurrentGenerator = nullptr;
    while (const char* szFile = m_audioSetParser.getNextAudioFile()) {
        const std::string strFile = szFile;
        FileDataGeneratorPtr pGenerator(getNewTemplateDataGenerator());
        if (pGenerator.isNull()) continue;
        if (!configure(pGenerator)) continue;
        if (!pGenerator->setCurrentFilename(strFile.c_str())) {
            TELVARO_LOG_ERROR(m_logger, "File " << strFile << " exists but setCurrentFilename() failed. Skipping file...");
            continue;
        }
        if (!handEntityTo(*pGenerator, m_pEntityToReset)) {
            TELVARO_LOG_ERROR(m_logger, "Could not set entity to reset in FileDataGenerator. File "
                                            << strFile << " will be skipped.");
            continue;
        }
        m_vDataGenerators.push_back(pGenerator);
    }
    // The index sits at the list's size, so no file is current until gotoStart calls
    // getFirstDataGenerator.
    m_itCurrentDataGenerator = m_vDataGenerators.size();
    // Files that are there but could not be opened are data the set would
    // silently lack: the set is refused (the parser named each reason).
    if (m_audioSetParser.getUnreadableCount() != 0) {
        TELVARO_LOG_ERROR(m_logger, m_audioSetParser.getUnreadableCount()
                                        << " listed file(s) of " << m_audioSetParser.getAudioSetFilename()
                                        << " are there but could not be opened: file set incomplete");
        return false;
    }
    return true;
}

// True past the last generator, or on the last one once it has reached its own end; an earlier
// file always has a successor.
bool FileSetDataGeneratorNoT::atEnd() const {
    TELVARO_TRACE_SCOPE(m_logger, "FileSetDataGeneratorNoT::atEnd");
    if (m_itCurrentDataGenerator >= m_vDataGenerators.size()) return true;
    if (m_itCurrentDataGenerator + 1 == m_vDataGenerators.size())
        return m_vDataGenerators[m_itCurrentDataGenerator]->atEnd();
    return false;
}

FileDataGenerator* FileSetDataGeneratorNoT::getFirstDataGenerator() {
    m_itCurrentDataGenerator = 0;
    if (m_vDataGenerators.empty()) return nullptr;
    return m_vDataGenerators.front().get();
}

// The index stops at the list's size, so calls after the end keep returning null.
FileDataGenerator* FileSetDataGeneratorNoT::getNextDataGenerator() {
    if (m_itCurrentDataGenerator < m_vDataGenerators.size()) ++m_itCurrentDataGenerator;
    if (m_itCurrentDataGenerator >= m_vDataGenerators.size()) return nullptr;
    return m_vDataGenerators[m_itCurrentDataGenerator].get();
}

// The entity is stored for later and handed to every existing generator. handEntityTo runs before
// &&, so one failure does not stop the rest, and the result is false if any generator failed.
bool FileSetDataGeneratorNoT::setEntityToReset(ResettableHandle in_hEntity) {
    TELVARO_TRACE_SCOPE(m_logger, "FileSetDataGeneratorNoT::setEntityToReset");
    m_pEntityToReset = in_hEntity;
    bool bOk = true;
    for (FileDataGeneratorPtr& pGenerator : m_vDataGenerators) bOk = handEntityTo(*pGenerator, in_hEntity) && bOk;
    return bOk;
}

// ---------------------------------------------------------------------------
// Low-memory strategy

LowMemoryFileSetDataGeneratorNoT::LowMemoryFileSetDataGeneratorNoT() : m_bEndOfFileSet(false) {}

LowMemoryFileSetDataGeneratorNoT::~LowMemoryFileSetDataGeneratorNoT() {}

// Only stores the list name and configures the one reusable generator. The list is walked from
// gotoFirstAudioFile in getFirstDataGenerator, so no audio file opens here.
bool LowMemoryFileSetDataGeneratorNoT::setCurrentFilename(const char* in_szFilename) {
    TELVARO_TRACE_SCOPE(m_logger, "LowMemoryFileSetDataGeneratorNoT::setCurrentFilename");
    m_bEndOfFileSet = false;
    if (!m_audioSetParser.setAudioSetFilename(in_szFilename)) return false;
    // The parser's cursor needs a new walk: no file is current until then.
    m_pCurrentGenerator = nullptr;
    if (m_pDataGenerator.isNull()) m_pDataGenerator = FileDataGeneratorPtr(getNewTemplateDataGenerator());
    return configure(m_pDataGenerator);
}

// A pass that ended with unopenable files reports false, so it is not taken as complete. Otherwise
// the set ends when the list and the file in hand are both exhausted.
bool LowMemoryFileSetDataGeneratorNoT::atEnd() const {
    TELVARO_TRACE_SCOPE(m_logger, "LowMemoryFileSetDataGeneratorNoT::atEnd");
    if (m_bFilesUnread) return false;
    if (m_bEndOfFileSet || m_pDataGenerator.isNull()) return true;
    return m_audioSetParser.atEnd() && m_pDataGenerator->atEnd();
}

FileDataGenerator* LowMemoryFileSetDataGeneratorNoT::getFirstDataGenerator() {
    // A list without names is a set already at its end.
    if (!m_audioSetParser.gotoFirstAudioFile()) {
        m_bEndOfFileSet = true;
        return nullptr;
    }
    // A new pass starts with no unread-file record, then moves the single generator to the first
    // file it can open.
    m_bEndOfFileSet = false;
    m_bFilesUnread = false;
    return getNextDataGenerator();
}

FileDataGenerator* LowMemoryFileSetDataGeneratorNoT::getNextDataGenerator() {
    return goToNextValidFilename() ? m_pDataGenerator.get() : nullptr;
}

// Points the single generator at the next listed file it can open. Files whose setCurrentFilename
// fails are logged and skipped.
bool LowMemoryFileSetDataGeneratorNoT::goToNextValidFilename() {
    if (m_pDataGenerator.isNull()) {
        m_bEndOfFileSet = true;
        return false;
    }
    for (;;) {
        const char* const szFile = m_audioSetParser.getNextAudioFile();
        // The end of the list ends the set; listed files that could not be opened mark the pass
        // incomplete for atEnd.
        if (!szFile) {
            m_bEndOfFileSet = true;
            if (m_audioSetParser.getUnreadableCount() != 0) {
                TELVARO_LOG_ERROR(m_logger, m_audioSetParser.getUnreadableCount()
                                                << " listed file(s) of " << m_audioSetParser.getAudioSetFilename()
                                                << " are there but could not be opened: pass incomplete");
                m_bFilesUnread = true;
            }
            return false;
        }
        const std::string strFile = szFile;
        if (m_pDataGenerator->setCurrentFilename(strFile.c_str())) return true;
        TELVARO_LOG_ERROR(m_logger, "File " << strFile << ") exists but setCurrentFilename() failed. Skipping file...");
    }
}

// Creates the reusable generator if setCurrentFilename has not done so, so the entity can be
// handed over before any list is set.
bool LowMemoryFileSetDataGeneratorNoT::setEntityToReset(ResettableHandle in_hEntity) {
    m_pEntityToReset = in_hEntity;
    if (m_pDataGenerator.isNull()) m_pDataGenerator = FileDataGeneratorPtr(getNewTemplateDataGenerator());
    if (m_pDataGenerator.isNull()) return false;
    if (handEntityTo(*m_pDataGenerator, in_hEntity)) return true;
    TELVARO_LOG_ERROR(m_logger, "Could not set entity to reset in FileDataGenerator.");
    return false;
}

} // namespace MachineLearning
} // namespace Telvaro
