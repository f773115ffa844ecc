// The audio annotation tool "voxmantle-audio-annotate": runs a network of
// two outputs over the analysis windows of a WAV file (through an
// annotated-audio data generator), takes each window where the first
// output wins (ties included) as "on", debounces the decisions over
// "debounce" windows and writes a copy of the WAV file whose annotations
// are exactly the runs of "on" windows, typed by the generator's first
// class name.
//
// AudioAnnotateApplImpl is the frame; AudioAnnotateApplication is the
// tool's class, reading the network from "input-neural-net" and the
// generator from "data-gen-config":
//
//   voxmantle-audio-annotate --data-gen-config gen.xml --input-neural-net net.xml
//                            --input-filename in.wav --output-filename out.wav [--debounce 3]
//
// or, to annotate training files by hand, writing the annotations of a
// label file instead of a network's (no network, no generator):
//
//   voxmantle-audio-annotate --labels in.txt --input-filename in.wav --output-filename out.wav
//
// A label file holds one annotation a line, "start stop type" (seconds,
// separated by blanks or tabs, as an Audacity label track exports them),
// the type an annotation type name ("SF_440", "VOICE", ...); empty lines
// and lines starting with "#" are skipped.  At most cMAX_LABELS labels, of
// lines of at most 4,096 bytes; labels of one type must not overlap
// (touching is fine).  Every file named to the tool must be a regular file.
#ifndef TELVARO_NNETAUDIOANNOTATEAPPLIMPL_H
#define TELVARO_NNETAUDIOANNOTATEAPPLIMPL_H

#include <telvaro/MLAudioFileDataGenerator.h>
#include <telvaro/NNetApplicationImpl.h>
#include <telvaro/NNetNeuralNet.h>
#include <telvaro/audio/AnnotatedFile.h>

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

namespace Telvaro {
namespace NeuralNetwork {

class AudioAnnotateApplImpl : public virtual Application, public NNetApplicationImpl {
public:
    AudioAnnotateApplImpl();
    ~AudioAnnotateApplImpl() override;

    // True when the output file was written.
    bool run() override;
    void writeUsage(std::ostream& out) const override;
    bool processCmdlineVarsMap(const boost::program_options::variables_map& in_vm) override;

    bool annotate(const NeuralNet& in_nnet, MachineLearning::AudioFileDataGenerator& io_generator);
    bool createOutputFile();

    const Audio::AnnotatedFile::AnnotationVector& getAnnotations() const { return m_vAnnotations; }

protected:
    virtual bool createNeuralNetAndDataGenerator(CountedObjPtr<NeuralNet>& out_pNet,
                                                 CountedObjPtr<MachineLearning::DataGenerator>& out_pGen) = 0;

    std::string m_strInputFilename;
    std::string m_strOutputFilename;
    std::uint64_t m_uiDebounce;
    std::string m_strAnnotationName;
    Audio::AnnotatedFile::Annotation m_annotation;
    Audio::AnnotatedFile::AnnotationVector m_vAnnotations;
};

class AudioAnnotateApplication : public AudioAnnotateApplImpl {
public:
    static constexpr std::size_t cMAX_LABELS = 1000000;

    AudioAnnotateApplication();
    ~AudioAnnotateApplication() override;
    bool processCmdlineVarsMap(const boost::program_options::variables_map& in_vm) override;
    // With "labels": the annotations of the label file; otherwise the frame's run.
    bool run() override;
    // The annotations of a label file (format above); false with the
    // reason (file name and line) otherwise.
    static bool readLabels(const std::string& in_strFilename, Audio::AnnotatedFile::AnnotationVector& out_vAnnotations,
                           std::string& out_strError);
    // The same from a stream (in_strFilename names it in the reason), of at
    // most in_uiMaxLabels labels.
    static bool readLabels(std::istream& in, const std::string& in_strFilename,
                           Audio::AnnotatedFile::AnnotationVector& out_vAnnotations, std::string& out_strError,
                           std::size_t in_uiMaxLabels = cMAX_LABELS);

    // Exit status 0 when the output file was written, 1 otherwise (with the
    // usage on standard error for a refused command line).
    static int runProgram(int in_argc, char** in_argv);

protected:
    bool createNeuralNetAndDataGenerator(CountedObjPtr<NeuralNet>& out_pNet,
                                         CountedObjPtr<MachineLearning::DataGenerator>& out_pGen) override;

private:
    std::string m_strDataGenConfig;
    std::string m_strInputNeuralNet;
    std::string m_strLabels;
};

} // namespace NeuralNetwork
} // namespace Telvaro

#endif
