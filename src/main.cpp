/*
 * Hands the run to the platform layer; the exit code is 0 if that returns.
 */
#include "platform/platform.h"

int main() { zephron::RunOnThisSystem(); }
