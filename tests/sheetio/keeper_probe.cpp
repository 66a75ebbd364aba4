// A library like "sheetio.so" for the unload test: the keeper's code, and
// two entries to start a keeper and to ask whether it runs.
#include "sheetio/sheetio.h"

extern "C" void probe_call() { sheetio::ensure_keeper_thread(); }
extern "C" int probe_keeper_running() { return sheetio::keeper_running() ? 1 : 0; }
