#pragma once
// Moved to base/; kept until every branch includes the new path.
#include "base/uClock.h"
