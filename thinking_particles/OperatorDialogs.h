// The rollup dialogs of the operators (Sample 1507, Birth 1508, Force 1509) as extended dialog
// templates in dialog units, put in the module's template table at process attach.
#pragma once
#include <windows.h>
#include <vector>

enum : int { kSampleDialog = 1507, kBirthDialog = 1508, kForceDialog = 1509 };

// The template bytes of one of the three dialogs; empty for another id.
std::vector<unsigned char> operatorDialogTemplate(int id);
// Adds the three templates to the module's table.
void registerOperatorDialogs(HINSTANCE module);
