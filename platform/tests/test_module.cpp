// A tiny module for the dynamic-loading tests.
extern "C" int ZtTestModuleAnswer() { return 42; }
