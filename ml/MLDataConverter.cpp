// Copying a pattern source into a writer.
#include <telvaro/MLDataConverter.h>

#include <telvaro/Logger.h>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.ml.DataConverter")

namespace Telvaro {
namespace MachineLearning {

// m_pReset is one object shared by this converter and, during convert(), by any multi-pass or
// sequence generator; its m_bReset flag is passed with each written pattern.
DataConverter::DataConverter() : m_uiPatternCount(0), m_pReset(new MyResettable) {}

bool DataConverter::setInputDataGenerator(DataGenerator& in_generator) {
    m_pInputDataGen = &in_generator;
    return true;
}

bool DataConverter::setDataWriter(DataWriter& in_writer) {
    m_pOutputDataWriter = &in_writer;
    return true;
}

bool DataConverter::convert() {
    // The count restarts on every call, so the logged total and the pattern numbers in errors
    // cover this conversion only.
    m_uiPatternCount = 0;
    if (m_pInputDataGen.isNull() || m_pOutputDataWriter.isNull()) {
        Assertion(false, "!m_pInputDataGen.isNull() && !m_pOutputDataWriter.isNull()", __FILE__, __LINE__);
        return false;
    }
    if (!m_pInputDataGen->gotoStart()) {
        TELVARO_LOG_ERROR(*fileScopeLogger(), "Could not go to the start of input data gen");
        return false;
    }
    // The handle shares m_pReset with the generator instead of copying it, so a reset the
    // generator sets is seen by the write below; generators of other types never touch the flag.
    const ResettableHandle hReset(m_pReset);
    if (MultiPassDataGenerator* pMulti = dynamic_cast<MultiPassDataGenerator*>(m_pInputDataGen.get()))
        pMulti->setEntityToReset(hReset);
    if (SequenceDataGenerator* pSequence = dynamic_cast<SequenceDataGenerator*>(m_pInputDataGen.get()))
        pSequence->setEntityToReset(hReset);
    while (m_pInputDataGen->generateNext()) {
        // The buffers are members reused for every pattern; clearing them first keeps a getter
        // that appends from piling up values from earlier patterns.
        m_vInput.clear();
        if (!m_pInputDataGen->getInput(m_vInput)) {
            TELVARO_LOG_ERROR(*fileScopeLogger(), "Could not get input for pattern " << m_uiPatternCount);
            return false;
        }
        m_vTarget.clear();
        m_pInputDataGen->getTarget(m_vTarget);
        if (!m_pOutputDataWriter->write(m_pReset->m_bReset, m_vInput, m_vTarget)) {
            TELVARO_LOG_ERROR(*fileScopeLogger(), "Could not write pattern " << m_uiPatternCount);
            return false;
        }
        // Cleared only after a successful write, so the flag goes out with just the one pattern
        // that follows the generator setting it.
        m_pReset->m_bReset = false;
        ++m_uiPatternCount;
    }
    // A source stops either at the end of its data or on a failure; only
    // the first is a complete conversion.
    if (!m_pInputDataGen->atEnd()) {
        TELVARO_LOG_ERROR(*fileScopeLogger(), "Input data gen stopped on an error before its end, after "
                                                  << m_uiPatternCount << " pattern(s) read/written");
        return false;
    }
    TELVARO_LOG_INFO(*fileScopeLogger(), "Number of patterns read/written: " << m_uiPatternCount);
    return true;
}

} // namespace MachineLearning
} // namespace Telvaro
