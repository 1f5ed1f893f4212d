// Saving and loading scene objects: the result of a save or load operation. The save and load
// objects themselves are declared here and defined where files are written and read.
#pragma once

enum IOResult { IO_OK = 0, IO_END = 1, IO_ERROR = 2 };

class ISave;
class ILoad;
