// The user-property parser and the node's render switches.
#include "max/NodeProperties.h"

#include <locale.h>
#include <cstdlib>
#include <cstring>
#include <string>

#include "SolString.h"
#include "volume/VolumeShader.h"

namespace {

// The "C" numeric conventions, made once; null when the system cannot make them.
locale_t cLocale() {
  // Independent of the process locale, so a system with decimal commas parses the same text alike.
  // The static is initialised once even with several threads and is shared from then on.
  static const locale_t c = newlocale(LC_NUMERIC_MASK, "C", locale_t(0));
  return c;
}

}  // namespace

// The first occurrence of key decides, and the value is what follows '=' on that line. True means
// the entry was found, not that a number was read: *out keeps its value when the text holds none.
bool parseUserPropFloat(const char* buffer, const char* key, float* out) {
  if (!buffer || !key || !*key) return false;
  const char* at = std::strstr(buffer, key);
  if (!at) return false;
  const char* end = std::strchr(at, '\n');
  if (!end) end = at + std::strlen(at);
  if (end > at && end[-1] == '\r') --end;
  const char* eq = static_cast<const char*>(std::memchr(at, '=', size_t(end - at)));
  if (!eq) return false;
  // The copy ends with the line; parsing in place would let an empty value skip the line break and
  // read from the next line. " 0,5" becomes " 0.5" and gives 0.5.
  std::string value(eq + 1, end);
  for (char& c : value)
    if (c == ',') c = '.';
  const locale_t c = cLocale();
  if (!c) return true;
  char* stop = nullptr;
  const float v = strtof_l(value.c_str(), &stop, c);
  if (stop != value.c_str() && out) *out = v;
  return true;
}

bool getUserPropFloat(INode* node, const MSTR& key, float* out) {
  if (!node) return false;
  MSTR buffer;
  node->GetUserPropBuffer(buffer);
  // This read can modify the node: a buffer whose last line is unterminated gets a line break
  // written back, and is then read again.
  if (!buffer.empty() && buffer.back() != u'\n') {
    buffer += u"\r\n";
    node->SetUserPropBuffer(buffer);
  }
  node->GetUserPropBuffer(buffer);
  const SOLUtils::SolString text(buffer.c_str());
  const SOLUtils::SolString keyText(key.c_str());
  return parseUserPropFloat(text.text(), keyText.text(), out);
}

namespace {

void setBit(int& flags, int bit, bool on) { flags = on ? flags | bit : flags & ~bit; }

}  // namespace

// Defaults come first and the node's properties override them, so a null node still leaves GI and
// caustics on with GI multipliers of 1.
void readNodeProperties(VolumeShader* shader, INode* node) {
  if (!shader) return;
  int& flags = shader->objectFlags;
  flags |= ObjectFlag::kGIGenerate | ObjectFlag::kGIReceive | ObjectFlag::kCausticsGenerate |
           ObjectFlag::kCausticsReceive;
  VolumeRenderParams& p = shader->renderParams;
  p.giMultiplier = 1.0f;
  p.giGenerateMultiplier = 1.0f;
  if (!node) return;
  setBit(flags, ObjectFlag::kHiddenFromCamera, !node->GetPrimaryVisibility());
  setBit(flags, ObjectFlag::kNoShadows, !node->CastShadows());

  struct Switch {
    const char16_t* key;
    int bit;
    bool inverted;
  };
  static const Switch kSwitches[] = {
      {u"Lumo_GI_Generate", ObjectFlag::kGIGenerate, false},
      {u"Lumo_GI_Receive", ObjectFlag::kGIReceive, false},
      {u"Lumo_Caustics_Generate", ObjectFlag::kCausticsGenerate, false},
      {u"Lumo_Caustics_Receive", ObjectFlag::kCausticsReceive, false},
      {u"Lumo_GI_VisibleToReflections", ObjectFlag::kHiddenFromReflections, true},
      {u"Lumo_GI_VisibleToRefractions", ObjectFlag::kHiddenFromRefractions, true},
      {u"Lumo_GI_VisibleToGI", ObjectFlag::kHiddenFromGI, true},
  };
  for (const Switch& s : kSwitches) {
    BOOL value = FALSE;
    // A missing property leaves its bit alone. The inverted entries turn "visible" into "hidden":
    // Lumo_GI_VisibleToGI set to FALSE gives false != true, so the hidden bit is set; TRUE clears
    // it.
    if (node->GetUserPropBool(MSTR(s.key), value)) setBit(flags, s.bit, (value != FALSE) != s.inverted);
  }
  // The multipliers keep their present values when the property is absent or holds no number.
  getUserPropFloat(node, MSTR(u"Lumo_GI_Multipier"), &p.giMultiplier);
  getUserPropFloat(node, MSTR(u"Lumo_GI_GenerateMultipier"), &p.giGenerateMultiplier);
  getUserPropFloat(node, MSTR(u"Lumo_Caustics_Multipier"), &p.causticsMultiplier);
}
