// The diagram control factory: a new curve control for each window of the class.
#include "DiagramControlFactory.h"
#include "CDiagramControl.h"

SOLUtils::CIWnd* createDiagramControl() { return new SOLUtils::CDiagramControl; }
