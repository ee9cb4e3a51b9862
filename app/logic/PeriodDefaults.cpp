#include "app/logic/PeriodDefaults.h"
