// Test scripts through the instruction reader: the input is a script's
// text, loaded whole as a channel test loads it (random sleeps from a
// seeded generator).  Every loaded instruction must print a form that
// parses back to the same instruction with nothing left over, and each
// line read by itself must give the same kind of instruction.
#include "FuzzSupport.h"

#include <telvaro/TestInstructionSource.h>

#include <cstdint>
#include <memory>
#include <sstream>
#include <string>

namespace {

class CheckingSink : public Telvaro::TestInstructionSink {
public:
  bool eatInstruction(const Telvaro::TestInstruction& in_instruction) override
  {
    std::ostringstream printed;
    in_instruction.write(printed);
    if (in_instruction.getType() == Telvaro::TestInstruction::USER) return true;
    std::istringstream again(printed.str());
    std::unique_ptr<Telvaro::TestInstruction> pAgain(Telvaro::TestInstruction::newFromStream(again));
    if (!pAgain || pAgain->getType() != in_instruction.getType()) FuzzSupport::invariantBroken();
    std::ostringstream printedAgain;
    pAgain->write(printedAgain);
    std::string strMore;
    if (printedAgain.str() != printed.str() || (again >> strMore)) FuzzSupport::invariantBroken();
    return true;
  }
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
  FuzzSupport::quietAndStrict();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* in_pData, size_t in_szSize)
{
  const std::string strText(reinterpret_cast<const char*>(in_pData), in_szSize);
  Telvaro::TestRandom random(in_szSize);
  Telvaro::BufferedIStreamTestInstrSource source;
  source.setRandom(&random);
  std::istringstream in(strText);
  source.load(in);
  source.setInstructionSink(new CheckingSink());
  for (std::size_t i = 0; i <= source.size(); ++i) source.getInstruction();

  // Each line by itself, as the stream sources parse it.
  std::istringstream lines(strText);
  std::string strLine;
  while (std::getline(lines, strLine)) {
    std::istringstream line(strLine);
    std::unique_ptr<Telvaro::TestInstruction> pInstruction(Telvaro::TestInstruction::newFromStream(line, &random));
    if (pInstruction && pInstruction->getType() == Telvaro::TestInstruction::USER) {
      std::ostringstream printed;
      pInstruction->write(printed);
      if (printed.str() != strLine) FuzzSupport::invariantBroken();
    }
  }
  return 0;
}
