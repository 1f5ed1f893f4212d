// The plug-in's string table: display names and combo box entries by string id.
#pragma once
#include <max/maxtypes.h>

// The text of a string id, or null when the table has no entry for it.
const MCHAR* GetString(int id);
