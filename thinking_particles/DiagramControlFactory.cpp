// The diagram control factory. The curve control class is not part of the plug-in yet, so no
// window of the class gets an object.
#include "DiagramControlFactory.h"

SOLUtils::CIWnd* createDiagramControl() { return nullptr; }
