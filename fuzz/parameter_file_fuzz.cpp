// Parameter files: the parameter text format read from a stream, with
// references, definitions and pending lines as the configuration loads it.
// Input: byte 0 = options (bit 0 check against the definitions, bit 1
// substitute references, bit 2 keep unresolved lines pending, bit 3 ';' as
// the line delimiter, bit 4 a second configuration to take references
// from); the rest is the file.
#include "FuzzSupport.h"

#include <log4cplus/logger.h>
#include <log4cplus/nullappender.h>
#include <log4cplus/helpers/property.h>
#include <telvaro/ParamDefs.h>
#include <telvaro/ParameterTrie.h>

#include <cstdint>
#include <sstream>
#include <string>

using Telvaro::ParameterTrie;

namespace {
const ParameterTrie* s_pOther = nullptr;
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
  FuzzSupport::quietAndStrict();
  // Unknown names are warned about with the closest defined name, searched
  // only when the warning is written: keep that path, into an appender that
  // drops the text.
  log4cplus::Logger logger = log4cplus::Logger::getInstance("voxmantle.infra.ParameterTrie");
  logger.setLogLevel(log4cplus::WARN_LOG_LEVEL);
  logger.setAdditivity(false);
  logger.addAppender(log4cplus::SharedAppenderPtr(new log4cplus::NullAppender));

  static ParameterTrie other;
  std::istringstream in("other.name = value\nother.number = 5\nother.ref = ${other.name}/x\n");
  other.read(in, nullptr, '\n', true, nullptr, nullptr);
  s_pOther = &other;
  (void)Telvaro::ParameterInfoDB::getInstance();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  if (size < 1)
    return 0;
  const uint8_t options = data[0];
  const bool definitions = options & 0x01;
  const bool substitute = options & 0x02;
  const bool pending = options & 0x04;
  const char delimiter = (options & 0x08) ? ';' : '\n';
  const bool other = options & 0x10;

  std::istringstream in(std::string(reinterpret_cast<const char*>(data) + 1, size - 1));
  ParameterTrie trie;
  ParameterTrie::LineVector vPending;
  trie.read(in, definitions ? &Telvaro::ParameterInfoDB::getInstance() : nullptr, delimiter, substitute,
            pending ? &vPending : nullptr, other ? s_pOther : nullptr);

  // What was stored, as the configuration would hand it on.
  std::ostringstream out;
  trie.write(out);
  log4cplus::helpers::Properties properties;
  trie.convertTo(properties);
  ParameterTrie copy(trie);
  return 0;
}
