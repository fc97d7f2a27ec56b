// The program as it ships, but with a key wait of ZEPHRON_SHORT_KEY_WAIT_MS instead of a
// minute: the tests that watch the wait end by itself run this one, so that the program
// itself needs no way, and has none, to shorten its wait.
#include "platform/platform.h"

int main() { zephron::RunOnThisSystem(ZEPHRON_SHORT_KEY_WAIT_MS); }
