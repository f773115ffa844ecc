// Scripts of the expression language from outside (tone packages, generated
// tone scripts): the parser, the linker and the evaluator, with the audio
// functions registered by the audio library.
//
// The input is one script, added under the name "s" to an evaluator that
// holds the variable "audio".  When it links, every function is configured
// and evaluated on frames of 256, 3 and 0 samples, then once more from a
// copy of the evaluator.
//
// The audio features report a broken input contract through the system
// assertion by design (a window of 3 samples has no spectrum), so
// assertions only log here (and logging is off); crashes, sanitizer
// findings and the invariants below are the findings.
#include "FuzzSupport.h"

#include <mathxpr/MathXpr.h>
#include <telvaro/AudioXprFunctions.h>

#include <cctype>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>

using namespace Telvaro;
using namespace Telvaro::Math;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
  FuzzSupport::quietAndStrict();
  Telvaro::Assertion::sSetAbortSetting(Telvaro::Assertion::ABORT_OFF);
  return 0;
}

namespace {

void evaluateAll(Xpr::Evaluator& io_evaluator, const std::string& in_strText)
{
  // The function names are those of the script's definitions: try every
  // identifier of the text that the evaluator knows.
  Handle<Xpr::Variable, ReferenceCount> hAudio = io_evaluator.getVariable("audio");
  if (hAudio.isNull()) FuzzSupport::invariantBroken();
  io_evaluator.reconfigureExpressions();
  DoubleVector frames[3];
  frames[0] = DoubleVector(256, 0.0);
  for (std::size_t i = 0; i < 256; ++i) frames[0][i] = 1000.0 * std::sin(0.3 * static_cast<double>(i));
  frames[1] = DoubleVector{1.0, -2.0, 3.0};
  std::size_t uiStart = 0;
  while (uiStart < in_strText.size()) {
    std::size_t uiEnd = uiStart;
    while (uiEnd < in_strText.size() && (std::isalnum(static_cast<unsigned char>(in_strText[uiEnd])) || in_strText[uiEnd] == '_')) ++uiEnd;
    if (uiEnd > uiStart) {
      Handle<Xpr::Function, ReferenceCount> hFunction = io_evaluator.getFunction(("s." + in_strText.substr(uiStart, uiEnd - uiStart)).c_str());
      if (!hFunction.isNull()) {
        for (const DoubleVector& frame : frames) {
          hAudio->assign(frame);
          DoubleVector v{42.0};
          LimitedObjPtr<DoubleVector> p;
          if (hFunction->evaluate(p) && p.isNull()) FuzzSupport::invariantBroken();
          if (!hFunction->evaluate(v) && !(v.size() == 1 && v[0] == 42.0)) FuzzSupport::invariantBroken();
        }
        std::ostringstream oss;
        hFunction->write(oss);
        hFunction->reset();
      }
      uiStart = uiEnd;
    } else {
      ++uiStart;
    }
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  if (size > 4096) return 0;
  const std::string strText(reinterpret_cast<const char*>(data), size);
  Xpr::Evaluator evaluator;
  if (!evaluator.addExpression(new Xpr::DomainVariableImpl("audio"))) FuzzSupport::invariantBroken();
  std::istringstream in(strText);
  if (!evaluator.addScript(in, "s")) {
    if (evaluator.getLastError().empty()) FuzzSupport::invariantBroken();
    return 0;
  }
  if (!evaluator.link(false)) {
    if (evaluator.getLastError().compare(0, 11, "script 's' ") != 0) FuzzSupport::invariantBroken();
    return 0;
  }
  evaluateAll(evaluator, strText);
  std::unique_ptr<Xpr::Evaluator> pCopy(dynamic_cast<Xpr::Evaluator*>(evaluator.clone()));
  if (!pCopy) FuzzSupport::invariantBroken();
  evaluateAll(*pCopy, strText);
  return 0;
}
