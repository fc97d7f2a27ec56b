#include "platform/platform.h"

int main() { return zephron::RunOnThisSystem(); }
