// A lower floor that reaches up: the floors test must refuse it.
#include "high/high.h"
#include "low/low.h"
