// The entries of the plug-in's string table.
#include "StringTable.h"

namespace {
// Finds display texts by a linear search over a fixed table; the texts are literals, so a returned
// pointer stays valid and the caller must not free it.
struct Entry {
  int id;
  const MCHAR* text;
};
const Entry kStrings[] = {
    {101, u"Parameters"}, {155, u"Biggest"},   {188, u"Rate"},      {189, u"Add"},       {190, u"Multiply"},
    {191, u"T-Diagram"},  {192, u"S-Diagram"}, {193, u"V-Diagram"}, {261, u"Influence"},
    {463, u"Delete particles Outside the Grid"},
};
}  // namespace

const MCHAR* GetString(int id) {
  for (const Entry& e : kStrings)
    if (e.id == id) return e.text;
  return nullptr;
}
