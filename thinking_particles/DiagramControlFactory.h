// The factory of the "DiagramControl" window class: the curve control object for a window
// made from a dialog template.
#pragma once
#include "CIWnd.h"

// A new diagram control, or null when there is none to make.
SOLUtils::CIWnd* createDiagramControl();
