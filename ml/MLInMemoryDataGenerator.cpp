// The caching generator.
#include <telvaro/MLInMemoryDataGenerator.h>

#include <telvaro/Logger.h>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.ml.generator.InMemoryDataGenerator")

namespace Telvaro {
namespace MachineLearning {

// The first pass streams from the source and records every pattern, with reset marks, in
// m_vInputTarget; once the source reports its end it is dropped and later passes replay the
// record. The source receives the middleman as its entity to reset, so each reset it issues is
// recorded before being forwarded.
InMemoryDataGenerator::InMemoryDataGenerator()
    : m_bCacheComplete(false), m_bEntryAhead(false), m_iCurrentIndex(-1) {
    m_hMiddleman = ResettableHandle(new MiddlemanToReset(*this));
}

InMemoryDataGenerator::~InMemoryDataGenerator() {
    // The source goes first: it may hold the middleman, which points here.
    m_pDataGenerator = CountedObjPtr<DataGenerator>();
}

// A new source discards any recorded patterns and restarts recording.
void InMemoryDataGenerator::setDataGenerator(CountedObjPtr<DataGenerator> in_pSource) {
    m_pDataGenerator = in_pSource;
    m_vInputTarget.clear();
    m_bCacheComplete = false;
    m_bEntryAhead = false;
    m_iCurrentIndex = -1;
}

// Capacity grows 16, 32, 64 and so on.
bool InMemoryDataGenerator::addEntry() {
    if (m_vInputTarget.size() == m_vInputTarget.capacity())
        m_vInputTarget.reserve(m_vInputTarget.empty() ? 16 : 2 * m_vInputTarget.capacity());
    m_vInputTarget.emplace_back();
    TELVARO_LOG_DEBUG(*fileScopeLogger(), "New m_vInputTarget size is: " << m_vInputTarget.size());
    return true;
}

// An index of -1 means before the first pattern, and the size means past the last.
bool InMemoryDataGenerator::currentIndexValid() const {
    return m_iCurrentIndex >= 0 && static_cast<std::size_t>(m_iCurrentIndex) < m_vInputTarget.size();
}

// During replay, a pattern recorded with a reset mark fires the real entity's reset as it becomes
// current, as the source did on the first pass.
bool InMemoryDataGenerator::doResetIfNeeded() {
    if (!currentIndexValid() || !m_vInputTarget[static_cast<std::size_t>(m_iCurrentIndex)].m_bReset) return true;
    if (m_hEntityToReset.isNull()) {
        Assertion(false, "!m_hEntityToReset.isNull()", *fileScopeLogger(), __FILE__, __LINE__);
        return false;
    }
    return m_hEntityToReset->reset();
}

// Once recording is complete only the index rewinds; before that, the source itself rewinds.
bool InMemoryDataGenerator::gotoStart() {
    m_iCurrentIndex = -1;
    if (m_bCacheComplete) return true;
    if (m_pDataGenerator.isNull()) {
        Assertion(false, "! m_pDataGenerator.isNull()", *fileScopeLogger(), __FILE__, __LINE__);
        return false;
    }
    return m_pDataGenerator->gotoStart();
}

bool InMemoryDataGenerator::generateNext() {
    if (m_bCacheComplete) {
        // In replay, -1 moves to 0 and a valid index advances. An index already past the end stays
        // there, so atEnd holds.
        if (m_iCurrentIndex == -1)
            m_iCurrentIndex = 0;
        else if (currentIndexValid())
            ++m_iCurrentIndex;
        doResetIfNeeded();
        return !atEnd();
    }
    if (m_pDataGenerator.isNull()) {
        Assertion(false, "!m_pDataGenerator.isNull()", *fileScopeLogger(), __FILE__, __LINE__);
        return false;
    }
    if (m_pDataGenerator->generateNext()) {
        // A middleman reset may already have added an empty entry for this pattern; that entry is
        // filled rather than adding another.
        if (!m_bEntryAhead) addEntry();
        m_bEntryAhead = false;
        if (!m_pDataGenerator->getInput(m_vInputTarget.back().m_vInput)) {
            Assertion(false, "m_pDataGenerator-> getInput(m_vInputTarget.back().m_vInput)", *fileScopeLogger(),
                      __FILE__, __LINE__);
            return false;
        }
        m_pDataGenerator->getTarget(m_vInputTarget.back().m_vTarget);
        ++m_iCurrentIndex;
        // The new pattern must be the last entry, at index size - 1.
        if (static_cast<std::size_t>(m_iCurrentIndex) == m_vInputTarget.size() - 1) return true;
        Assertion(false, "m_iCurrentIndex == (m_vInputTarget.size()-1)", *fileScopeLogger(), __FILE__, __LINE__);
        return false;
    }
    if (m_pDataGenerator->atEnd()) {
        TELVARO_LOG_DEBUG(*fileScopeLogger(), "All data is in memory now");
        m_bCacheComplete = true;
        m_pDataGenerator = CountedObjPtr<DataGenerator>();
        // A reset asked for after the last pattern marks nothing.
        if (m_bEntryAhead) {
            m_vInputTarget.pop_back();
            m_bEntryAhead = false;
        }
    }
    // Example: three recorded patterns leave the index at 3, past the end, so getInput fails until
    // gotoStart.
    m_iCurrentIndex = static_cast<std::int32_t>(m_vInputTarget.size());
    return false;
}

// Replay ends once the index has moved past the last pattern. An index of -1, before the first
// call, is not the end.
bool InMemoryDataGenerator::atEnd() const {
    if (m_bCacheComplete)
        return m_iCurrentIndex >= 0 && static_cast<std::size_t>(m_iCurrentIndex) >= m_vInputTarget.size();
    if (m_pDataGenerator.isNull()) {
        Assertion(false, "! m_pDataGenerator.isNull()", *fileScopeLogger(), __FILE__, __LINE__);
        return false;
    }
    return m_pDataGenerator->atEnd();
}

bool InMemoryDataGenerator::getInput(DoubleVector& out_vInput) {
    if (!currentIndexValid()) {
        Assertion(false, "currentIndexValid()", *fileScopeLogger(), __FILE__, __LINE__);
        return false;
    }
    out_vInput = m_vInputTarget[static_cast<std::size_t>(m_iCurrentIndex)].m_vInput;
    return true;
}

bool InMemoryDataGenerator::getTarget(DoubleVector& out_vTarget) {
    if (!currentIndexValid()) {
        Assertion(false, "currentIndexValid()", *fileScopeLogger(), __FILE__, __LINE__);
        return false;
    }
    const DoubleVector& vTarget = m_vInputTarget[static_cast<std::size_t>(m_iCurrentIndex)].m_vTarget;
    // Patterns recorded without a target report false.
    if (vTarget.empty()) return false;
    out_vTarget = vTarget;
    return true;
}

std::ostream& InMemoryDataGenerator::dumpStatus(std::ostream& os) {
    if (m_bCacheComplete) {
        os << "Pattern " << m_iCurrentIndex;
        // Only a current pattern has vectors to show.
        if (fileScopeLogger()->isEnabledFor(DEBUG_LOG_LEVEL) && currentIndexValid()) {
            const InputTarget& entry = m_vInputTarget[static_cast<std::size_t>(m_iCurrentIndex)];
            os << "\n"
               << "Input: " << entry.m_vInput << "\n"
               << "Target: " << entry.m_vTarget;
        }
        return os;
    }
    if (m_pDataGenerator.isNull()) {
        Assertion(false, "!m_pDataGenerator.isNull()", *fileScopeLogger(), __FILE__, __LINE__);
        return os;
    }
    return m_pDataGenerator->dumpStatus(os);
}

// Reaches the source only while it is held; once recording completes the source is null and this
// fails.
bool InMemoryDataGenerator::setCurrentFilename(const char* in_szName) {
    if (m_pDataGenerator.isNull()) {
        Assertion(false, "!m_pDataGenerator.isNull()", *fileScopeLogger(), __FILE__, __LINE__);
        return false;
    }
    FileDataGenerator* pFile = dynamic_cast<FileDataGenerator*>(m_pDataGenerator.get());
    return pFile ? pFile->setCurrentFilename(in_szName) : false;
}

const char* InMemoryDataGenerator::getCurrentFilename() const {
    if (m_pDataGenerator.isNull()) {
        Assertion(false, "!m_pDataGenerator.isNull()", *fileScopeLogger(), __FILE__, __LINE__);
        return nullptr;
    }
    const FileDataGenerator* pFile = dynamic_cast<const FileDataGenerator*>(m_pDataGenerator.get());
    return pFile ? pFile->getCurrentFilename() : nullptr;
}

bool InMemoryDataGenerator::configure(const DataGeneratorWithConfig::Config& in_config) {
    if (m_pDataGenerator.isNull()) {
        Assertion(false, "! m_pDataGenerator.isNull()", *fileScopeLogger(), __FILE__, __LINE__);
        return false;
    }
    DataGeneratorWithConfig* pConfigurable = dynamic_cast<DataGeneratorWithConfig*>(m_pDataGenerator.get());
    // A source that takes no configuration counts as configured.
    return pConfigurable ? pConfigurable->configure(in_config) : true;
}

bool InMemoryDataGenerator::setEntityToReset(ResettableHandle in_hEntity) {
    if (m_pDataGenerator.isNull()) {
        Assertion(false, "!m_pDataGenerator.isNull()", *fileScopeLogger(), __FILE__, __LINE__);
        return false;
    }
    m_hEntityToReset = in_hEntity;
    if (in_hEntity.isNull()) {
        TELVARO_LOG_DEBUG(*fileScopeLogger(), "Entity is not resetable");
        return true;
    }
    // The source gets the middleman instead of the entity, so its resets pass through the record.
    if (MultiPassDataGenerator* pMulti = dynamic_cast<MultiPassDataGenerator*>(m_pDataGenerator.get()))
        return pMulti->setEntityToReset(m_hMiddleman);
    if (SequenceDataGenerator* pSequence = dynamic_cast<SequenceDataGenerator*>(m_pDataGenerator.get()))
        return pSequence->setEntityToReset(m_hMiddleman);
    TELVARO_LOG_DEBUG(*fileScopeLogger(), "Entity is resetable but data generator does not need to reset it.");
    // This source issues no resets, so the entity is not kept.
    m_hEntityToReset = ResettableHandle();
    return true;
}

// Marks the entry of the next pattern as needing a reset and forwards the reset to the real entity
// at once.
bool InMemoryDataGenerator::MiddlemanToReset::reset() {
    if (m_dataGenParent.m_hEntityToReset.isNull()) {
        Assertion(false, "!m_dataGenParent.m_hEntityToReset.isNull()", *fileScopeLogger(), __FILE__, __LINE__);
        return false;
    }
    TELVARO_LOG_DEBUG(*fileScopeLogger(),
                      "Middleman called. Will be a reset issued for pattern " << m_dataGenParent.m_iCurrentIndex + 1);
    // Two requests with no pattern between them make one mark.
    if (!m_dataGenParent.m_bEntryAhead) {
        m_dataGenParent.addEntry();
        m_dataGenParent.m_bEntryAhead = true;
    }
    m_dataGenParent.m_vInputTarget.back().m_bReset = true;
    return m_dataGenParent.m_hEntityToReset->reset();
}

} // namespace MachineLearning
} // namespace Telvaro
