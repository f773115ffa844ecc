// Annotated WAV files from outside: any bytes are read as an annotated file.
// A file that reads is written back with its annotations; when every
// annotation has a type, the written file must read again with as many
// annotations of the same types.  Reading the annotations only must agree
// with reading the whole file.
#include "FuzzSupport.h"

#include <telvaro/audio/AnnotatedFile.h>

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

using Telvaro::Audio::AnnotatedFile;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    FuzzSupport::quietAndStrict();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    AnnotatedFile file;
    const std::string strInput(reinterpret_cast<const char*>(data), size);
    std::istringstream in(strInput);
    file.readFromWAV(in);
    // Read for the annotations only (the audio seeked past): the same
    // verdict, annotations and sample count.
    AnnotatedFile annotationsOnly;
    std::istringstream inAnnotations(strInput);
    annotationsOnly.readAnnotationsFromWAV(inAnnotations);
    if (inAnnotations.fail() != in.fail() || annotationsOnly.m_vAnnotations.size() != file.m_vAnnotations.size() ||
        annotationsOnly.getNbOfSamples() != file.getNbOfSamples())
        FuzzSupport::invariantBroken();
    for (std::size_t i = 0; i < file.m_vAnnotations.size(); ++i) {
        const AnnotatedFile::Annotation& a = file.m_vAnnotations[i];
        const AnnotatedFile::Annotation& b = annotationsOnly.m_vAnnotations[i];
        if (a.m_eType != b.m_eType || a.m_dStartTime != b.m_dStartTime || a.m_dStopTime != b.m_dStopTime)
            FuzzSupport::invariantBroken();
    }
    if (in.fail()) {
        if (!file.m_vAnnotations.empty()) FuzzSupport::invariantBroken();
        return 0;
    }
    const AnnotatedFile::AnnotationVector read = file.m_vAnnotations;
    bool bAllTyped = true;
    for (const AnnotatedFile::Annotation& a : read) {
        bAllTyped = bAllTyped && AnnotatedFile::Annotation::parseAnnotationType(
                                     AnnotatedFile::Annotation::getAnnotationTypeString(a.m_eType)).isValid();
    }
    std::ostringstream out;
    file.writeToWAV(out);
    if (out.fail() || !bAllTyped) return 0;
    AnnotatedFile again;
    std::istringstream in2(out.str());
    again.readFromWAV(in2);
    if (in2.fail() || again.m_vAnnotations.size() != read.size()) FuzzSupport::invariantBroken();
    for (std::size_t i = 0; i < read.size(); ++i) {
        if (again.m_vAnnotations[i].m_eType != read[i].m_eType) FuzzSupport::invariantBroken();
    }
    return 0;
}
