// A small shared library for the run-time loading tests: one exported function whose answer
// tells which of the two builds was loaded.
extern "C" __attribute__((visibility("default"))) int solTestAnswer() { return SOL_TEST_ANSWER; }
