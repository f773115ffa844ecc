// vgwprid-netsim's script language: the input is a script's text, parsed
// whole as a script file is, then line by line as commands arriving on
// standard input are; the first byte, when it is 0x01, makes the rest a
// --span option instead.  Whatever parses must stay within its ranges.
#include <NetsimScript.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

void checkCommand(const netsim::Command& in_c) {
    using K = netsim::Command::Kind;
    bool ok = in_c.ms <= netsim::kMaxMs && in_c.span <= netsim::kMaxSpan;
    if (in_c.kind == K::Call) {
        ok = ok && in_c.call.span >= 1 && in_c.call.span <= netsim::kMaxSpan && !in_c.call.called.empty() &&
             in_c.call.called.size() <= netsim::kMaxDigits && in_c.call.calling.size() <= netsim::kMaxDigits &&
             in_c.call.name.size() <= netsim::kMaxName && in_c.call.count >= 1 && in_c.call.count <= netsim::kMaxCount &&
             in_c.call.channel <= 31;
    }
    if (in_c.kind == K::OnSetup && in_c.rule.action == netsim::SetupRule::Action::Refuse)
        ok = ok && in_c.rule.cause >= 1 && in_c.rule.cause <= 127;
    if (in_c.kind == K::Expect) ok = ok && netsim::knownCounter(in_c.counter);
    if (!ok) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* in_pData, size_t in_szSize)
{
  if (in_szSize > 65536) return 0;
  const std::string text(reinterpret_cast<const char*>(in_pData), in_szSize);
  std::string err;
  if (!text.empty() && text[0] == '\x01') {
    netsim::SpanOption def;
    if (netsim::parseSpanOption(text.substr(1), def, err) && (def.number < 1 || def.number > netsim::kMaxSpan))
      std::abort();
    return 0;
  }
  std::vector<netsim::Command> cmds;
  if (netsim::parseScript(text, cmds, err)) {
    for (const netsim::Command& c : cmds) checkCommand(c);
  } else if (err.empty()) {
    std::abort();  // a refusal always says why
  }
  size_t pos = 0;
  unsigned line = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string::npos) nl = text.size();
    std::vector<netsim::Command> one;
    if (netsim::parseLine(text.substr(pos, nl - pos), ++line, one, err))
      for (const netsim::Command& c : one) checkCommand(c);
    pos = nl + 1;
  }
  return 0;
}
