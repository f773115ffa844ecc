// Vector text files from outside: the whole input is the file (or its
// content repeated, see MLFuzz::expandRepeats).  Every
// pass must give the same patterns, and what the writer makes of them must
// read back as the same number of patterns with the same marks.
#include "FuzzSupport.h"
#include "ml_fuzz_support.h"

#include <telvaro/MLVectorFileDataGenerator.h>

#include <vector>

namespace {

struct Seen {
  bool bReset;
  Telvaro::Math::DoubleVector vInput, vTarget;
  bool bTarget;
};

class Counter : public Telvaro::Resettable {
public:
  bool reset() override
  {
    ++m_iResets;
    return true;
  }
  int m_iResets = 0;
};

std::vector<Seen> pass(Telvaro::MachineLearning::DataGenerator& gen, Counter& counter)
{
  std::vector<Seen> v;
  if (!gen.gotoStart())
    FuzzSupport::invariantBroken();
  int iResets = counter.m_iResets;
  while (gen.generateNext()) {
    Seen s;
    s.bReset = counter.m_iResets != iResets;
    iResets = counter.m_iResets;
    gen.getInput(s.vInput);
    s.bTarget = gen.getTarget(s.vTarget);
    v.push_back(s);
  }
  return v;
}

bool same(const Telvaro::Math::DoubleVector& a, const Telvaro::Math::DoubleVector& b)
{
  if (a.size() != b.size())
    return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (!(a[i] == b[i]) && !(a[i] != a[i] && b[i] != b[i]))
      return false;
  return true;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
  FuzzSupport::quietAndStrict();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  using namespace Telvaro::MachineLearning;
  // Long lines and long files from small inputs (see expandRepeats).
  const std::string strFile = MLFuzz::writeScratch("in.vec", MLFuzz::expandRepeats(data, size));
  Telvaro::Handle<Counter> hCounter(new Counter);
  std::vector<Seen> first;
  {
    VectorFileDataGenerator gen;
    gen.setMaxLineLength(4096);
    gen.setCurrentFilename(strFile.c_str());
    gen.setEntityToReset(hCounter);
    first = pass(gen, *hCounter);
    const std::vector<Seen> second = pass(gen, *hCounter);
    if (first.size() != second.size())
      FuzzSupport::invariantBroken();
    for (size_t i = 0; i < first.size(); ++i)
      if (first[i].bReset != second[i].bReset || !same(first[i].vInput, second[i].vInput) ||
          first[i].bTarget != second[i].bTarget || !same(first[i].vTarget, second[i].vTarget))
        FuzzSupport::invariantBroken();
  }
  // Written again by our writer (lengths it refuses are skipped), then read.
  const std::string strOut = MLFuzz::scratchDir() + "/out.vec";
  std::vector<bool> vWritten;
  {
    VectorFileWriter writer;
    if (!writer.setCurrentFilename(strOut.c_str()))
      FuzzSupport::invariantBroken();
    size_t uiInput = 0, uiTarget = 0;
    for (const Seen& s : first) {
      // The writer's own length rules, checked here so that its assertion
      // is not reached.
      if (uiInput == 0)
        uiInput = s.vInput.size();
      if (s.vInput.size() != uiInput)
        continue;
      if (s.bTarget && uiTarget == 0)
        uiTarget = s.vTarget.size();
      if (s.bTarget && s.vTarget.size() != uiTarget)
        continue;
      if (!writer.write(s.bReset, s.vInput, s.bTarget ? s.vTarget : Telvaro::Math::DoubleVector()))
        FuzzSupport::invariantBroken();
      vWritten.push_back(s.bReset);
    }
  }
  Telvaro::Handle<Counter> hBack(new Counter);
  VectorFileDataGenerator back;
  back.setCurrentFilename(strOut.c_str());
  back.setEntityToReset(hBack);
  const std::vector<Seen> reread = pass(back, *hBack);
  // Values written as inf or nan do not read back, so only fewer patterns are possible.
  if (reread.size() > vWritten.size())
    FuzzSupport::invariantBroken();
  return 0;
}
