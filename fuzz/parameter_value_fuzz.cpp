// Parameter value text: the reader that types every parameter text.
// Input: byte 0 = requested type (value % 6) and, in bit 7, trimming; the
// rest is the text (up to its first NUL, as the reader takes C text).
#include "FuzzSupport.h"

#include <telvaro/ParameterValue.h>

#include <cstdint>
#include <sstream>
#include <string>

using Telvaro::ParameterValue;
using Telvaro::ParameterValueVector;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
  FuzzSupport::quietAndStrict();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  if (size < 1)
    return 0;
  const auto requested = static_cast<ParameterValue::Type>((data[0] & 0x7f) % 6);
  const bool trim = (data[0] & 0x80) != 0;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  const char* szText = text.c_str();

  ParameterValue value;
  value.initFromText(szText, requested, trim);
  if (requested != ParameterValue::UNDEF_TYPE && value.getType() != ParameterValue::UNDEF_TYPE &&
      value.getType() != requested)
    FuzzSupport::invariantBroken();

  std::ostringstream out;
  value.dump(out);
  out << value;
  (void)value.isPerlTrue();

  // Only the conversion of the value's own type: any other is a contract
  // break that raises an assertion by design.
  switch (value.getType()) {
  case ParameterValue::STRING_TYPE: {
    const char* szValue = static_cast<const char*>(value);
    if (!szValue)
      FuzzSupport::invariantBroken();
    // Asked for as a string, untrimmed, the text is kept as it stands.
    if (requested == ParameterValue::STRING_TYPE && !trim && std::string(szValue) != std::string(szText))
      FuzzSupport::invariantBroken();
    break;
  }
  case ParameterValue::INT_TYPE: {
    // An integer prints as a text that reads back as the same integer.
    ParameterValue again;
    again.initFromText(std::to_string(static_cast<int>(value)).c_str(), ParameterValue::INT_TYPE, false);
    if (again.getType() != ParameterValue::INT_TYPE || static_cast<int>(again) != static_cast<int>(value))
      FuzzSupport::invariantBroken();
    break;
  }
  case ParameterValue::LONG_TYPE:
    (void)static_cast<long>(value);
    break;
  case ParameterValue::BOOL_TYPE:
    (void)static_cast<bool>(value);
    break;
  case ParameterValue::FLOAT_TYPE:
    (void)static_cast<float>(value);
    break;
  default:
    break;
  }

  // Copies, moves and comparison.
  ParameterValue copy(value);
  if (value.getType() != ParameterValue::UNDEF_TYPE && !(copy == value))
    FuzzSupport::invariantBroken();
  ParameterValue moved(std::move(copy));
  copy = moved;
  moved = szText;

  // The words of the text, each typed, as a value list reads them.
  ParameterValueVector words;
  words.initFrom(value);
  std::istringstream in(text);
  ParameterValueVector words2;
  in >> words2;
  return 0;
}
