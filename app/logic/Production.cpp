#include "app/logic/Production.h"
