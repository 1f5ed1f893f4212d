// The 3ds Max custom controls that rollup templates name: the button ("CustButton", which pick
// buttons are), the edit field ("CustEdit") and the spinner ("SpinnerControl"). In the stand-in
// they are plain windows holding their text; what binds them to parameters is 3ds Max's.
#pragma once
#include <windows.h>

#define CUSTBUTTONWINDOWCLASS u"CustButton"
#define CUSTEDITWINDOWCLASS u"CustEdit"
#define SPINNERWINDOWCLASS u"SpinnerControl"

namespace maxstub {
// Registers the three window classes once; every rollup host does it when it is made.
void registerCustomControls();
}  // namespace maxstub
